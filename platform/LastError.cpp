// LastError.cpp: thread-local last error and the errno-to-Windows map.
#include "platform/LastError.h"

#include <cerrno>
#include <cstring>

namespace Kel::Sys {
namespace {

// Each thread has its own copy, starting at 0 (success); it is in an unnamed namespace, so only
// SetLastError and SetLastErrorFromErrno write it.
thread_local uint32_t t_lastError = 0;

// Pairs a Windows-numbered code with its message; GetSystemMessage searches these pairs, so a code
// left out has no text.
struct CodeText {
  uint32_t code;
  const char* text;
};

// Texts for the codes this program produces or compares.
constexpr CodeText kTexts[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {17, "The system cannot move the file to a different disk drive."},
    {19, "The media is write protected."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {203, "The system could not find the environment option that was entered."},
    {206, "The filename or extension is too long."},
    {222, "The file is not a regular file."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {258, "The wait operation timed out."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {1223, "The operation was canceled by the user."},
    {1392, "The file or directory is corrupted and unreadable."},
    {1460, "This operation returned because the timeout period expired."},
    {12002, "The operation timed out"},
    {12005, "The URL is invalid"},
    {12007, "The server name or address could not be resolved"},
    {12017, "The operation was canceled"},
    {12019, "The handle is in the wrong state for the requested operation"},
    {12029, "A connection with the server could not be established"},
    {12030, "The connection with the server was terminated abnormally"},
    {12031, "The connection with the server was reset"},
    {12037, "The date in the certificate is invalid or has expired"},
    {12038, "The host name in the certificate is invalid or does not match"},
    {12044, "The server is requesting client authentication"},
    {12045, "The certificate authority is invalid or incorrect"},
    {12152, "The server returned an invalid or unrecognized response"},
    {12157, "An error occurred in the secure channel support"},
};

}  // namespace

uint32_t GetLastError() { return t_lastError; }

void SetLastError(uint32_t code) { t_lastError = code; }

// Several errno values share one Windows number, as EACCES, EPERM and EISDIR all become 5; any
// errno not listed keeps its own value under kErrnoBit, so GetSystemMessage can still give
// strerror's text for it.
uint32_t ErrnoToWindowsError(int err, bool creatingNew) {
  switch (err) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;  // a folder opened as a file
    case ENOMEM: return kErrorNotEnoughMemory;
    case EINVAL: return kErrorInvalidParameter;
    case ENOSPC: return kErrorDiskFull;
    // An exclusive create (creatingNew) reports 80, "The file exists."; any other caller gets 183.
    case EEXIST: return creatingNew ? kErrorFileExists : kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EMFILE: return kErrorTooManyOpenFiles;
    case EBADF: return kErrorInvalidHandle;
    case EBUSY:
    case ETXTBSY: return kErrorSharingViolation;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case EXDEV: return kErrorNotSameDevice;
    case EROFS: return kErrorWriteProtect;
    case ECANCELED: return kErrorOperationAborted;
    case ETIMEDOUT: return kErrorTimeout;
    // Example: errno 40 is not listed, so the result is 0x20000000 | 40 = 0x20000028, clear of
    // every Windows number in the table.
    default: return kErrnoBit | static_cast<uint32_t>(err);
  }
}

// Takes the error as an argument rather than reading errno, so a value saved before other calls,
// or one a pthread function returned, can be stored.
void SetLastErrorFromErrno(int err, bool creatingNew) {
  t_lastError = ErrnoToWindowsError(err, creatingNew);
}

std::string GetSystemMessage(uint32_t code) {
  if (code & kErrnoBit) {
    // Clearing kErrnoBit gives back the errno value: 0x20000028 yields 40.
    int err = static_cast<int>(code & ~kErrnoBit);
    char buf[256];
    // GNU strerror_r: returns a pointer that may or may not be buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    // glibc answers an errno it has no name for with text beginning "Unknown error"; that is
    // turned into the "" the header promises for codes without text.
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) return {};
    return text;
  }
  // Codes carrying kErrnoBit never reach this linear search, because of the branch above.
  for (const CodeText& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  // A Windows-numbered code missing from kTexts, such as 1 or 9, gives "".
  return {};
}

}  // namespace Kel::Sys
