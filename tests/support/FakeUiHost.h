// FakeUiHost.h: a deterministic IUiHost for model tests (no toolkit).
//
// The thread that constructs it is the UI thread. Posts are queued and run
// only when the test calls DrainPosted; sends from the UI thread run at once,
// sends from other threads wait until the test drains them. Timers fire only
// through FireTimer. Message boxes are recorded and answered from a script
// (default: the first button); `onBox` runs while a box is "open", which is
// where a test plays what the nested loop of a real box would handle.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/UiHost.h"

namespace Kel::Test {

struct RecordedBox {
  std::string text;
  std::string caption;
  uint32_t flags = 0;
};

class FakeUiHost final : public Kel::Ui::IUiHost {
 public:
  FakeUiHost();
  ~FakeUiHost() override;

  Kel::Ui::WindowId Register(Kel::Ui::IMessageTarget* target) override;
  void Unregister(Kel::Ui::WindowId id) override;
  bool Post(Kel::Ui::WindowId id, Kel::Ui::Message message) override;
  intptr_t Send(Kel::Ui::WindowId id, Kel::Ui::Message message) override;
  void SetTimer(Kel::Ui::WindowId id, uint32_t timerId, uint32_t ms) override;
  void KillTimer(Kel::Ui::WindowId id, uint32_t timerId) override;
  int MessageBox(const std::string& text, const std::string& caption, uint32_t flags) override;
  bool IsUiThread() const override;

  // Runs every queued post and send, including those queued while it runs;
  // returns how many ran. UI thread only.
  size_t DrainPosted();
  // Drains until `done` holds or `limit` passes; true when it held.
  bool DrainUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
  // Waits, without running anything, until at least `count` messages are
  // queued or `limit` passes; true when they are.
  bool WaitQueued(size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
  // Delivers kWmTimer(timerId) to every target whose timer runs.
  void FireTimer(uint32_t timerId);
  bool IsTimerRunning(Kel::Ui::WindowId id, uint32_t timerId) const;
  // Answers later sends at once with 0 and drops later posts.
  void Shutdown();

  // The ids of every message queued so far (posted or sent), in order.
  std::vector<uint32_t> PostedIds() const;
  size_t QueuedCount() const;
  bool IsRegistered(Kel::Ui::WindowId id) const;

  // Boxes: answers taken in order; when none is left, the first button.
  void AnswerBoxes(std::vector<int> answers);
  std::vector<RecordedBox> Boxes() const;
  std::function<void(const RecordedBox&)> onBox;

 private:
  struct Pending {
    Kel::Ui::WindowId id = 0;
    Kel::Ui::Message message;
    std::shared_ptr<std::promise<intptr_t>> reply;
  };
  bool RunOne();

  const std::thread::id uiThread_;
  mutable std::mutex lock_;
  std::condition_variable queued_;
  std::map<Kel::Ui::WindowId, Kel::Ui::IMessageTarget*> targets_;
  std::deque<Pending> queue_;
  std::vector<uint32_t> postedIds_;
  std::set<std::pair<Kel::Ui::WindowId, uint32_t>> timers_;
  std::deque<int> answers_;
  std::vector<RecordedBox> boxes_;
  Kel::Ui::WindowId nextId_ = 1;
  bool closed_ = false;
};

// Installs a FakeUiHost as the process-wide host for the scope.
class ScopedUiHost {
 public:
  ScopedUiHost();
  ~ScopedUiHost();
  FakeUiHost& host() { return host_; }

 private:
  FakeUiHost host_;
  Kel::Ui::IUiHost* previous_;
};

}  // namespace Kel::Test
