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
