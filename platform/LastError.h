// LastError.h: the calling thread's last-error value, in Windows numbering.
//
// Kept apart from errno because any libc call may clobber errno, while callers
// compare the value (and show its text) well after the failing call. Every
// platform function that fails sets it; nothing else clears it.
#pragma once

#include <cstdint>
#include <string>

namespace Kel::Sys {

// Codes the program compares literally.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorNotSameDevice = 17;
inline constexpr uint32_t kErrorWriteProtect = 19;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorHandleEof = 38;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorDirNotEmpty = 145;
inline constexpr uint32_t kErrorEnvVarNotFound = 203;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorFilenameTooLong = 206;
// Not a regular file: a FIFO, a device, a socket or a folder where a file was expected.
inline constexpr uint32_t kErrorBadFileType = 222;
inline constexpr uint32_t kErrorFileTooLarge = 223;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorCancelled = 1223;
// A stored file that was read but does not hold what its format says.
inline constexpr uint32_t kErrorFileCorrupt = 1392;
inline constexpr uint32_t kErrorTimeout = 1460;
// Internet (WinINet-numbered) codes, reported by the HTTP layer.
inline constexpr uint32_t kInternetTimeout = 12002;
inline constexpr uint32_t kInternetInvalidUrl = 12005;
inline constexpr uint32_t kInternetNameNotResolved = 12007;
inline constexpr uint32_t kInternetOperationCancelled = 12017;
inline constexpr uint32_t kInternetIncorrectHandleState = 12019;
inline constexpr uint32_t kInternetCannotConnect = 12029;
inline constexpr uint32_t kInternetConnectionAborted = 12030;
inline constexpr uint32_t kInternetConnectionReset = 12031;
inline constexpr uint32_t kInternetSecCertDateInvalid = 12037;
inline constexpr uint32_t kInternetSecCertCnInvalid = 12038;
inline constexpr uint32_t kInternetClientAuthCertNeeded = 12044;
inline constexpr uint32_t kInternetInvalidCa = 12045;
inline constexpr uint32_t kHttpInvalidServerResponse = 12152;
inline constexpr uint32_t kInternetSecurityChannelError = 12157;
// errno values with no Windows counterpart are carried with this bit set.
inline constexpr uint32_t kErrnoBit = 0x20000000;

uint32_t GetLastError();
void SetLastError(uint32_t code);

// The Windows number for an errno value. `creatingNew` selects 80 over 183 for
// EEXIST, as an exclusive create reports it.
uint32_t ErrnoToWindowsError(int err, bool creatingNew = false);

// Sets the last error from an errno value (or a pthread return value).
void SetLastErrorFromErrno(int err, bool creatingNew = false);

// The system's own text for a code, without trailing line end; "" when the
// system has none. Windows-numbered codes use our table, errno-carrying codes
// strerror's text.
std::string GetSystemMessage(uint32_t code);

}  // namespace Kel::Sys
