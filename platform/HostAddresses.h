// HostAddresses.h: IPv4 addresses of a host name, as the resolver returns them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Kel::Sys {

// Appends (address, port) in host byte order for every IPv4 entry that
// getaddrinfo returns for `host` with no service (so every port is 0),
// duplicates included. Appends nothing and returns false when the name does
// not resolve; the last error is then 12007.
bool LookupIPv4Addresses(const std::string& host,
                         std::vector<std::pair<uint32_t, uint16_t>>& out);

}  // namespace Kel::Sys
