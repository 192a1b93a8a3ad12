// FilesAndPaths.cpp: path texts and file functions over the platform file layer.
#include "core/FilesAndPaths.h"

#include <vector>

#include "core/DirectoryWalker.h"
#include "core/Exception.h"
#include "core/FileTimeValue.h"
#include "core/TextUtils.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/SpecialFolders.h"

namespace {

// A folder text that ends in "/" whatever it ended in; "" stays "".
std::string EndInSlash(std::string folder) {
  // Only "/" is tested, so a folder ending in "\" still gains a "/": "a\" becomes "a\/".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The elements of a path for comparison: a leading root "/" is one element,
// empty elements (doubled or trailing separators) are skipped.
std::vector<std::string> PathElements(const std::string& path) {
  std::vector<std::string> elements;
  size_t i = 0;
  // A root written "\" or "//" also gives a single "/" element, so "//a//b/" yields "/", "a", "b".
  if (!path.empty() && IsSeparator(path[0])) elements.emplace_back("/");
  while (i < path.size()) {
    while (i < path.size() && IsSeparator(path[i])) ++i;
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    // After a trailing run of separators end equals i, so no empty element is added.
    if (end > i) elements.push_back(path.substr(i, end - i));
    i = end;
  }
  return elements;
}

}  // namespace

std::string NormalizePath(const std::string& path) {
  const std::string trimmed = Trim(path, " \t\n\v\f\r");
  std::string out;
  out.reserve(trimmed.size());
  for (char c : trimmed) {
    if (IsSeparator(c)) {
      // Any run of separators, mixed or not, becomes one "/": "a\/b" gives "a/b", and a leading
      // "//" of a network path becomes "/".
      if (!out.empty() && out.back() == '/') continue;
      c = '/';
    }
    out += c;
  }
  return ToLower(out);
}

std::string ToNativePath(const std::string& path) {
  // The strip comes first and drops one separator of either kind, then every "\" becomes "/":
  // "a\b\" gives "a/b", "a//" gives "a/".
  std::string out = StripTrailingSlash(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

void AppendTrailingSlash(std::string& path) {
  // An empty path stays empty, as "/" would name the root instead of the current folder.
  if (!path.empty() && !IsSeparator(path.back())) path += '/';
}

std::string WithTrailingSlash(const std::string& path) {
  std::string out = path;
  AppendTrailingSlash(out);
  return out;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return WithTrailingSlash(folder) + name;
}

std::string StripTrailingSlash(const std::string& path) {
  std::string out = path;
  StripTrailingSlashInPlace(out);
  return out;
}

void StripTrailingSlashInPlace(std::string& path) {
  // The root keeps its separator: "" would mean the current folder.
  if (path.size() > 1 && IsSeparator(path.back())) path.pop_back();
}

std::string GetFileName(const std::string& path) {
  // A path ending in a separator has an empty name: "a/b/" gives "".
  const size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string RemoveExtension(const std::string& path) {
  const size_t last = path.find_last_of("./\\:");
  // The dot must come after the last separator, so "v1.2/file" stays whole, "c.tar.gz" gives
  // "c.tar" and ".profile" gives "".
  if (last != std::string::npos && path[last] == '.') return path.substr(0, last);
  return path;
}

std::string ChangeExtension(const std::string& path, const std::string& extension) {
  std::string out = RemoveExtension(path);
  if (!extension.empty()) out += "." + extension;
  return out;
}

std::string GetDirectoryPart(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  const size_t lastStart = separator == std::string::npos ? 0 : separator + 1;
  // Only a dot in the last element marks a file name; "first.last/planets" is a folder.
  if (path.find('.', lastStart) == std::string::npos) return path;
  // "a/b.txt" gives "a/", "b.txt" gives "" and "a/b" comes back whole.
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

bool IsAbsolutePath(const std::string& path) {
  // Any second character ":" counts as a drive, whatever the first one is.
  if (path.size() >= 2 && path[1] == ':') return true;
  if (path.rfind("\\\\", 0) == 0 || path.rfind("//", 0) == 0) return true;
  // A single leading "\" is not absolute; only "/" is.
  return !path.empty() && path[0] == '/';
}

std::string MakeAbsolutePath(const std::string& path) {
  if (IsAbsolutePath(path)) return path;
  // GetWorkingDirectory(true, false) keeps the folder's case and ends it in "/", so "/work/" plus
  // "x" gives "/work/x".
  return GetWorkingDirectory(true, false) + path;
}

std::string GetNormalizedDirectory(const std::string& path) {
  // NormalizePath runs first, so the trim happens before the "/" is added and "" stays "".
  return WithTrailingSlash(NormalizePath(path));
}

bool IsSubPath(const std::string& parent, const std::string& path) {
  const std::vector<std::string> top = PathElements(parent);
  const std::vector<std::string> below = PathElements(path);
  // A longer parent can never be a prefix; equal element lists mean a path counts as lying below
  // itself.
  if (top.size() > below.size()) return false;
  for (size_t i = 0; i < top.size(); ++i) {
    if (top[i] != below[i]) return false;
  }
  return true;
}

std::string GetPathRoot(const std::string& path) {
  if (path.size() > 2 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
    // A network name: "//host" plus the root folder when one follows.
    const size_t end = path.find_first_of("/\\", 2);
    // "//host/share" gives "//host/", "\\host" gives "//host"; a third separator, as in "///x",
    // falls through to "/".
    return end == std::string::npos ? "//" + path.substr(2) : "//" + path.substr(2, end - 2) + "/";
  }
  // A drive path such as "c:/x" starts without a separator, so its root is "".
  return !path.empty() && IsSeparator(path[0]) ? "/" : "";
}

bool FileExists(const std::string& path) {
  if (path.empty()) return true;
  return Kel::Sys::PathExists(path);
}

bool IsDirectory(const std::string& path) { return Kel::Sys::IsDirectory(path); }

bool HasAccess(const std::string& path, uint32_t desiredAccess) {
  // Collapse runs of one separator character, as the long-path form needs.
  std::string collapsed;
  for (char c : path) {
    // Only a run of the same character collapses: "a//b\\c" becomes "a/b\c", while "a/\b" keeps
    // both.
    if (IsSeparator(c) && !collapsed.empty() && collapsed.back() == c) continue;
    collapsed += c;
  }
  // ToNativePath then turns the remaining "\" into "/" and drops one trailing separator.
  return Kel::Sys::CheckAccess(ToNativePath(collapsed), desiredAccess);
}

void RemoveFile(const std::string& path) {
  if (Kel::Sys::DeleteFile(ToNativePath(path))) return;
  // The error is read right after the failed delete, before any other call can replace it.
  const uint32_t error = Kel::Sys::GetLastError();
  if (error == Kel::Sys::kErrorFileNotFound || error == Kel::Sys::kErrorPathNotFound) return;
  throw Kel::Exception("");
}

void RemoveFileOrThrow(const std::string& path) {
  if (!Kel::Sys::DeleteFile(ToNativePath(path))) throw Kel::FileException(path, true);
}

bool TryRemoveFile(const std::string& path) {
  try {
    RemoveFile(path);
    return true;
  } catch (const Kel::Exception&) {
    return false;
  }
}

void RemovePath(const std::string& path, bool recursive) {
  // The existence check lets a missing path return quietly; the path goes to the platform layer as
  // given, without ToNativePath.
  if (path.empty() || !Kel::Sys::PathExists(path)) return;
  if (recursive) {
    Kel::Sys::RemoveTree(path);
  } else if (!Kel::Sys::DeleteFile(path)) {
    Kel::Sys::RemoveDirectory(path);  // a folder is removed only when empty
  }
}

std::function<void(const std::string&, bool)> GetRemovePathAction() { return RemovePath; }

bool CreateDirectoryForPath(const std::string& path) {
  const std::string folder = GetDirectoryPart(path);
  // For "logs/run.txt" the folder "logs/" is made; "run.txt" alone needs none, while "logs/run" is
  // made whole.
  if (folder.empty()) return true;  // the current folder
  // An existing file where the folder should be gives false rather than a creation attempt.
  if (Kel::Sys::PathExists(folder)) return Kel::Sys::IsDirectory(folder);
  return Kel::Sys::CreateDirectories(folder);
}

std::string FirstMissingFolder(const std::string& folder) {
  std::string path = StripTrailingSlash(folder);
  std::string missing;
  // With only "/a" existing, "/a/b/c/" climbs "/a/b/c", then "/a/b", stops at "/a" and gives
  // "/a/b".
  while (!path.empty() && path != "/" && !Kel::Sys::PathExists(path)) {
    missing = path;
    const size_t slash = path.rfind('/');
    // Only "/" is split on; a relative path with no "/" left ends the climb at that element.
    if (slash == std::string::npos) break;
    path = path.substr(0, slash);
  }
  return missing;
}

void RemoveFoldersMadeSince(const std::string& folder, const std::string& firstMade) {
  if (firstMade.empty()) return;
  std::string path = StripTrailingSlash(folder);
  // Only `firstMade` and what lies below it were made.
  if (path.compare(0, firstMade.size(), firstMade) != 0 ||
      (path.size() > firstMade.size() && path[firstMade.size()] != '/')) {
    return;
  }
  // From "/a/b/c/d" with firstMade "/a/b" this removes d, c and b, then stops because "/a" is
  // shorter.
  while (path.size() >= firstMade.size()) {
    if (!Kel::Sys::RemoveDirectory(path)) return;  // not empty, or not ours to remove
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    path = path.substr(0, slash);
  }
}

uint64_t QueryFileSize(const std::string& path) {
  uint64_t size = 0;
  if (!TryQueryFileSize(path, size)) throw Kel::Exception("");
  return size;
}

bool TryQueryFileSize(const std::string& path, uint64_t& out) {
  Kel::Sys::FileInfo info;
  if (!Kel::Sys::GetFileInfo(ToNativePath(path), &info)) return false;
  out = info.size;
  return true;
}

bool GetFileCreationTime(const std::string& path, FileTimeValue& out) {
  Kel::Sys::FileInfo info;
  // A creation time of 0 would read as the unset FileTimeValue, so it is reported as false
  // instead.
  if (!Kel::Sys::GetFileInfo(ToNativePath(path), &info) || info.creationTime == 0) return false;
  out = FileTimeValue::FromTicks(info.creationTime);
  return true;
}

uint64_t GetDirectorySize(const std::string& folder) {
  uint64_t total = 0;
  DirectoryWalker walker(folder, "*.*");
  walker.WalkLevel(
      [&total](const std::string&, const std::string&, const std::string& diskPath) {
        Kel::Sys::FileInfo info;
        // A file whose information cannot be read adds nothing rather than ending the sum.
        if (Kel::Sys::GetFileInfo(diskPath, &info)) total += info.size;
      },
      true, false, false);
  return total;
}

void GetSpaceInfo(const std::string& path, uint64_t& capacity, uint64_t& free,
                  uint64_t& available) {
  Kel::Sys::DiskSpace space;
  if (!Kel::Sys::GetDiskSpace(path, &space)) throw Kel::Exception("");
  capacity = space.capacity;
  free = space.free;
  available = space.available;
}

std::string ReadFileToString(const std::string& path) {
  std::string text;
  ReadSmallFile(path, kMaxReadFileToString, text);
  // Text from the first NUL on is dropped: "ab\0cd" gives "ab".
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

bool ReadSmallFile(const std::string& path, uint64_t maxSize, std::string& out,
                   const std::string& consequence) {
  if (Kel::Sys::ReadWholeFile(path, &out, maxSize)) return true;
  // The report relies on the last error left by the failed ReadWholeFile, so nothing may run in
  // between.
  ReportUnreadableUnlessMissing(path, maxSize, consequence);
  return false;
}

void ReportUnreadableUnlessMissing(const std::string& path, uint64_t maxSize,
                                   const std::string& consequence) {
  // Read first and set again at the end, since reporting may replace it and the caller must still
  // see the read's error.
  const uint32_t error = Kel::Sys::GetLastError();
  if (error != Kel::Sys::kErrorFileNotFound && error != Kel::Sys::kErrorPathNotFound) {
    Kel::Sys::ReportUnreadableFile(path, error, maxSize, consequence);
  }
  Kel::Sys::SetLastError(error);
}

bool WriteStringToFile(const std::string& path, const std::string& text) {
  const int fd = Kel::Sys::OpenFile(path, Kel::Sys::kAccessWrite, Kel::Sys::kShareRead,
                                    Kel::Sys::kCreateAlways, 0);
  if (fd < 0) return false;
  const bool written = Kel::Sys::WriteFile(fd, text.data(), text.size());
  // The close runs even after a failed write, so the descriptor is not left open; either failure
  // gives false.
  const bool closed = Kel::Sys::CloseFile(fd);
  return written && closed;
}

std::string GetModuleFilePath() { return Kel::Sys::GetExecutablePath(); }

std::string GetWorkingDirectory(bool trailingSlash, bool normalize) {
  std::string folder = Kel::Sys::GetCurrentDirectory();
  if (normalize) folder = NormalizePath(folder);
  if (trailingSlash) AppendTrailingSlash(folder);
  return folder;
}

std::string GetDocumentsFolder() {
  return EndInSlash(Kel::Sys::GetDocumentsFolderPath(true));
}

std::string GetPublicFolder() {
  // "" stays "": a bare "/" would be the file-system root.
  return EndInSlash(Kel::Sys::GetPublicFolderPath(true));
}

std::string GetSystemFolder() { return {}; }

// Unlike EndInSlash, an ending "\" counts here, so no "/" is added after it.
std::string GetTempFolder() { return WithTrailingSlash(Kel::Sys::GetTempFolderPath()); }

std::string GetVolumePath(const std::string& path) { return Kel::Sys::GetMountPoint(path); }

std::string GetEnvironmentString(const std::string& name, const std::string& defaultValue) {
  std::string value;
  return Kel::Sys::GetEnvironmentVariable(name, &value) ? value : defaultValue;
}
