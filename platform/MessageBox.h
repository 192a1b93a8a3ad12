// MessageBox.h: the program's modal message boxes, shown through a handler that
// the user interface installs (it may marshal the box to its own thread and
// wait). Without a handler, as in tests and headless runs, the box is written
// to standard error and answered at once with the default button.
//
// Types and answers keep the Windows numbering so that callers read as they
// would there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Kel::Sys {

inline constexpr uint32_t kMessageBoxOk = 0x0;
inline constexpr uint32_t kMessageBoxOkCancel = 0x1;
inline constexpr uint32_t kMessageBoxYesNo = 0x4;

inline constexpr int kMessageBoxIdOk = 1;
inline constexpr int kMessageBoxIdCancel = 2;
inline constexpr int kMessageBoxIdYes = 6;
inline constexpr int kMessageBoxIdNo = 7;

// What a box shows, for a toolkit to draw it the same everywhere.
enum class MessageBoxIcon { None, Error, Warning, Question, Information };
struct MessageBoxButton {
  int answer = 0;
  std::string label;  // "&" marks the access key
};
struct MessageBoxLook {
  std::string title;
  MessageBoxIcon icon = MessageBoxIcon::None;
  std::vector<MessageBoxButton> buttons;  // left to right; the first is the default
  int escapeAnswer = 0;                   // Escape and the close box; 0: they do nothing
};
// The title of a box whose caller gave none: the program's name.
inline constexpr const char* kMessageBoxDefaultTitle = "Trailgate";
// The look of a box of `type` (buttons in the low four bits, icon in the
// next four, as on Windows): the icon the flags ask for, the caption or the
// program's name when the caption is empty, and the buttons, labelled in the
// language of `lcid` (English, German, French or Spanish; others English).
MessageBoxLook DescribeMessageBox(const std::string& caption, uint32_t type, uint32_t lcid);
// The same in the calling thread's language (ThreadLocale.h).
MessageBoxLook DescribeMessageBox(const std::string& caption, uint32_t type);

// Shows one box and returns the button chosen.
using MessageBoxHandler = std::function<int(const std::string& text, const std::string& caption, uint32_t type)>;

// May be called from any thread; the handler runs on the calling thread.
int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t type);

// Installs `handler` for every later box and returns the one it replaces; an
// empty handler restores the default.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

}  // namespace Kel::Sys
