// FatalStop.cpp: fixed-buffer storage for the crash text line.
#include "core/FatalStop.h"

#include <atomic>
#include <cstring>

namespace {

constexpr std::string_view kPrefix = "CrashInfo=";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kCapacity = 1024;

// The buffer is static, so setting or reading the line allocates nothing.
char g_line[kCapacity];
std::atomic<std::size_t> g_length{0};
std::atomic<uint32_t> g_flags{0};

}  // namespace

void SetCrashInfo(std::string_view text) {
  const std::size_t room = kCapacity - kPrefix.size() - kLineEnd.size();
  // At most 1024 − 10 − 2 = 1012 bytes of text are kept; longer text is cut.
  if (text.size() > room) text = text.substr(0, room);
  // The length drops to 0 before the bytes change, and the full length is stored with release only
  // after them. An acquire load that sees the new length therefore also sees the bytes.
  g_length.store(0, std::memory_order_release);
  std::memcpy(g_line, kPrefix.data(), kPrefix.size());
  if (!text.empty()) std::memcpy(g_line + kPrefix.size(), text.data(), text.size());
  std::memcpy(g_line + kPrefix.size() + text.size(), kLineEnd.data(), kLineEnd.size());
  g_length.store(kPrefix.size() + text.size() + kLineEnd.size(), std::memory_order_release);
}

// Bits accumulate; only the testing reset clears them.
void SetCrashFlags(uint32_t bits) { g_flags.fetch_or(bits, std::memory_order_relaxed); }

std::string_view GetCrashInfoLine() {
  return std::string_view(g_line, g_length.load(std::memory_order_acquire));
}

uint32_t GetCrashFlags() { return g_flags.load(std::memory_order_relaxed); }

void ResetCrashInfoForTesting() {
  g_length.store(0, std::memory_order_release);
  g_flags.store(0, std::memory_order_relaxed);
}
