// Last-error values: thread-local, Windows-numbered, with texts.
#include "platform/LastError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace Kel::Sys {
namespace {

TEST(LastErrorTest, ErrnoMapsToWindowsNumbers) {
  struct Case {
    int err;
    bool creatingNew;
    uint32_t expected;
  };
  // EEXIST maps to 183, or to 80 when creatingNew is set. An errno with no table entry, here
  // EPIPE, comes back as kErrnoBit OR'ed with the errno, which keeps it apart from the mapped
  // numbers.
  const Case cases[] = {
      {0, false, 0},           {ENOENT, false, 2},     {ENOTDIR, false, 3},
      {EACCES, false, 5},      {EPERM, false, 5},      {EISDIR, false, 5},      {ENOMEM, false, 8},
      {EINVAL, false, 87},     {ENOSPC, false, 112},   {EEXIST, false, 183},
      {EEXIST, true, 80},      {ENOTEMPTY, false, 145}, {EMFILE, false, 4},
      {EBADF, false, 6},       {EBUSY, false, 32},     {ENAMETOOLONG, false, 206},
      {EXDEV, false, 17},      {EROFS, false, 19},     {ECANCELED, false, 995},
      {ETIMEDOUT, false, 1460}, {EPIPE, false, kErrnoBit | EPIPE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrnoToWindowsError(c.err, c.creatingNew), c.expected) << "errno " << c.err;
  }
}

TEST(LastErrorTest, IsPerThread) {
  SetLastError(5);
  uint32_t seenInOther = 1;
  // A new thread starts with last error 0 whatever the main thread set, and its own
  // SetLastError(87) must not leak back.
  std::thread([&] {
    seenInOther = GetLastError();
    SetLastError(87);
  }).join();
  EXPECT_EQ(seenInOther, 0u);
  EXPECT_EQ(GetLastError(), 5u);
  // SetLastErrorFromErrno stores the mapped number, so ENOENT becomes 2.
  SetLastErrorFromErrno(ENOENT);
  EXPECT_EQ(GetLastError(), 2u);
  // Resets to 0 so later tests run on this thread do not start with a stale value.
  SetLastError(0);
}

TEST(LastErrorTest, MessagesForOwnAndErrnoCodes) {
  EXPECT_EQ(GetSystemMessage(5), "Access is denied.");
  EXPECT_EQ(GetSystemMessage(kErrnoBit | EPIPE), "Broken pipe");
  // Codes unknown in either range give an empty text instead of failing.
  EXPECT_EQ(GetSystemMessage(123456), "");
  EXPECT_EQ(GetSystemMessage(kErrnoBit | 9999), "");
}

}  // namespace
}  // namespace Kel::Sys
