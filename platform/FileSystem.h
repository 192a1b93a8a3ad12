// FileSystem.h: files and folders on disk, in the shape the program expects of
// the system's file API.
//
// Every path goes through ResolvePath first, so a lower-cased path still finds
// a name on disk that differs only in case. Failures return false (or -1) and
// set the last error in Windows numbering; nothing here throws. Descriptors are
// close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Kel::Sys {

// Open bits, the program's own encoding.
inline constexpr uint32_t kAccessRead = 1u << 0;
inline constexpr uint32_t kAccessWrite = 1u << 1;
inline constexpr uint32_t kShareDelete = 1u << 0;
inline constexpr uint32_t kShareRead = 1u << 1;
inline constexpr uint32_t kShareWrite = 1u << 2;
inline constexpr uint32_t kAttributeArchive = 1u << 0;
inline constexpr uint32_t kAttributeHidden = 1u << 1;
inline constexpr uint32_t kAttributeOffline = 1u << 2;
inline constexpr uint32_t kAttributeReadOnly = 1u << 3;
inline constexpr uint32_t kAttributeSystem = 1u << 4;
inline constexpr uint32_t kAttributeTemporary = 1u << 5;

// Dispositions.
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;       // the position starts at the end
inline constexpr uint32_t kTruncateExisting = 5;

// Opens a file; the descriptor, or -1. Share 0 (no sharing) takes an exclusive
// lock that fails with kErrorSharingViolation while another holder has it;
// other share values take none. The read-only attribute creates the file
// without write permission; the other attributes have no effect. Only a
// regular file opens, and the open never waits: a FIFO or a device fails at
// once with kErrorBadFileType, a folder with kErrorAccessDenied.
int OpenFile(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition,
             uint32_t attributes);
bool CloseFile(int fd);
// Reads up to `count` bytes, fewer only at the end of the file; `*done` gets the
// number read. False only on an error.
bool ReadFile(int fd, void* buffer, size_t count, size_t* done);
// Opens an existing regular file for reading, taking no lock. The open never
// waits: a FIFO or a device in the file's place fails at once, as does a
// folder or anything else that is not a regular file (kErrorBadFileType).
// `size` (when given) gets the file's size.
int OpenRegularFileForReading(const std::string& path, uint64_t* size = nullptr);
// Reads a whole regular file (opened as above) into `out`. A file larger than
// `maxSize` fails with kErrorFileTooLarge, having read at most one buffer more
// than `maxSize`; any failure leaves `out` empty.
bool ReadWholeFile(const std::string& path, std::string* out, uint64_t maxSize);
// One line on the error output: the file (made absolute) cannot be read, why
// (`error` is the last error its read left; `maxSize` the limit it had), and
// `consequence`, what the program does instead.
void ReportUnreadableFile(const std::string& path, uint32_t error, uint64_t maxSize,
                          const std::string& consequence);
// Writes all `count` bytes or fails.
bool WriteFile(int fd, const void* data, size_t count);
// Moves the position to `offset` from the beginning; a negative offset fails.
bool SeekFile(int fd, int64_t offset);
// Cuts the file at the current position.
bool TruncateFileAtPosition(int fd);
bool GetFileSizeByHandle(int fd, uint64_t* size);

// Times are Windows file times: 100-ns ticks since 1601-01-01 UTC.
struct FileInfo {
  bool isDirectory = false;
  uint64_t size = 0;            // 0 for folders
  uint64_t lastWriteTime = 0;
  uint64_t creationTime = 0;    // 0 when the file system does not record it
};

// Facts about a file or folder (symbolic links are followed).
bool GetFileInfo(const std::string& path, FileInfo* info);
// True when the path names something (a dangling link too). "" names nothing.
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);

bool DeleteFile(const std::string& path);  // files only; a folder gives kErrorAccessDenied
bool RemoveDirectory(const std::string& path);  // an empty folder
// A file, link or folder with everything below it; links are removed, never
// followed. A missing path succeeds.
bool RemoveTree(const std::string& path);
bool CreateDirectory(const std::string& path);
// The folder and every missing parent; an existing folder succeeds.
bool CreateDirectories(const std::string& path);
// Renames within one file system; `replace` allows an existing target file.
bool MoveFile(const std::string& from, const std::string& to, bool replace);

struct DiskSpace {
  uint64_t capacity = 0;
  uint64_t free = 0;       // including blocks reserved for the superuser
  uint64_t available = 0;  // what this user may still write
};
bool GetDiskSpace(const std::string& path, DiskSpace* space);

// Windows access rights, as callers ask for them.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kGenericExecute = 0x20000000u;
inline constexpr uint32_t kGenericAll = 0x10000000u;
inline constexpr uint32_t kFileGenericRead = 0x120089u;
inline constexpr uint32_t kFileGenericWrite = 0x120116u;
inline constexpr uint32_t kFileGenericExecute = 0x1200A0u;
inline constexpr uint32_t kFileAllAccess = 0x1F01FFu;

// True when this process, with its effective ids, may use the path as asked:
// read data maps to read, write or append data to write (for a folder also
// search), execute to execute. A missing path is false.
bool CheckAccess(const std::string& path, uint32_t desiredAccess);

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;      // after following a link
  bool isRealDirectory = false;  // a folder itself, not a link to one
};

// The entries of a folder, without "." and "..", sorted as a case-insensitive
// file system lists them: by upper-cased name, then by the bytes. Dangling
// links are left out.
bool ListDirectory(const std::string& folder, std::vector<DirectoryEntry>* entries);

// Windows wildcard match: "*" and "?", ASCII case ignored; "*" and "*.*" match
// every name, with or without a dot.
bool MatchWildcard(const std::string& pattern, const std::string& name);

// The mount point of the file system that holds the path (or its nearest
// existing parent), with a trailing "/"; "" on failure.
std::string GetMountPoint(const std::string& path);

// The running program's own file; "" on failure.
std::string GetExecutablePath();
// The current folder; "" on failure.
std::string GetCurrentDirectory();

}  // namespace Kel::Sys
