// UiTypes.h: the user-interface vocabulary shared by the dialog models (app/)
// and the toolkit views (platform/wx/). Nothing here depends on a toolkit.
//
// Numbers keep their Windows values (messages, message-box flags and answers,
// dialog result ids, key codes), so that model code reads as the dialogs were
// written and fakes can assert the exact values.
#pragma once

#include <cstdint>
#include <string>

namespace Kel::Ui {

// A registered message target (a dialog). 0 is "no window"; ids are never
// reused within a process.
using WindowId = uint64_t;
inline constexpr WindowId kNoWindow = 0;

// Window messages. The application's own (WM_APP + n) are listed with their
// senders in update/MainWindowLink.h.
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmTimer = 0x0113;  // wParam = timer id
inline constexpr uint32_t kWmApp = 0x8000;

// One posted or sent message. `text` carries a string parameter by value (the
// retry question's text), so no pointer outlives its sender.
struct Message {
  uint32_t id = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  std::string text;
};

// Message-box flags (the low four bits are the buttons, the next four the icon).
inline constexpr uint32_t kMbOk = 0x0;
inline constexpr uint32_t kMbOkCancel = 0x1;
inline constexpr uint32_t kMbYesNo = 0x4;
inline constexpr uint32_t kMbRetryCancel = 0x5;
inline constexpr uint32_t kMbIconError = 0x10;        // MB_ICONHAND / MB_ICONERROR
inline constexpr uint32_t kMbIconQuestion = 0x20;
inline constexpr uint32_t kMbIconExclamation = 0x30;  // MB_ICONWARNING
inline constexpr uint32_t kMbIconInformation = 0x40;
inline constexpr uint32_t kMbSystemModal = 0x1000;
inline constexpr uint32_t kMbButtonMask = 0xF;
inline constexpr uint32_t kMbIconMask = 0xF0;

// Answers of message boxes and usual dialog results.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Key codes handed to IDialogEvents::OnKeyDown.
inline constexpr int kVkReturn = 0x0D;
inline constexpr int kVkEscape = 0x1B;
inline constexpr int kVkF1 = 0x70;

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

}  // namespace Kel::Ui
