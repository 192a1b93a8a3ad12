// NamedMutex.h: mutexes that processes share by name.
//
// A named mutex is an exclusive flock(2) on "<folder>/<name>.lock", where the
// folder is $KEL_LOCK_DIR, else $XDG_RUNTIME_DIR/kel, else kel-<uid> in the
// system temporary folder (made with mode 0700 when missing). The kernel drops
// the lock when its holder ends, so a holder that dies releases the mutex;
// waiters see that as an ordinary acquire.
//
// Names are sanitised before they become file names: every byte outside
// [A-Za-z0-9_-] becomes "%XX", so no name can leave the folder and no two
// names share a file. Ownership belongs to the handle, not to a thread; one
// process holding the same name through two handles is not supported.
//
// Handles are descriptors opened close-on-exec: a started program never
// inherits a lock that would outlive this process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Kel::Sys {

using MutexHandle = int;
inline constexpr MutexHandle kInvalidMutexHandle = -1;

// The folder the lock files belong in, as chosen above; nothing is made or
// checked. `shared` (when given) tells whether it is the temporary-folder
// fallback.
std::string ChooseNamedMutexFolder(bool* shared = nullptr);
// The folder of the lock files, made when missing; "" (last error set) when
// it cannot be made, or when the temporary-folder fallback is not a private
// folder of this user.
std::string GetNamedMutexFolder();
// The longest file-name form of a mutex name, ".lock" not counted: with it,
// well within the 255 bytes a file name may have.
inline constexpr size_t kMaxMutexFileStem = 200;
// The file-name form of a mutex name. A form longer than kMaxMutexFileStem
// becomes its first part, "~" and 32 hex digits of a digest of the whole name,
// so that a long name still gives a lock of its own.
std::string SanitizeMutexName(const std::string& name);

// Creates or opens the mutex and asks for ownership at once. The handle, with
// last error 0 when this call now owns the mutex, or kErrorAlreadyExists when
// another handle holds it (then this handle does not own it). On failure
// kInvalidMutexHandle, last error set.
MutexHandle CreateNamedMutex(const std::string& name);

// Opens a mutex that exists: some handle holds it right now. Takes no lock,
// not even for an instant, so it never disturbs an owner that is taking the
// mutex at the same time. kInvalidMutexHandle with kErrorFileNotFound when
// nobody holds it.
MutexHandle OpenNamedMutex(const std::string& name);

// Takes ownership, waiting at most `timeoutMs` (kInfinite: no limit).
// kWaitObject0 when owned (also when the previous owner ended without
// releasing), kWaitTimeout, or kWaitFailed with last error set.
uint32_t WaitNamedMutex(MutexHandle handle, uint32_t timeoutMs);

// Gives up ownership and keeps the handle.
bool ReleaseNamedMutex(MutexHandle handle);
// Closes the handle; an owned mutex is released with it.
bool CloseNamedMutex(MutexHandle handle);

}  // namespace Kel::Sys
