// WxUiHost.h: the IUiHost of the wx program (see platform/UiHost.h for the
// contract). Posts and sends are queued in the host's own registry; each one
// wakes the wx loop with a thread event addressed to the host's pump, never to
// a window that a worker may outlive. One wake per message, so a handler that
// opens a nested modal loop does not hold up the messages queued behind it.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/UiHost.h"

class wxEvtHandler;
class wxTimer;

namespace Kel::Ui::Wx {

class WxUiHost final : public IUiHost {
 public:
  // On the UI thread, after the toolkit is initialised.
  WxUiHost();
  ~WxUiHost() override;
  WxUiHost(const WxUiHost&) = delete;
  WxUiHost& operator=(const WxUiHost&) = delete;

  WindowId Register(IMessageTarget* target) override;
  void Unregister(WindowId id) override;
  bool Post(WindowId id, Message message) override;
  intptr_t Send(WindowId id, Message message) override;
  void SetTimer(WindowId id, uint32_t timerId, uint32_t ms) override;
  void KillTimer(WindowId id, uint32_t timerId) override;
  int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
  bool IsUiThread() const override;

  // Drops what is queued, answers waiting sends (0) and boxes (kIdCancel),
  // stops the timers; later posts are dropped and sends answered at once. On
  // the UI thread, before the toolkit goes.
  void Shutdown();

  // Test-only: answers message boxes instead of showing them (empty: show).
  using BoxHook = std::function<int(const std::string& text, const std::string& caption, uint32_t flags)>;
  void SetMessageBoxHookForTesting(BoxHook hook);

  // Called by the pump and the timers (UI thread).
  void DispatchOne();
  void DeliverTimer(WindowId id, uint32_t timerId);

 private:
  struct Pending {
    WindowId id = kNoWindow;
    Message message;
    std::function<intptr_t()> call;                      // a box to show instead of a message
    std::shared_ptr<std::promise<intptr_t>> reply;       // a send waits on it
  };

  // Queues `pending` and wakes the loop; false when shut down.
  bool Enqueue(Pending pending);
  int ShowBox(const std::string& text, const std::string& caption, uint32_t flags);

  const std::thread::id uiThread_;
  mutable std::mutex lock_;
  std::map<WindowId, IMessageTarget*> targets_;  // guarded by lock_
  std::deque<Pending> queue_;                    // guarded by lock_
  bool closed_ = false;                          // guarded by lock_
  WindowId nextId_ = 1;                          // guarded by lock_
  wxEvtHandler* pump_ = nullptr;                 // guarded by lock_ once shared
  std::map<std::pair<WindowId, uint32_t>, std::unique_ptr<wxTimer>> timers_;  // UI thread only
  BoxHook boxHook_;                              // UI thread only
};

}  // namespace Kel::Ui::Wx
