// DirectoryWalker.h: lists the entries of a folder that match a wildcard
// pattern, optionally through all subfolders. Every name it reports, and the
// folder it reports them in, is lower-case.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Order: a folder's own entries come before the contents of its subfolders;
// each level is listed as a case-insensitive file system lists it (by the
// upper-cased name). Only real subfolders are entered, never links to them,
// so a link loop cannot make the walk endless. A folder that cannot be opened
// reports nothing. An exception from the callback or the filter leaves the
// walk and reaches the caller.
class DirectoryWalker {
 public:
  // Called with the walker's folder (lower-case, with a trailing "/") and the
  // entry's lower-case name.
  using Callback = std::function<void(const std::string& folder, const std::string& name)>;
  // Asked with the entry's path relative to the first folder; false skips the
  // entry, and for a folder (asked with a trailing "/") its whole subtree.
  using Filter = std::function<bool(const std::string& relativePath)>;

  // An empty pattern means "*.*"; "*" and "*.*" match every name. Case is
  // ignored in matching. An empty folder means the current folder.
  DirectoryWalker(const std::string& folder, const std::string& pattern);

  // `folders` picks the kind reported: false files, true folders. With
  // `appendSlash`, folder names at the top level are reported with a "/".
  void Walk(const Callback& callback, bool recursive, bool folders, bool appendSlash);

  // Appends folder + name of every matching file.
  void CollectFiles(std::vector<std::string>& out, bool recursive);
  std::vector<std::string> CollectFiles(bool recursive);

  // Lower-case names of files and folders to skip anywhere.
  void SetExclusionList(std::vector<std::string> names) { exclusions_ = std::move(names); }
  void SetFilter(Filter filter) { filter_ = std::move(filter); }

  const std::string& GetFolder() const { return folder_; }
  const std::string& GetPattern() const { return pattern_; }

 private:
  friend uint64_t GetDirectorySize(const std::string& folder);

  // Also hands over the entry's path on disk, so that callers that look at
  // the file need not find its case again.
  using DiskCallback = std::function<void(const std::string& folder, const std::string& name,
                                          const std::string& diskPath)>;
  void WalkLevel(const DiskCallback& callback, bool recursive, bool folders, bool appendSlash);
  bool IsExcluded(const std::string& name) const;

  std::string folder_;
  std::string diskFolder_;  // folder_ as found on disk; "" until the walk starts
  std::string pattern_;
  std::string prefix_;
  std::vector<std::string> exclusions_;
  Filter filter_;
};
