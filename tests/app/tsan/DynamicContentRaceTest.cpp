// Status answers of the planet-data page arrive on another thread while the
// page refills its list, closes and goes away: they are dropped or shown,
// never used after the page is gone, and nothing deadlocks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/DynamicContentDlg.h"
#include "tests/app/FakePageViews.h"
#include "tests/support/FakeUiHost.h"

namespace Kel {
namespace {

namespace T = Kel::Test;

// Answers every status request on a thread of its own, at once.
class Answerer {
 public:
  Answerer() : thread_([this] { Run(); }) {}
  ~Answerer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Ask(DynamicContentDlg::StatusCallback callback) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(callback));
    }
    wake_.notify_all();
  }
  size_t Answered() const { return answered_.load(); }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      auto callback = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      // Each request answered three times, as a confused collector might.
      for (int i = 0; i < 3; ++i) callback(true, 100, 25);
      ++answered_;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<DynamicContentDlg::StatusCallback> queue_;
  bool stop_ = false;
  std::atomic<size_t> answered_{0};
  std::thread thread_;
};

TEST(DynamicContentRaceTest, AnswersRacingRefillsAndCloseAreDroppedOrShown) {
  T::ScopedUiHost ui;
  auto answerer = std::make_unique<Answerer>();
  DynamicContentDlg::Services services;
  services.selectPlanets = [] { return std::vector<uint16_t>{3, 1}; };
  services.packageIds = [] {
    std::vector<uint16_t> ids;
    for (uint16_t id = 1; id <= 40; ++id) ids.push_back(id);
    return ids;
  };
  services.requiredPackages = [] { return std::vector<uint16_t>{}; };
  services.displayName = [](uint16_t id) { return "Planet - " + std::to_string(id); };
  services.queryPackageStatus = [&](uint16_t, DynamicContentDlg::StatusCallback cb) {
    answerer->Ask(std::move(cb));
  };
  services.currentWorkerType = [] { return 0u; };

  size_t shown = 0;
  for (int round = 0; round < 20; ++round) {
    T::FakePageView view;
    auto page = std::make_unique<DynamicContentDlg>(services);
    page->SetView(&view);
    page->OnInitPage();
    page->OnSetActive();
    for (int pass = 0; pass < 30; ++pass) {
      ui.host().DrainPosted();
      if (pass % 7 == 3) page->OnSetActive();  // a new fill while answers are out
      std::this_thread::yield();
    }
    auto countShown = [&view] {
      size_t n = 0;
      for (const auto& row : view.rows) n += row.columns.at(1) == "75%" ? 1 : 0;
      return n;
    };
    // On a loaded machine the answers may all come after the passes; the
    // last round waits for them (bounded) so that showing is checked too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (round == 19 && shown + countShown() == 0 && std::chrono::steady_clock::now() < deadline) {
      ui.host().DrainPosted();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    shown += countShown();
    if (round % 2 == 0) page->Close(false);
    page.reset();  // answers still on their way are for a page that is gone
    ui.host().DrainPosted();
  }
  answerer.reset();
  EXPECT_EQ(ui.host().DrainPosted(), 0u);
  EXPECT_GT(shown, 0u);
}

}  // namespace
}  // namespace Kel
