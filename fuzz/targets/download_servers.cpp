// The download-server list ("download_servers.xml").
#include <string>

#include "net/DownloadManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Touching each url reads back the parsed strings, so a bad entry shows under the sanitizers.
  for (const auto& server : Kel::DownloadManager::ParseServerList(text)) {
    (void)server.url.size();
  }
  return 0;
}
