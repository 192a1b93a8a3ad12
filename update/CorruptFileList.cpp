#include "update/CorruptFileList.h"

#include <algorithm>

#include "config/AppFolders.h"
#include "core/FilesAndPaths.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"

namespace CorruptFileList {

std::string GetPath() { return AppFolders::GetPublicUsersDataFolder() + "corrupt_files.lst"; }

std::set<std::string> Read() {
  namespace Sys = Kel::Sys;
  std::set<std::string> names;
  const std::string path = GetPath();
  // No sharing: while another program holds the file, nothing is read or emptied.
  const int fd = Sys::OpenFile(path, Sys::kAccessRead | Sys::kAccessWrite, 0, Sys::kOpenExisting, 0);
  if (fd < 0) {
    if (Sys::GetLastError() != Sys::kErrorSharingViolation) {
      ReportUnreadableUnlessMissing(path, kMaxSize, "no name is taken from it");
    }
    return names;
  }
  uint64_t size = 0;
  Sys::GetFileSizeByHandle(fd, &size);
  std::string bytes(static_cast<size_t>(std::min(size, kMaxSize)), '\0');
  size_t done = 0;
  Sys::ReadFile(fd, bytes.data(), bytes.size(), &done);
  bytes.resize(done);
  if (size > kMaxSize) {
    Sys::ReportUnreadableFile(path, Sys::kErrorFileTooLarge, kMaxSize,
                              "only the whole lines of its first " + std::to_string(kMaxSize) + " bytes are read");
    // The line cut at the limit is no name.
    const size_t end = bytes.rfind('\n');
    bytes.resize(end == std::string::npos ? 0 : end + 1);
  }
  Sys::SeekFile(fd, 0);
  Sys::TruncateFileAtPosition(fd);
  Sys::CloseFile(fd);

  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string name = bytes.substr(start, end - start);
    // Entry names never end in CR; a list written with CR LF still names them.
    if (!name.empty() && name.back() == '\r') name.pop_back();
    if (!name.empty()) names.insert(std::move(name));
    start = end + 1;
  }
  return names;
}

}  // namespace CorruptFileList
