// MainWindowLink.h: how background threads reach the main dialog.
//
// Work off the user-interface thread never touches a window: it posts one of
// the messages below, and the dialog's loop handles it later on its own
// thread. Posting never blocks and never calls back into the poster, so it is
// safe while the poster holds its own locks.
#pragma once

#include <cstdint>

namespace Kel {

inline constexpr uint32_t kWmApp = 0x8000;
// Messages to the main dialog; the dialog documents what each one does.
inline constexpr uint32_t kMsgReloadStartPage = kWmApp + 0x8;
inline constexpr uint32_t kMsgBackgroundStatusChanged = kWmApp + 0x9;
inline constexpr uint32_t kMsgRetryQuestion = kWmApp + 0xA;  // sent, never posted
inline constexpr uint32_t kMsgWorkerEnded = kWmApp + 0xB;
inline constexpr uint32_t kMsgGameClientEnded = kWmApp + 0xC;
inline constexpr uint32_t kMsgRefreshLaunchState = kWmApp + 0xD;
inline constexpr uint32_t kMsgStartClientUpdate = kWmApp + 0xE;
inline constexpr uint32_t kMsgClientUpdateResult = kWmApp + 0xF;
inline constexpr uint32_t kMsgContentMoveEnded = kWmApp + 0x10;
inline constexpr uint32_t kMsgStartPlanetDataDownload = kWmApp + 0x11;
inline constexpr uint32_t kMsgStartPendingWorker = kWmApp + 0x12;
inline constexpr uint32_t kMsgAbortAndStartPending = kWmApp + 0x13;
inline constexpr uint32_t kMsgRefreshToolsSheet = kWmApp + 0x14;

class MainWindowLink {
 public:
  virtual ~MainWindowLink();
  // Queues the message for the dialog's thread and returns at once.
  virtual void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};

// Makes `link` (not owned; null: none) the process-wide one. It must stay
// alive until it has been replaced and no poster can still be using it.
void SetMainWindowLink(MainWindowLink* link);
// Posts through the process-wide link; without one the message is dropped,
// as a message to a window that is gone would be.
void PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace Kel
