#include "update/CorruptFileList.h"

#include "config/AppFolders.h"
#include "core/Win32File.h"

namespace CorruptFileList {

namespace {
constexpr uint32_t kAccessReadWrite = 3;
constexpr uint32_t kShareNone = 0;
constexpr uint32_t kOpenExisting = 3;
}  // namespace

std::string GetPath() { return AppFolders::GetPublicUsersDataFolder() + "corrupt_files.lst"; }

std::set<std::string> Read() {
  std::set<std::string> names;
  // No sharing: while another program holds the file, nothing is read or emptied.
  Win32File file(GetPath(), kAccessReadWrite, kShareNone, kOpenExisting, 0);
  if (!file.IsOpen()) return names;
  std::string bytes;
  if (!file.Read(bytes, file.GetSize())) {
    // What a short read could not fill is zero bytes, never part of a name.
    const size_t end = bytes.find_last_not_of('\0');
    bytes.resize(end == std::string::npos ? 0 : end + 1);
  }
  file.Rewind();
  file.Truncate();
  file.Close();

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
