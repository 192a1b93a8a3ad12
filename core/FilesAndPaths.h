// FilesAndPaths.h: path texts, file queries and actions, and the process and
// user folders.
//
// Paths are texts written with "/" ("\" is accepted everywhere as well). A
// leading "/" makes a path absolute. Everything that touches the disk goes
// through the platform file layer, so a lower-cased (normalised) path still
// finds names on disk that differ in case.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class FileTimeValue;

// --- Path texts -----------------------------------------------------------

// Comparable key: white space trimmed at both ends, "\" turned into "/", runs
// of "/" collapsed, ASCII lower-cased.
std::string NormalizePath(const std::string& path);
// One trailing separator dropped (never from the root "/"), "\" turned into "/".
std::string ToNativePath(const std::string& path);
// Appends "/" to a non-empty path that does not end in "/" or "\".
void AppendTrailingSlash(std::string& path);
std::string WithTrailingSlash(const std::string& path);
// WithTrailingSlash(folder) + name; an empty folder gives the name alone.
std::string JoinPath(const std::string& folder, const std::string& name);
// One trailing "/" or "\" dropped; the root "/" stays.
std::string StripTrailingSlash(const std::string& path);
void StripTrailingSlashInPlace(std::string& path);
// The text after the last "/" or "\"; the whole text when there is none.
std::string GetFileName(const std::string& path);
// The text before the last "." when that comes after every "/", "\" and ":";
// else the whole path.
std::string RemoveExtension(const std::string& path);
// RemoveExtension(path), then "." + extension when the extension is not empty.
std::string ChangeExtension(const std::string& path, const std::string& extension);
// The folder part of a file path: when the last element (after the last "/"
// or "\") has a ".", the text up to and including that separator ("" when
// there is none); otherwise the path names a folder and comes back unchanged.
std::string GetDirectoryPart(const std::string& path);
// A leading "/", "\\" or "//", or a drive ("c:...").
bool IsAbsolutePath(const std::string& path);
// The path when absolute, else the working folder + "/" + path.
std::string MakeAbsolutePath(const std::string& path);
// NormalizePath with a trailing "/"; "" stays "".
std::string GetNormalizedDirectory(const std::string& path);
// True when `path` lies at or below `parent`, element by element (case
// matters: callers normalise first). Trailing separators do not count.
bool IsSubPath(const std::string& parent, const std::string& path);
// "/" for an absolute path ("//host/" for a network path), "" for a relative one.
std::string GetPathRoot(const std::string& path);

// --- Queries and actions --------------------------------------------------

// True when the path names something; an empty path counts as existing.
bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
// True when this process may use the path with the Windows access rights
// asked (0x120116 is write); a missing path, or any failure, is false.
bool HasAccess(const std::string& path, uint32_t desiredAccess);
// Deletes a file; a missing file or folder on the way is no failure, any other
// failure throws Kel::Exception with an empty message.
void RemoveFile(const std::string& path);
// Deletes a file; any failure throws Kel::FileException for the path.
void RemoveFileOrThrow(const std::string& path);
// RemoveFile; false when it threw.
bool TryRemoveFile(const std::string& path);
// Removes a file or an empty folder (recursive: a folder with everything
// below it, links not followed). A missing path is skipped; errors are dropped.
void RemovePath(const std::string& path, bool recursive);
// RemovePath as a stored action, to be called later.
std::function<void(const std::string&, bool)> GetRemovePathAction();
// Makes GetDirectoryPart(path) with all its parents when it does not exist.
// False when it cannot be made or exists as something other than a folder.
bool CreateDirectoryForPath(const std::string& path);
// The outermost of `folder` and its parents that does not exist, so that
// RemoveFoldersMadeSince can undo what a later creation made; "" when
// `folder` exists.
std::string FirstMissingFolder(const std::string& folder);
// Removes `folder` and its parents, up to and including `firstMade` (from
// FirstMissingFolder before they were made), while they are empty folders.
void RemoveFoldersMadeSince(const std::string& folder, const std::string& firstMade);
// Throws Kel::Exception with an empty message when the size cannot be read.
uint64_t QueryFileSize(const std::string& path);
bool TryQueryFileSize(const std::string& path, uint64_t& out);
// False when it cannot be read or the file system does not record it.
bool GetFileCreationTime(const std::string& path, FileTimeValue& out);
// The sizes of all files below the folder added up.
uint64_t GetDirectorySize(const std::string& folder);
// Throws Kel::Exception with an empty message on failure.
void GetSpaceInfo(const std::string& path, uint64_t& capacity, uint64_t& free,
                  uint64_t& available);
// The whole file up to its first NUL byte; "" when it is missing or cannot be
// read (as ReadSmallFile, with a limit of kMaxReadFileToString bytes).
inline constexpr uint64_t kMaxReadFileToString = 64u << 20;
std::string ReadFileToString(const std::string& path);
// The whole of a file the program reads for itself. False, `out` empty, when
// it is missing (silently) or unreadable: not a regular file (a FIFO in its
// place is never waited on), larger than `maxSize` bytes, or a read error. An
// unreadable file is told on the error output, naming it, followed by
// `consequence` (what the program does instead).
bool ReadSmallFile(const std::string& path, uint64_t maxSize, std::string& out,
                   const std::string& consequence = "it counts as missing");
// After a failed read of a file with a limit of `maxSize` bytes: tells it on
// the error output as ReadSmallFile does, unless the last error says it is
// missing. The last error stays.
void ReportUnreadableUnlessMissing(const std::string& path, uint64_t maxSize,
                                   const std::string& consequence);
// Replaces the file with the text; true when all of it was written.
bool WriteStringToFile(const std::string& path, const std::string& text);

// --- Process and system folders -------------------------------------------

std::string GetModuleFilePath();
std::string GetWorkingDirectory(bool trailingSlash, bool normalize);
// The user's documents folder (made when missing) + "/"; "" when there is none.
std::string GetDocumentsFolder();
// $PUBLIC, else the shared public folder, + "/"; "" when there is none.
std::string GetPublicFolder();
// No system folder exists here: always "".
std::string GetSystemFolder();
// The temporary folder + "/".
std::string GetTempFolder();
// The mount point that holds the path, with a trailing "/"; "" on failure.
std::string GetVolumePath(const std::string& path);
// The variable's value, or `defaultValue` when it is not set.
std::string GetEnvironmentString(const std::string& name, const std::string& defaultValue = "");
