// DirectoryWalker.cpp: pattern pass, then one sub-walker per subfolder.
#include "core/DirectoryWalker.h"

#include <algorithm>

#include "core/FilesAndPaths.h"
#include "core/TextUtils.h"
#include "platform/CaseResolver.h"
#include "platform/FileSystem.h"

DirectoryWalker::DirectoryWalker(const std::string& folder, const std::string& pattern)
    : folder_(WithTrailingSlash(ToLower(folder))), pattern_(pattern.empty() ? "*.*" : pattern) {}

bool DirectoryWalker::IsExcluded(const std::string& name) const {
  return std::find(exclusions_.begin(), exclusions_.end(), name) != exclusions_.end();
}

void DirectoryWalker::Walk(const Callback& callback, bool recursive, bool folders,
                           bool appendSlash) {
  // This is cleared so that a repeated Walk resolves the case on disk again instead of reusing the
  // previous walk's folder.
  diskFolder_.clear();  // found afresh for every walk
  // The adapter drops the path on disk, which the public callback does not take.
  WalkLevel([&callback](const std::string& folder, const std::string& name,
                        const std::string&) { callback(folder, name); },
            recursive, folders, appendSlash);
}

void DirectoryWalker::WalkLevel(const DiskCallback& callback, bool recursive, bool folders,
                                bool appendSlash) {
  // The case on disk is found once for the first folder; sub-walkers extend it
  // with the names as listed.
  if (diskFolder_.empty()) diskFolder_ = WithTrailingSlash(Kel::Sys::ResolvePath(folder_));
  std::vector<Kel::Sys::DirectoryEntry> entries;
  if (!Kel::Sys::ListDirectory(diskFolder_, &entries)) return;

  for (const Kel::Sys::DirectoryEntry& entry : entries) {
    if (entry.isDirectory != folders) continue;
    if (!Kel::Sys::MatchWildcard(pattern_, entry.name)) continue;
    std::string name = ToLower(entry.name);
    if (IsExcluded(name)) continue;
    // The filter is asked with the path relative to the first folder, before any "/" is appended.
    if (filter_ && !filter_(prefix_ + name)) continue;
    if (appendSlash) name += '/';
    callback(folder_, name, diskFolder_ + entry.name);
  }

  // Subfolders are entered in a second pass, so that all of a folder's own entries are reported
  // before any subfolder content.
  if (!recursive) return;
  for (const Kel::Sys::DirectoryEntry& entry : entries) {
    // Only real folders are entered; links to folders are skipped.
    if (!entry.isRealDirectory) continue;
    const std::string name = ToLower(entry.name);
    if (IsExcluded(name)) continue;
    DirectoryWalker sub(folder_ + name + "/", pattern_);
    // Because diskFolder_ is already set from the listed name, the sub-walker skips ResolvePath.
    sub.diskFolder_ = diskFolder_ + entry.name + "/";
    sub.prefix_ = prefix_ + name + "/";
    if (filter_) {
      // A folder is asked with a trailing "/"; false skips its whole subtree. This happens whether
      // or not the folder itself matched the pattern.
      if (!filter_(sub.prefix_)) continue;
      sub.filter_ = filter_;
    }
    sub.exclusions_ = exclusions_;
    // appendSlash applies to the top level only.
    sub.WalkLevel(callback, recursive, folders, false);
  }
}

void DirectoryWalker::CollectFiles(std::vector<std::string>& out, bool recursive) {
  // Only files are collected: folders is false.
  Walk([&out](const std::string& folder, const std::string& name) { out.push_back(folder + name); },
       recursive, false, false);
}

std::vector<std::string> DirectoryWalker::CollectFiles(bool recursive) {
  std::vector<std::string> out;
  CollectFiles(out, recursive);
  return out;
}
