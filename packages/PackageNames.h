// PackageNames.h: numbered package files of downloaded content.
//
// Entries of one series (the first two components of the entry name, such as
// "a/b/") are stored in the package files "a_b_01.pak" to "a_b_99.pak" of the
// package folder (AppFolders::GetPackageFolder). Lookups ignore letter case,
// as the file layer does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

// A package only takes a new entry while its size stays below this.
inline constexpr uint64_t kPakSizeLimit = 128000000;

// The series base with every "/" replaced by "_", the number as two digits,
// then ".pak": ("a/b/", 3) gives "a_b_03.pak". A base holding "\\" or NUL
// would name a file outside the package folder and throws Kel::Exception
// (as do the two functions below, which form names with it).
std::string MakePakFileName(const std::string& base, int32_t index);
// The names (not paths) of the series' packages that exist, in number order.
std::vector<std::string> FindPakFiles(const std::string& base);
// The name of the lowest number from 1 to 99 that has no package yet. Throws
// Kel::Exception with an empty message when all 99 exist.
std::string FindFreePakFileName(const std::string& base);

// Throws Kel::Exception naming the key unless it is a relative entry name of
// non-empty "/"-separated parts, none of them "." or "..", without "\\" or NUL.
void CheckPakKey(const std::string& key);

// The application folders' choice of a package for a new entry; it sits here
// because it is made with the names above.
namespace AppFolders {

// Paths (package folder + name) of the prefix's packages that exist, in
// number order.
std::vector<std::string> ListPaksForPrefix(const std::string& prefix);
// Package folder + the prefix's first free name; throws as FindFreePakFileName.
std::string MakeNewPakPath(const std::string& prefix);
// True when the package at `path` holds the most entries a package can
// (65535), counting the entries of its open archive not yet committed.
bool IsPakFull(const std::string& path);
// The path of the package that receives an entry of `size` bytes under `key`:
// the first existing package of its series whose size plus `size` stays below
// kPakSizeLimit and that is not full, else a new one. A name held by anything
// but a regular file (a folder, a FIFO) is passed over, its number taken. A key that CheckPakKey
// refuses, a package whose size cannot be read and a series whose 99
// packages are all full throw Kel::Exception.
std::string SelectPakForWrite(const std::string& key, uint64_t size);

// Chooses as SelectPakForWrite for a run of entries, listing the package
// folder once instead of once per entry. Meant for one batch of writes: a
// package that another writer makes meanwhile is seen by the next chooser.
class PakChooser {
 public:
  std::string Select(const std::string& key, uint64_t size);

 private:
  std::string folder_;
  // Lower-cased names in the folder, as last listed.
  std::optional<std::unordered_set<std::string>> names_;
};

}  // namespace AppFolders
