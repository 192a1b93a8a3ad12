// Clock.cpp: system clocks and the pinned test time source.
#include "platform/Clock.h"

#include <atomic>
#include <mutex>
#include <time.h>

namespace Kel::Sys {
namespace {

// The pinned flag is read on every clock call; the values behind it only while
// pinned, under the mutex, so that both clocks advance together.
std::atomic<bool> g_pinned{false};
std::mutex g_pinMutex;
uint64_t g_pinnedFileTime = 0;
MonotonicTime g_pinnedMonotonic;

uint64_t ReadSystemFileTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Unsigned arithmetic: a clock set before 1970 gives a negative tv_sec,
  // which the offset brings back into range.
  const uint64_t sinceUnixEpoch = static_cast<uint64_t>(static_cast<int64_t>(ts.tv_sec)) *
                                      static_cast<uint64_t>(kFileTimeTicksPerSecond) +
                                  static_cast<uint64_t>(ts.tv_nsec / 100);
  return sinceUnixEpoch + kUnixEpochFileTime;
}

}  // namespace

uint64_t GetSystemTimeAsFileTime() {
  if (g_pinned.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_pinMutex);
    if (g_pinned.load(std::memory_order_relaxed)) return g_pinnedFileTime;
  }
  return ReadSystemFileTime();
}

MonotonicTime GetMonotonicTime() {
  if (g_pinned.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_pinMutex);
    if (g_pinned.load(std::memory_order_relaxed)) return g_pinnedMonotonic;
  }
  return std::chrono::steady_clock::now();
}

uint32_t GetTickCount() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      GetMonotonicTime().time_since_epoch());
  return static_cast<uint32_t>(static_cast<uint64_t>(ms.count()));
}

void SetTimeSourceForTesting(uint64_t fileTime) {
  std::lock_guard<std::mutex> lock(g_pinMutex);
  if (!g_pinned.load(std::memory_order_relaxed)) {
    g_pinnedMonotonic = std::chrono::steady_clock::now();
  }
  g_pinnedFileTime = fileTime;
  g_pinned.store(true, std::memory_order_release);
}

void AdvanceTimeSourceForTesting(std::chrono::nanoseconds span) {
  std::lock_guard<std::mutex> lock(g_pinMutex);
  if (!g_pinned.load(std::memory_order_relaxed)) return;
  g_pinnedFileTime += static_cast<uint64_t>(span.count() / 100);
  g_pinnedMonotonic += std::chrono::duration_cast<std::chrono::steady_clock::duration>(span);
}

void ResetTimeSourceForTesting() {
  std::lock_guard<std::mutex> lock(g_pinMutex);
  g_pinned.store(false, std::memory_order_release);
}

}  // namespace Kel::Sys
