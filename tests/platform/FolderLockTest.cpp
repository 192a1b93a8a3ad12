// Folder locks, checked against util-linux flock(1) holding and probing the
// same folders from processes of their own.
#include "platform/FolderLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/LastError.h"
#include "platform/Process.h"
#include "tests/support/TestSupport.h"

namespace Kel::Sys {
namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

// flock(1)'s verdict: can it take the lock at once (exclusive or shared)?
bool Free(const fs::path& folder, bool exclusive) {
  // flock -n gives up at once instead of waiting, so a nonzero exit means the folder is held in a
  // conflicting mode. The -s flag asks for a shared lock instead of an exclusive one, and "true"
  // is the command flock runs while holding it. For example, while this process holds the folder
  // shared, Free(folder, true) is false and Free(folder, false) is true.
  std::vector<std::string> argv{"flock", "-n"};
  if (!exclusive) argv.push_back("-s");
  argv.insert(argv.end(), {folder.string(), "true"});
  return T::RunProgram(argv).exitCode == 0;
}

// An exclusive holder keeps flock out in both modes, while a shared holder only keeps out
// exclusive requests; freeForShared records which of these applies.
TEST(FolderLockTest, ExclusiveAndSharedAsFlockSeesThem) {
  T::TempDir dir;
  struct Case {
    bool exclusive;
    bool freeForShared;
  } cases[] = {{true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exclusive ? "exclusive" : "shared");
    FolderLock lock;
    ASSERT_TRUE(lock.Lock(dir.Str(), c.exclusive, 0));
    EXPECT_TRUE(lock.IsHeld());
    EXPECT_FALSE(Free(dir.Path(), true));
    EXPECT_EQ(Free(dir.Path(), false), c.freeForShared);
    // A second holder in this process meets the first like any other.
    FolderLock second;
    // With a zero wait, a conflicting Lock returns false at once and leaves kErrorSharingViolation
    // as the last error, even though the first holder lives in this same process.
    EXPECT_EQ(second.Lock(dir.Str(), true, 0), false);
    EXPECT_EQ(GetLastError(), kErrorSharingViolation);
    // A shared request from the second object succeeds only beside a shared holder, exactly as
    // flock's shared probe did.
    EXPECT_EQ(second.Lock(dir.Str(), false, 0), c.freeForShared);
    second.Release();
    lock.Release();
    EXPECT_FALSE(lock.IsHeld());
    // After both releases flock can take the folder exclusively, so Release really drops the lock
    // and the next case starts on a free folder.
    EXPECT_TRUE(Free(dir.Path(), true));
  }
}

TEST(FolderLockTest, WaitsForAHolderAndNoticesAFolderRemovedMeanwhile) {
  T::TempDir dir;
  struct Case {
    const char* label;
    const char* command;  // run by flock(1) while it holds the folder
    bool taken;
    uint32_t error;
  } cases[] = {
      {"holder lets go", "sleep 0.3", true, kErrorSuccess},
      {"holder removes the folder", "sleep 0.3; rmdir \"$F\"", false, kErrorFileNotFound},
      {"holder puts another folder in its place", "sleep 0.3; rmdir \"$F\"; mkdir \"$F\"", false,
       kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path folder = dir.Path() / "held";
    fs::create_directories(folder);
    // Exports F so the shell command that flock runs with -c can name the held folder as "$F".
    T::ScopedEnv env("F", folder.string());
    const pid_t holder = StartProcess(FindProgram("flock"), {folder.string(), "-c", c.command});
    ASSERT_GT(holder, 0);
    // Polls up to 500 times at 5 ms, about 2.5 s, until the child flock really holds the folder,
    // so the Lock below has to wait instead of getting in first.
    for (int i = 0; i < 500 && Free(folder, true); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    FolderLock lock;
    // In the two removal cases Lock fails with kErrorFileNotFound even when a new folder of the
    // same name is back in place, so a wait ends in failure when the folder it started on is gone.
    EXPECT_EQ(lock.Lock(folder.string(), true, 20000), c.taken);
    EXPECT_EQ(GetLastError(), c.error);
    // Starts at 1 so that a WaitForChild that never writes the code fails the zero check below.
    uint32_t code = 1;
    EXPECT_EQ(WaitForChild(holder, 20000, &code), ChildWait::Ended);
    EXPECT_EQ(code, 0u);
    lock.Release();
    // Removes whatever is at the path, whether the old folder, a replacement or nothing, so the
    // next case creates a fresh one.
    fs::remove_all(folder);
  }
}

TEST(FolderLockTest, OnlyRealFoldersAreLocked) {
  T::TempDir dir;
  fs::create_directories(dir.Path() / "real");
  fs::create_directory_symlink(dir.Path() / "real", dir.Path() / "link");
  T::WriteFileBytes(dir.Path() / "file", "x");
  for (const char* name : {"link", "file", "missing"}) {
    SCOPED_TRACE(name);
    FolderLock lock;
    // A symlink to a folder, a regular file and a missing path all fail and leave a nonzero last
    // error.
    EXPECT_FALSE(lock.Lock((dir.Path() / name).string(), true, 0));
    EXPECT_NE(GetLastError(), kErrorSuccess);
    EXPECT_FALSE(lock.IsHeld());
  }
  // The failed attempt on "link" must not have locked its target, so the real folder stays free.
  EXPECT_TRUE(Free(dir.Path() / "real", true));
}

}  // namespace
}  // namespace Kel::Sys
