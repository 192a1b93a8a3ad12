// PackageNames.cpp: names, lookup and choice of numbered package files.
#include "packages/PackageNames.h"

#include <sys/stat.h>

#include <unordered_set>

#include "config/AppFolders.h"
#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "core/TextUtils.h"
#include "packages/Zip.h"
#include "packages/ZipManager.h"
#include "platform/CaseResolver.h"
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

// The numbers of the series' packages among `names` (lower case), as flags
// by number.
std::vector<bool> PresentNumbers(const std::string& base, const std::unordered_set<std::string>& names) {
  CheckPakBase(base);
  const std::string stem = ToLower(ReplaceAll(base, "/", "_"));
  std::vector<bool> present(kLastPakNumber + 1, false);
  for (const std::string& name : names) {
    if (name.size() != stem.size() + 6 || name.compare(0, stem.size(), stem) != 0 ||
        name.compare(stem.size() + 2, 4, ".pak") != 0)
      continue;
    const char tens = name[stem.size()];
    const char ones = name[stem.size() + 1];
    if (tens < '0' || tens > '9' || ones < '0' || ones > '9') continue;
    const int32_t number = (tens - '0') * 10 + (ones - '0');
    if (number >= kFirstPakNumber) present[static_cast<size_t>(number)] = true;
  }
  return present;
}

// A folder, FIFO or device under a package's name can take no entry: its
// number counts as taken, or the writer would try that name for ever.
bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(Kel::Sys::ResolvePath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::vector<std::string> PakFilesAmong(const std::string& base, const std::unordered_set<std::string>& names) {
  const std::vector<bool> present = PresentNumbers(base, names);
  std::vector<std::string> found;
  for (int32_t i = kFirstPakNumber; i <= kLastPakNumber; ++i) {
    if (present[static_cast<size_t>(i)]) found.push_back(MakePakFileName(base, i));
  }
  return found;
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
  std::string name = ReplaceAll(base, "/", "_");
  if (index >= 0 && index <= 99) {
    // Every package number: two digits without a stream.
    name += static_cast<char>('0' + index / 10);
    name += static_cast<char>('0' + index % 10);
  } else {
    name += ToStringPadded(index, 2);
  }
  return name + ".pak";
}

std::vector<std::string> FindPakFiles(const std::string& base) {
  return PakFilesAmong(base, ListNamesLowerCase(AppFolders::GetPackageFolder()));
}

std::string FindFreePakFileName(const std::string& base) {
  const std::string folder = AppFolders::GetPackageFolder();
  const std::vector<bool> present = PresentNumbers(base, ListNamesLowerCase(folder));
  for (int32_t i = kFirstPakNumber; i <= kLastPakNumber; ++i) {
    if (present[static_cast<size_t>(i)]) continue;
    std::string name = MakePakFileName(base, i);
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

std::string SelectPakForWrite(const std::string& key, uint64_t size) { return PakChooser().Select(key, size); }

std::string PakChooser::Select(const std::string& key, uint64_t size) {
  CheckPakKey(key);
  const std::string prefix = GetPakKeyPrefix(key);
  const std::string folder = GetPackageFolder();
  if (!names_ || folder != folder_) {
    names_ = ListNamesLowerCase(folder);
    folder_ = folder;
  }
  for (const std::string& name : PakFilesAmong(prefix, *names_)) {
    const std::string path = JoinPath(folder, name);
    if (!IsRegularFile(path)) continue;
    // Compared as a difference so that no sum can wrap.
    const uint64_t current = QueryFileSize(path);
    if (current < kPakSizeLimit && size < kPakSizeLimit - current && !IsPakFull(path)) return path;
  }
  // The new package joins the folder: the next choice lists it again.
  names_.reset();
  return MakeNewPakPath(prefix);
}

}  // namespace AppFolders
