// SingleInstance.cpp
#include "config/SingleInstance.h"

#include <cerrno>
#include <cstdio>

#include "config/AppEnvironment.h"
#include "config/OptionKeys.h"
#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "platform/LastError.h"
#include "platform/Wait.h"

namespace {

// A wait that ends because the owner ended without releasing.
constexpr uint32_t kWaitAbandoned = 128;

}  // namespace

// Example: an empty name for a program whose base name is "client", host.index 2 and site "qa2"
// give "client_2_qa2". Without withEnvironment the result is "client_2".
std::string BuildInstanceMutexName(bool withEnvironment, const std::string& name) {
  std::string result = name.empty() ? GetProgramBaseName() : name;
  result += '_';
  result += std::to_string(GetOptionInt(kOptionHostIndex, 0));
  if (withEnvironment) {
    const std::string site = GetSiteName();
    if (!site.empty()) {
      result += '_';
      result += site;
    }
  }
  return result;
}

bool AcquireSingleInstance(bool wait, const std::string& name, uint32_t timeoutMs,
                           bool keepHandle, bool withEnvironment, Kel::Sys::MutexHandle& handle) {
  const std::string mutexName = BuildInstanceMutexName(withEnvironment, name);
  // Creation also succeeds for a mutex that already exists; only the last error read below tells
  // the two cases apart.
  handle = Kel::Sys::CreateNamedMutex(mutexName);
  if (handle == Kel::Sys::kInvalidMutexHandle) {
    const uint32_t error = Kel::Sys::GetLastError();
    // program_invocation_short_name is glibc's name of the running program, so the message is
    // prefixed the way other command-line errors are.
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name,
                 DescribeInstanceLockFailure(error).c_str());
    // Never read as "another copy runs".
    Kel::Sys::SetLastError(error == Kel::Sys::kErrorAlreadyExists ? Kel::Sys::kErrorAccessDenied
                                                                   : error);
    return false;
  }
  // Read before any other call can change it.
  if (Kel::Sys::GetLastError() == Kel::Sys::kErrorAlreadyExists) {
    // Without waiting, the caller gets false with the handle still open in `handle` and the last
    // error still kErrorAlreadyExists.
    if (!wait) return false;
    const uint32_t result = Kel::Sys::WaitNamedMutex(handle, timeoutMs);
    // An abandoned mutex counts as taken because its owner is gone. A timeout or a failed wait
    // returns false and leaves the handle open.
    if (result != Kel::Sys::kWaitObject0 && result != kWaitAbandoned) return false;
  }
  if (!keepHandle) {
    // With keepHandle false, the hold ends here, so another copy may start right afterwards.
    Kel::Sys::CloseNamedMutex(handle);
    handle = Kel::Sys::kInvalidMutexHandle;
  }
  return true;
}

bool AcquireSingleInstance(bool wait, const std::string& name, uint32_t timeoutMs,
                           bool keepHandle, bool withEnvironment) {
  // The handle stays in this local variable, so the caller cannot close it, and a kept hold lasts
  // until the process ends.
  Kel::Sys::MutexHandle handle = Kel::Sys::kInvalidMutexHandle;
  return AcquireSingleInstance(wait, name, timeoutMs, keepHandle, withEnvironment, handle);
}

std::string DescribeInstanceLockFailure(uint32_t error) {
  std::string cause = Kel::Sys::GetSystemMessage(error);
  // When the system has no text for the code, the number itself is shown, for example "error 5".
  if (cause.empty()) cause = "error " + std::to_string(error);
  return "The lock that keeps a second copy from starting cannot be made in \"" +
         Kel::Sys::ChooseNamedMutexFolder() + "\": " + cause;
}
