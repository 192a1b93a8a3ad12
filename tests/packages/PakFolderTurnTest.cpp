// Turns at a package folder: flock(1) is the witness of who holds the folder.
#include "packages/PakFolderTurn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/LastError.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;
using std::chrono::milliseconds;

// Whether flock(1) finds the folder free at once.
bool FreeForFlock(const fs::path& folder) {
  const T::ChildResult r = T::RunProgram({"flock", "-n", "-x", folder.string(), "true"});
  return r.exited && r.exitCode == 0;
}

template <class Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

TEST(PakFolderTurnTest, AWaitingWriterIsSeenAndGetsTheTurnGivenUp) {
  T::TempDir dir;
  const fs::path folder = dir.Path() / "Paks";
  fs::create_directories(folder);
  Kel::PakFolderTurn first;
  ASSERT_TRUE(first.Take(folder.string(), milliseconds(0)));
  EXPECT_TRUE(first.IsHeld());
  EXPECT_TRUE(first.Take(folder.string(), milliseconds(0))) << "held already";
  EXPECT_FALSE(FreeForFlock(folder));
  EXPECT_FALSE(first.IsContested());

  // A second writer that does not wait is refused, and leaves no notice.
  Kel::PakFolderTurn second;
  EXPECT_FALSE(second.Take(folder.string(), milliseconds(0)));
  EXPECT_EQ(Kel::Sys::GetLastError(), Kel::Sys::kErrorSharingViolation);
  EXPECT_FALSE(first.IsContested());

  // One that waits is seen, and has the turn once Release returns.
  std::atomic<bool> taken{false};
  std::thread waiter([&] { taken = second.Take(folder.string(), milliseconds(60000)); });
  EXPECT_TRUE(Eventually([&] { return first.IsContested(); }));
  first.Release(milliseconds(60000));
  EXPECT_FALSE(first.IsHeld());
  EXPECT_FALSE(FreeForFlock(folder)) << "the waiter holds it";
  waiter.join();
  EXPECT_TRUE(taken.load());
  EXPECT_TRUE(second.IsHeld());
  EXPECT_FALSE(second.IsContested()) << "the notice went with the wait";

  // A wait that is called off ends at once.
  EXPECT_FALSE(first.Take(folder.string(), milliseconds(60000), [] { return true; }));
  second.Release();
  EXPECT_TRUE(FreeForFlock(folder));
}

TEST(PakFolderTurnTest, AFolderThatCannotBeLockedIsRefused) {
  T::TempDir dir;
  T::WriteFileBytes(dir.Path() / "file", "");
  struct Case {
    const char* label;
    fs::path path;
  };
  const Case cases[] = {
      {"missing", dir.Path() / "none"},
      {"a file", dir.Path() / "file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Kel::PakFolderTurn turn;
    EXPECT_FALSE(turn.Take(c.path.string(), milliseconds(0)));
    EXPECT_FALSE(turn.IsHeld());
    EXPECT_NE(Kel::Sys::GetLastError(), Kel::Sys::kErrorSuccess);
  }
}

}  // namespace
