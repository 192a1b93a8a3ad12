// HostAddresses.cpp: getaddrinfo for IPv4.
#include "platform/HostAddresses.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/LastError.h"

namespace Kel::Sys {

bool LookupIPv4Addresses(const std::string& host,
                         std::vector<std::pair<uint32_t, uint16_t>>& out) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) {
    if (list != nullptr) ::freeaddrinfo(list);
    SetLastError(12007);
    return false;
  }
  for (addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    // Entries too short for a sockaddr_in are skipped.
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr ||
        entry->ai_addrlen < sizeof(sockaddr_in)) {
      continue;
    }
    sockaddr_in address;
    // Copied out instead of read through a cast pointer, so alignment of the returned address does
    // not matter.
    std::memcpy(&address, entry->ai_addr, sizeof address);
    out.emplace_back(ntohl(address.sin_addr.s_addr), ntohs(address.sin_port));
  }
  ::freeaddrinfo(list);
  return true;
}

}  // namespace Kel::Sys
