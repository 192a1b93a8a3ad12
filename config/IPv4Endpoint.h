// IPv4Endpoint.h: an IPv4 address and port, and host-name resolution to them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IPv4Endpoint {
 public:
  IPv4Endpoint() = default;
  IPv4Endpoint(uint32_t address, uint16_t port) : address_(address), port_(port) {}

  uint32_t GetAddress() const { return address_; }  // host byte order
  uint16_t GetPort() const { return port_; }        // host byte order
  void SetPort(uint16_t port) { port_ = port; }
  bool IsValid() const { return address_ != 0; }

  bool operator==(const IPv4Endpoint&) const = default;

 private:
  uint32_t address_ = 0;
  uint16_t port_ = 0;
};

// Appends the IPv4 addresses of `host` (port 0), then sorts the whole list by
// address and port and drops repeated entries (see SortAndRemoveDuplicates).
// A host that does not resolve leaves the list exactly as it was.
void ResolveEndpoints(const std::string& host, std::vector<IPv4Endpoint>& out);

// Sorts by (address, port), then drops each entry that repeats the last one
// kept: same address, and either port 0 or equal ports. The rule is not an
// equivalence ((A,80) and (A,443) both repeat (A,0)), so the first of a run wins.
void SortAndRemoveDuplicates(std::vector<IPv4Endpoint>& endpoints);
