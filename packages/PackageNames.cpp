// PackageNames.cpp: names, lookup and choice of numbered package files.
#include "packages/PackageNames.h"

#include <unordered_set>

#include "config/AppFolders.h"
#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "core/TextUtils.h"
#include "packages/Zip.h"
#include "packages/ZipManager.h"
#include "platform/FileSystem.h"

namespace {

constexpr int32_t kFirstPakNumber = 1;
constexpr int32_t kLastPakNumber = 99;

// Lower-cased names of everything in the folder. One listing answers all 99
// numbers: asking for each name on its own would search the folder again for
// every number that is missing, and most are.
std::unordered_set<std::string> ListNamesLowerCase(const std::string& folder) {
  std::vector<Kel::Sys::DirectoryEntry> entries;
  std::unordered_set<std::string> names;
  if (Kel::Sys::ListDirectory(folder.empty() ? "." : folder, &entries)) {
    for (const auto& entry : entries) names.insert(ToLower(entry.name));
  }
  return names;
}

// The text with control bytes shown as \xHH, for messages.
std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

// "/" becomes "_", but "\\" is a separator to the file layer and NUL ends the
// name: either would let a downloaded name point outside the package folder.
void CheckPakBase(const std::string& base) {
  if (base.find_first_of(std::string("\\\0", 2)) != std::string::npos) {
    throw Kel::Exception("Invalid package series \"" + Printable(base) + "\"");
  }
}

}  // namespace

void CheckPakKey(const std::string& key) {
  bool bad = key.empty() || key.front() == '/' || key.find_first_of(std::string("\\\0", 2)) != std::string::npos;
  for (size_t start = 0; !bad && start <= key.size();) {
    size_t end = key.find('/', start);
    if (end == std::string::npos) end = key.size();
    const std::string part = key.substr(start, end - start);
    bad = part.empty() || part == "." || part == "..";
    start = end + 1;
  }
  if (bad) throw Kel::Exception("Invalid package key \"" + Printable(key) + "\"");
}

std::string MakePakFileName(const std::string& base, int32_t index) {
  CheckPakBase(base);
  return ReplaceAll(base, "/", "_") + ToStringPadded(index, 2) + ".pak";
}

std::vector<std::string> FindPakFiles(const std::string& base) {
  const auto present = ListNamesLowerCase(AppFolders::GetPackageFolder());
  std::vector<std::string> names;
  for (int32_t i = kFirstPakNumber; i <= kLastPakNumber; ++i) {
    std::string name = MakePakFileName(base, i);
    if (present.count(ToLower(name)) != 0) names.push_back(std::move(name));
  }
  return names;
}

std::string FindFreePakFileName(const std::string& base) {
  const std::string folder = AppFolders::GetPackageFolder();
  const auto present = ListNamesLowerCase(folder);
  for (int32_t i = kFirstPakNumber; i <= kLastPakNumber; ++i) {
    std::string name = MakePakFileName(base, i);
    if (present.count(ToLower(name)) != 0) continue;
    // The listing leaves out links that lead nowhere; creating a package
    // through one would make a file wherever it points.
    if (FileExists(JoinPath(folder, name))) continue;
    return name;
  }
  throw Kel::Exception("");
}

namespace AppFolders {

std::vector<std::string> ListPaksForPrefix(const std::string& prefix) {
  const std::string folder = GetPackageFolder();
  std::vector<std::string> paths;
  for (const std::string& name : FindPakFiles(prefix)) paths.push_back(JoinPath(folder, name));
  return paths;
}

std::string MakeNewPakPath(const std::string& prefix) {
  return JoinPath(GetPackageFolder(), FindFreePakFileName(prefix));
}

bool IsPakFull(const std::string& path) {
  // The open archive knows entries not yet committed; on disk the last
  // commit's count stands. A package whose end record cannot be read is
  // left to the archive's own checks.
  size_t count = 0;
  if (const std::shared_ptr<Kel::Zip> open = Kel::ZipManager::FindOpenZip(path)) {
    count = open->GetEntryCount();
  } else if (const auto onDisk = Kel::Zip::ReadEntryCountOnDisk(path)) {
    count = *onDisk;
  }
  return count >= Kel::kZipMaxEntries;
}

std::string SelectPakForWrite(const std::string& key, uint64_t size) {
  CheckPakKey(key);
  const std::string prefix = GetPakKeyPrefix(key);
  for (const std::string& path : ListPaksForPrefix(prefix)) {
    // Compared as a difference so that no sum can wrap.
    const uint64_t current = QueryFileSize(path);
    if (current < kPakSizeLimit && size < kPakSizeLimit - current && !IsPakFull(path)) return path;
  }
  return MakeNewPakPath(prefix);
}

}  // namespace AppFolders
