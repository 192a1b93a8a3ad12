/*
 * Delivers messages to registered targets through a single mutex-guarded queue that only the UI
 * thread empties, via RunOne and DrainPosted. A send from another thread queues a promise and
 * blocks on its future until RunOne, Unregister or Shutdown sets a value, so that sender returns
 * only once the test drains, unregisters the window or shuts down. The condition variable is
 * signalled on every enqueue, which lets WaitQueued and DrainUntil wake early. Timers are only a
 * set of window and timer pairs that FireTimer consults. Message boxes are recorded and answered
 * from a scripted queue.
 */
#include "tests/support/FakeUiHost.h"

#include <utility>

namespace Kel::Test {

using Kel::Ui::Message;
using Kel::Ui::WindowId;

// Whichever thread constructs the host becomes the UI thread for IsUiThread, so the test thread
// must build it.
FakeUiHost::FakeUiHost() : uiThread_(std::this_thread::get_id()) {}

FakeUiHost::~FakeUiHost() { Shutdown(); }

WindowId FakeUiHost::Register(Kel::Ui::IMessageTarget* target) {
  std::lock_guard<std::mutex> lock(lock_);
  const WindowId id = nextId_++;
  targets_[id] = target;
  return id;
}

void FakeUiHost::Unregister(WindowId id) {
  // Replies are gathered under the lock and set after it is released: a sender waiting on a
  // removed window gets 0 instead of blocking forever.
  std::vector<std::shared_ptr<std::promise<intptr_t>>> replies;
  {
    std::lock_guard<std::mutex> lock(lock_);
    targets_.erase(id);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->id == id) {
        if (it->reply) replies.push_back(it->reply);
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto it = timers_.begin(); it != timers_.end();) {
      // Dropping the window's timers keeps FireTimer from reaching a target that is gone.
      it = it->first == id ? timers_.erase(it) : std::next(it);
    }
  }
  for (auto& reply : replies) reply->set_value(0);
}

bool FakeUiHost::Post(WindowId id, Message message) {
  std::lock_guard<std::mutex> lock(lock_);
  // A rejected post is not recorded in postedIds_.
  if (closed_ || targets_.count(id) == 0) return false;
  postedIds_.push_back(message.id);
  queue_.push_back(Pending{id, std::move(message), nullptr});
  queued_.notify_all();
  return true;
}

intptr_t FakeUiHost::Send(WindowId id, Message message) {
  // On the UI thread the target runs at once, since queueing and waiting would block the only
  // thread that drains. The lock is released before OnMessage so that the handler may call back
  // into the host.
  if (IsUiThread()) {
    Kel::Ui::IMessageTarget* target = nullptr;
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto it = targets_.find(id);
      if (closed_ || it == targets_.end()) return 0;
      target = it->second;
    }
    return target->OnMessage(message);
  }
  auto reply = std::make_shared<std::promise<intptr_t>>();
  std::future<intptr_t> answer = reply->get_future();
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (closed_ || targets_.count(id) == 0) return 0;
    postedIds_.push_back(message.id);
    queue_.push_back(Pending{id, std::move(message), reply});
    queued_.notify_all();
  }
  // Blocks until RunOne, Unregister or Shutdown sets the promise.
  return answer.get();
}

bool FakeUiHost::RunOne() {
  Pending pending;
  Kel::Ui::IMessageTarget* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (queue_.empty()) return false;
    pending = std::move(queue_.front());
    queue_.pop_front();
    auto it = targets_.find(pending.id);
    if (it != targets_.end()) target = it->second;
  }
  // A message whose target is no longer registered still answers its sender, with 0.
  const intptr_t result = target != nullptr ? target->OnMessage(pending.message) : 0;
  if (pending.reply) pending.reply->set_value(result);
  return true;
}

size_t FakeUiHost::DrainPosted() {
  size_t count = 0;
  while (RunOne()) ++count;
  return count;
}

bool FakeUiHost::DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    DrainPosted();
    if (done()) return true;
    std::unique_lock<std::mutex> lock(lock_);
    // The deadline is checked after done(), so a condition that holds at the limit still counts.
    // The 5 ms wait also bounds the polling of conditions that other threads change without
    // queueing anything.
    if (std::chrono::steady_clock::now() >= end) return false;
    queued_.wait_for(lock, std::chrono::milliseconds(5));
  }
}

