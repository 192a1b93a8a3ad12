/*
 * Routes messages from any thread to registered targets, always running them on the UI thread.
 * From other threads, Post and Send push a Pending onto a locked queue and queue one wake event to
 * the Pump, whose handler calls DispatchOne to take one entry; Send and MessageBox then block on
 * that entry's promise. On the UI thread both run at once. Timers live only on the UI thread and
 * deliver kWmTimer to their target; Unregister and Shutdown answer the promises of the entries
 * they drop with 0.
 */
#include "platform/wx/WxUiHost.h"

#include <wx/event.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <vector>

#include "platform/wx/WxDialogView.h"
#include "platform/wx/WxMessageBox.h"

namespace Kel::Ui::Wx {
namespace {

class Pump final : public wxEvtHandler {
 public:
  explicit Pump(WxUiHost* host) : host_(host) {
    // One wake is queued per entry and each wake takes one entry, so a nested modal loop still
    // drains the rest.
    Bind(wxEVT_THREAD, [this](wxThreadEvent&) { host_->DispatchOne(); });
  }

 private:
  WxUiHost* host_;
};

class HostTimer final : public wxTimer {
 public:
  HostTimer(WxUiHost* host, WindowId id, uint32_t timerId) : host_(host), id_(id), timerId_(timerId) {}
  void Notify() override { host_->DeliverTimer(id_, timerId_); }

 private:
  WxUiHost* host_;
  WindowId id_;
  uint32_t timerId_;
};

}  // namespace

// The constructing thread becomes the one IsUiThread compares against.
WxUiHost::WxUiHost() : uiThread_(std::this_thread::get_id()), pump_(new Pump(this)) {}

WxUiHost::~WxUiHost() { Shutdown(); }

WindowId WxUiHost::Register(IMessageTarget* target) {
  std::lock_guard<std::mutex> lock(lock_);
  // Ids are handed out from 1 upward in registration order.
  const WindowId id = nextId_++;
  targets_.emplace(id, target);
  return id;
}

void WxUiHost::Unregister(WindowId id) {
  std::vector<std::shared_ptr<std::promise<intptr_t>>> replies;
  {
    std::lock_guard<std::mutex> lock(lock_);
    targets_.erase(id);
    for (auto it = queue_.begin(); it != queue_.end();) {
      // Box calls carry no target and stay queued; only this target's messages are removed.
      if (it->id == id && !it->call) {
        if (it->reply) replies.push_back(it->reply);
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Waiting senders get 0, set after the lock is released.
  for (auto& reply : replies) reply->set_value(0);
  // The timers map is used only on the UI thread, so this part runs without the lock.
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->first.first == id) {
      it->second->Stop();
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool WxUiHost::Enqueue(Pending pending) {
  std::lock_guard<std::mutex> lock(lock_);
  if (closed_) return false;
  // A message to an unknown target is refused at once; a box call has no target and is queued
  // whenever the host is open.
  if (!pending.call && targets_.find(pending.id) == targets_.end()) return false;
  queue_.push_back(std::move(pending));
  // Under the lock, so that Shutdown cannot delete the pump in between.
  wxQueueEvent(pump_, new wxThreadEvent(wxEVT_THREAD));
  return true;
}

bool WxUiHost::Post(WindowId id, Message message) {
  Pending pending;
  pending.id = id;
  pending.message = std::move(message);
  return Enqueue(std::move(pending));
}

intptr_t WxUiHost::Send(WindowId id, Message message) {
  if (IsUiThread()) {
    IMessageTarget* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = targets_.find(id);
      if (closed_ || it == targets_.end()) return 0;
      target = it->second;
    }
    // The target runs outside the lock and ahead of anything still queued for it.
    return target->OnMessage(message);
  }
  Pending pending;
  pending.id = id;
  pending.message = std::move(message);
  pending.reply = std::make_shared<std::promise<intptr_t>>();
  std::future<intptr_t> answer = pending.reply->get_future();
  if (!Enqueue(std::move(pending))) return 0;
  // Blocks until DispatchOne, Unregister or Shutdown sets the promise.
  return answer.get();
}

void WxUiHost::DispatchOne() {
  Pending pending;
  IMessageTarget* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Unregister removes entries without removing their wakes, so a wake may find the queue empty.
    if (queue_.empty()) return;
    pending = std::move(queue_.front());
    queue_.pop_front();
    if (!pending.call) {
      auto it = targets_.find(pending.id);
      if (it != targets_.end()) target = it->second;
    }
  }
  intptr_t result = 0;
  if (pending.call) {
    result = pending.call();
  } else if (target != nullptr) {
    result = target->OnMessage(pending.message);
  }
  // A target gone before dispatch still answers its sender, with 0.
  if (pending.reply) pending.reply->set_value(result);
}

void WxUiHost::SetTimer(WindowId id, uint32_t timerId, uint32_t ms) {
  auto& timer = timers_[{id, timerId}];
  // Setting an existing id restarts that timer with the new interval instead of making a second
  // one.
  if (!timer) timer = std::make_unique<HostTimer>(this, id, timerId);
  timer->Start(static_cast<int>(ms));
}

void WxUiHost::KillTimer(WindowId id, uint32_t timerId) {
  auto it = timers_.find({id, timerId});
  if (it == timers_.end()) return;
  it->second->Stop();
  timers_.erase(it);
}

void WxUiHost::DeliverTimer(WindowId id, uint32_t timerId) {
  IMessageTarget* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = targets_.find(id);
    if (closed_ || it == targets_.end()) return;
    target = it->second;
  }
  Message message;
  message.id = kWmTimer;
  message.wParam = timerId;
  target->OnMessage(message);
}

int WxUiHost::MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  if (IsUiThread()) return ShowBox(text, caption, flags);
  Pending pending;
  pending.call = [this, text, caption, flags]() -> intptr_t { return ShowBox(text, caption, flags); };
  pending.reply = std::make_shared<std::promise<intptr_t>>();
  std::future<intptr_t> answer = pending.reply->get_future();
  if (!Enqueue(std::move(pending))) return kIdCancel;
  const intptr_t result = answer.get();
  // A 0 answer, as Shutdown or a 0-returning call gives, becomes kIdCancel.
  return result == 0 ? kIdCancel : static_cast<int>(result);
}

int WxUiHost::ShowBox(const std::string& text, const std::string& caption, uint32_t flags) {
  if (boxHook_) return boxHook_(text, caption, flags);
  // The box belongs to the innermost modal window. The focused control
  // would centre it on a button, and nothing has the focus just after a
  // window closed.
  wxWindow* owner = GetModalTop();
  // A hidden modal window does not own the box; the box then has no owner.
  if (owner != nullptr && !owner->IsShown()) owner = nullptr;
  WxMessageBox box(owner, text, caption, flags);
  return box.Run();
}

bool WxUiHost::IsUiThread() const { return std::this_thread::get_id() == uiThread_; }

void WxUiHost::Shutdown() {
  std::deque<Pending> dropped;
  wxEvtHandler* pump = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (closed_) return;
    closed_ = true;
    targets_.clear();
    dropped.swap(queue_);
    // Taken under the lock that Enqueue posts under, so no Enqueue can queue to the pump once it
    // is deleted.
    pump = std::exchange(pump_, nullptr);
  }
  for (auto& pending : dropped) {
    if (pending.reply) pending.reply->set_value(0);
  }
  for (auto& entry : timers_) entry.second->Stop();
  timers_.clear();
  delete pump;
}

void WxUiHost::SetMessageBoxHookForTesting(BoxHook hook) { boxHook_ = std::move(hook); }

}  // namespace Kel::Ui::Wx
