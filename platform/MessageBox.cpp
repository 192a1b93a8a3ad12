#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace Kel::Sys {
namespace {

std::mutex& HandlerMutex() {
  static std::mutex mutex;
  return mutex;
}

MessageBoxHandler& Handler() {
  static MessageBoxHandler handler;
  return handler;
}

// The first button of each type is its default.
int DefaultAnswer(uint32_t type) {
  switch (type & 0xF) {
    case kMessageBoxYesNo:
      return kMessageBoxIdYes;
    default:
      return kMessageBoxIdOk;
  }
}

}  // namespace

MessageBoxLook DescribeMessageBox(const std::string& caption, uint32_t type) {
  constexpr int kAbort = 3, kRetry = 4, kIgnore = 5;
  const MessageBoxButton ok{kMessageBoxIdOk, "OK"}, cancel{kMessageBoxIdCancel, "Cancel"};
  const MessageBoxButton yes{kMessageBoxIdYes, "&Yes"}, no{kMessageBoxIdNo, "&No"};
  const MessageBoxButton retry{kRetry, "&Retry"};
  MessageBoxLook look;
  look.title = caption.empty() ? kMessageBoxDefaultTitle : caption;
  switch (type & 0xF0) {
    case 0x10: look.icon = MessageBoxIcon::Error; break;
    case 0x20: look.icon = MessageBoxIcon::Question; break;
    case 0x30: look.icon = MessageBoxIcon::Warning; break;
    case 0x40: look.icon = MessageBoxIcon::Information; break;
    default: break;
  }
  // Escape answers as the box's Cancel; a box without one, as its only
  // button; Yes/No and Abort/Retry/Ignore demand a choice.
  switch (type & 0xF) {
    case kMessageBoxOkCancel: look.buttons = {ok, cancel}; look.escapeAnswer = kMessageBoxIdCancel; break;
    case 0x2: look.buttons = {{kAbort, "&Abort"}, retry, {kIgnore, "&Ignore"}}; break;
    case 0x3: look.buttons = {yes, no, cancel}; look.escapeAnswer = kMessageBoxIdCancel; break;
    case kMessageBoxYesNo: look.buttons = {yes, no}; break;
    case 0x5: look.buttons = {retry, cancel}; look.escapeAnswer = kMessageBoxIdCancel; break;
    default: look.buttons = {ok}; look.escapeAnswer = kMessageBoxIdOk; break;
  }
  return look;
}

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t type) {
  MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    handler = Handler();
  }
  // Called outside the mutex: a box may stay up for minutes.
  if (handler) return handler(text, caption, type);
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
  return DefaultAnswer(type);
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  return std::exchange(Handler(), std::move(handler));
}

}  // namespace Kel::Sys
