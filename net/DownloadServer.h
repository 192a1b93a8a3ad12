// DownloadServer.h: one download server (mirror) as the server list names it.
#pragma once

#include <string>

namespace Kel::DownloadManager {

struct DownloadServer {
  std::string url;
  std::string userName;
  std::string password;
};

}  // namespace Kel::DownloadManager
