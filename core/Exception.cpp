// Exception.cpp: message rules of the exception family.
#include "core/Exception.h"

#include "core/SystemErrorText.h"
#include "platform/LastError.h"

namespace Kel {
namespace {

// This records the latest exception built from a message on this thread. A destructor clears it
// only while it still points to that object, so destroying an older exception keeps the newer one.
thread_local Exception* t_current = nullptr;

// Restores the last error on scope exit, however the scope is left.
class LastErrorKeeper {
 public:
  LastErrorKeeper() : code_(Sys::GetLastError()) {}
  ~LastErrorKeeper() { Sys::SetLastError(code_); }
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

 private:
  uint32_t code_;
};

}  // namespace

Exception::Exception(const std::string& message) : message_(message) {
  // The allocation below may change the last error; the keeper restores it when the constructor
  // ends.
  LastErrorKeeper keep;
  callStack_ = std::make_shared<KelCallStack>(2, 8);
  t_current = this;
}

// A copy does not become the current exception; t_current keeps pointing to the object built from
// the message.
Exception::Exception(const Exception& other)
    : std::exception(other),
      message_(other.message_),
      detail_(other.detail_),
      callStack_(other.callStack_) {}

Exception::~Exception() {
  LastErrorKeeper keep;
  if (t_current == this) t_current = nullptr;
}

Exception* Exception::GetCurrent() { return t_current; }

SystemException::SystemException(const std::string& message, bool useSystemText)
    : Exception(message), errorCode_(Sys::GetLastError()), useSystemText_(useSystemText) {
  LastErrorKeeper keep;
  // The text is formed here, so a later SetErrorText changes GetErrorText but not the message.
  message_ += " System error: " + GetErrorText();
}

std::string SystemException::GetErrorText() const {
  if (!errorText_.empty()) return errorText_;
  if (useSystemText_ && errorCode_ != 0) {
    LastErrorKeeper keep;
    return GetSystemErrorText(errorCode_, 0x400);
  }
  return {};
}

FileException::FileException(const std::string& path, bool useSystemText)
    : SystemException("FileException: " + path, useSystemText), path_(path) {}

NetworkException::NetworkException(const std::string& address, const std::string& reason)
    : SystemException("NetworkException: " + address, true), address_(address) {
  // An empty reason leaves GetErrorText returning the system text.
  if (!reason.empty()) SetErrorText(reason);
}

}  // namespace Kel
