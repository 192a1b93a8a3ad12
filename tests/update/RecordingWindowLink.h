// RecordingWindowLink.h: a MainWindowLink for tests that records what was
// posted, in order, and installs itself as the process-wide link for its
// lifetime.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "update/MainWindowLink.h"

namespace Kel::Test {

class RecordingWindowLink : public Kel::MainWindowLink {
 public:
  struct Message {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    bool operator==(const Message&) const = default;
  };

  RecordingWindowLink() { Kel::SetMainWindowLink(this); }
  ~RecordingWindowLink() override { Kel::SetMainWindowLink(nullptr); }

  void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.push_back({message, wParam, lParam});
  }

  std::vector<Message> Messages() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
  }
  // Just the message numbers.
  std::vector<uint32_t> Numbers() const {
    std::vector<uint32_t> numbers;
    for (const Message& m : Messages()) numbers.push_back(m.message);
    return numbers;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    messages_.clear();
  }
  // Waits at most 10 s for `count` messages in all.
  bool WaitFor(size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Messages().size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Message> messages_;
};

}  // namespace Kel::Test
