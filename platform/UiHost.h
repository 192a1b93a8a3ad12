// UiHost.h: how the program's threads reach its windows.
//
// A dialog registers itself as a message target and gets a WindowId. Any
// thread may then Post a message to that id: the host queues it and the
// target's OnMessage runs later on the UI thread, inside whatever loop runs
// (nested modal loops included). A message for an id that is not (or no
// longer) registered is dropped, as a message to a destroyed window is.
//
// Send runs the target's handler and returns its result: directly on the UI
// thread; from another thread the message is queued and the caller waits for
// the answer. A send whose target goes away, or that reaches a host that is
// shutting down, is answered with 0, so a waiting worker never hangs.
//
// Timers are the dialog's WM_TIMER: SetTimer(id, timerId, ms) delivers
// Message{kWmTimer, timerId} to the target every `ms` until KillTimer or
// Unregister. They fire inside nested modal loops too.
//
// Threads: Register, Unregister, SetTimer and KillTimer on the UI thread only.
// Post, Send and MessageBox from any thread. The host takes one short lock of
// its own in Post and never holds it while it calls a handler, so posters may
// hold their own locks.
#pragma once

#include <cstdint>
#include <string>

#include "platform/UiTypes.h"

namespace Kel::Ui {

class IMessageTarget {
 public:
  virtual ~IMessageTarget() = default;
  // On the UI thread; the result is what Send returns.
  virtual intptr_t OnMessage(const Message& message) = 0;
};

class IUiHost {
 public:
  virtual ~IUiHost() = default;

  virtual WindowId Register(IMessageTarget* target) = 0;
  // Pending posts to `id` are dropped and pending sends answered with 0.
  virtual void Unregister(WindowId id) = 0;
  // False when the message was dropped (unknown id, host shut down).
  virtual bool Post(WindowId id, Message message) = 0;
  virtual intptr_t Send(WindowId id, Message message) = 0;

  virtual void SetTimer(WindowId id, uint32_t timerId, uint32_t ms) = 0;
  virtual void KillTimer(WindowId id, uint32_t timerId) = 0;

  // A modal message box; flags and answer in the Windows numbering
  // (UiTypes.h). From a thread other than the UI thread the box is shown on
  // the UI thread and the caller waits; a host that shuts down answers kIdCancel.
  virtual int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) = 0;

  virtual bool IsUiThread() const = 0;
};

// The process-wide host (null until the program's shell installs one). The
// host must stay alive until no thread can reach it any more.
IUiHost* GetUiHost();
void SetUiHost(IUiHost* host);

// Posts through the process-wide host; false (dropped) without one.
bool PostMessage(WindowId id, Message message);
// A message box through the process-wide host; without one, the platform's
// fallback (Kel::Sys::ShowMessageBox).
int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t flags);

}  // namespace Kel::Ui
