// IPv4Endpoint.cpp: resolution and de-duplication of endpoints.
#include "config/IPv4Endpoint.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "platform/HostAddresses.h"

// Kept entries go into a fresh vector, reserved to the input size so it never reallocates, and
// then replace the input.
void SortAndRemoveDuplicates(std::vector<IPv4Endpoint>& endpoints) {
  std::sort(endpoints.begin(), endpoints.end(), [](const IPv4Endpoint& a, const IPv4Endpoint& b) {
    return std::make_tuple(a.GetAddress(), a.GetPort()) <
           std::make_tuple(b.GetAddress(), b.GetPort());
  });
  std::vector<IPv4Endpoint> kept;
  kept.reserve(endpoints.size());
  for (const auto& entry : endpoints) {
    if (!kept.empty()) {
      const IPv4Endpoint& last = kept.back();
      // Compared with the last entry kept, not the previous sorted one, and port 0 sorts first for
      // its address: (A,0),(A,80),(A,443) keeps only (A,0), while (A,80),(A,443) keeps both.
      if (last.GetAddress() == entry.GetAddress() &&
          (last.GetPort() == 0 || entry.GetPort() == 0 || last.GetPort() == entry.GetPort())) {
        continue;
      }
    }
    kept.push_back(entry);
  }
  endpoints = std::move(kept);
}

void ResolveEndpoints(const std::string& host, std::vector<IPv4Endpoint>& out) {
  std::vector<std::pair<uint32_t, uint16_t>> found;
  if (!Kel::Sys::LookupIPv4Addresses(host, found)) return;
  for (const auto& [address, port] : found) out.emplace_back(address, port);
  SortAndRemoveDuplicates(out);
}