bool FakeUiHost::WaitQueued(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(lock_);
  // The predicate form guards against spurious wakeups.
  return queued_.wait_for(lock, limit, [&] { return queue_.size() >= count; });
}

void FakeUiHost::SetTimer(WindowId id, uint32_t timerId, uint32_t) {
  std::lock_guard<std::mutex> lock(lock_);
  // The interval is ignored; setting the same timer twice leaves one entry.
  timers_.insert({id, timerId});
}

void FakeUiHost::KillTimer(WindowId id, uint32_t timerId) {
  std::lock_guard<std::mutex> lock(lock_);
  timers_.erase({id, timerId});
}

bool FakeUiHost::IsTimerRunning(WindowId id, uint32_t timerId) const {
  std::lock_guard<std::mutex> lock(lock_);
  return timers_.count({id, timerId}) != 0;
}

void FakeUiHost::FireTimer(uint32_t timerId) {
  std::vector<Kel::Ui::IMessageTarget*> targets;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Targets are collected under the lock and called after it is released, so a handler may set
    // or kill timers.
    for (const auto& [id, timer] : timers_) {
      auto it = targets_.find(id);
      if (timer == timerId && it != targets_.end()) targets.push_back(it->second);
    }
  }
  Message message;
  message.id = Kel::Ui::kWmTimer;
  message.wParam = timerId;
  for (auto* target : targets) target->OnMessage(message);
}

int FakeUiHost::MessageBox(const std::string& text, const std::string& caption, uint32_t flags) {
  RecordedBox box{text, caption, flags};
  int answer = 0;
  {
    std::lock_guard<std::mutex> lock(lock_);
    boxes_.push_back(box);
    // A scripted answer of 0 counts as none: after AnswerBoxes({0, kIdNo}), the first box gets the
    // default and the second gets kIdNo.
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
  }
  // onBox runs outside the lock, so it may drain, post or open another box.
  if (onBox) onBox(box);
  if (answer != 0) return answer;
  switch (flags & Kel::Ui::kMbButtonMask) {
    case Kel::Ui::kMbYesNo:
      return Kel::Ui::kIdYes;
    case Kel::Ui::kMbRetryCancel:
      return Kel::Ui::kIdRetry;
    default:
      return Kel::Ui::kIdOk;
  }
}

bool FakeUiHost::IsUiThread() const { return std::this_thread::get_id() == uiThread_; }

void FakeUiHost::Shutdown() {
  std::deque<Pending> dropped;
  {
    std::lock_guard<std::mutex> lock(lock_);
    closed_ = true;
    // The queue is swapped out so that replies are set without the lock held; closed_ makes later
    // posts fail and later sends return 0.
    dropped.swap(queue_);
    targets_.clear();
  }
  for (auto& pending : dropped) {
    if (pending.reply) pending.reply->set_value(0);
  }
}

std::vector<uint32_t> FakeUiHost::PostedIds() const {
  std::lock_guard<std::mutex> lock(lock_);
  return postedIds_;
}

size_t FakeUiHost::QueuedCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return queue_.size();
}

bool FakeUiHost::IsRegistered(WindowId id) const {
  std::lock_guard<std::mutex> lock(lock_);
  return targets_.count(id) != 0;
}

void FakeUiHost::AnswerBoxes(std::vector<int> answers) {
  std::lock_guard<std::mutex> lock(lock_);
  // Replaces any answers still left rather than appending to them.
  answers_.assign(answers.begin(), answers.end());
}

std::vector<RecordedBox> FakeUiHost::Boxes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return boxes_;
}

ScopedUiHost::ScopedUiHost() : previous_(Kel::Ui::GetUiHost()) { Kel::Ui::SetUiHost(&host_); }

ScopedUiHost::~ScopedUiHost() {
  // Shutting down before the previous host is restored releases, with 0, any thread still blocked
  // in Send on this host.
  host_.Shutdown();
  Kel::Ui::SetUiHost(previous_);
}

}  // namespace Kel::Test
