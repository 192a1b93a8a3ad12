// Win32File: open flags, short reads, seek, truncate and delete.
#include "core/Win32File.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/LastError.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

constexpr uint32_t kRead = 1, kWrite = 2;
constexpr uint32_t kShareReadWrite = 2 | 4;

TEST(Win32FileTest, ReadSeekTruncateThroughAMisCasedPath) {
  T::TempDir dir;
  T::WriteFileBytes(dir.Path() / "Corrupt_Files.LST", "first\nsecond\n");
  Win32File file(dir.Str() + "/corrupt_files.lst", kRead | kWrite, 0, 4, 0);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.GetSize(), 13u);
  std::string out;
  EXPECT_TRUE(file.Rewind());
  EXPECT_TRUE(file.Read(out, 6));
  EXPECT_EQ(out, "first\n");
  // More than remains: false, but the bytes that were there are in `out`.
  EXPECT_FALSE(file.Read(out, 10));
  EXPECT_EQ(out, std::string("second\n\0\0\0", 10));
  EXPECT_TRUE(file.Seek(5));
  EXPECT_TRUE(file.Truncate());
  EXPECT_EQ(file.GetSize(), 5u);
  EXPECT_FALSE(file.Seek(-1));
  EXPECT_TRUE(file.Close());
  EXPECT_TRUE(file.Close());  // already closed
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(T::ReadFileBytes(dir.Path() / "Corrupt_Files.LST"), "first");
  EXPECT_EQ(file.GetSize(), 0u);
  EXPECT_FALSE(file.Read(out, 1));
  EXPECT_EQ(Kel::Sys::GetLastError(), Kel::Sys::kErrorInvalidHandle);
}

TEST(Win32FileTest, OpenFlagsAndDelete) {
  T::TempDir dir;
  const std::string path = dir.Str() + "/New.bin";
  Win32File file(path);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.GetPath(), path);
  EXPECT_FALSE(file.Open(kRead, kShareReadWrite, 3, 0));  // open existing: none yet
  EXPECT_EQ(Kel::Sys::GetLastError(), Kel::Sys::kErrorFileNotFound);
  EXPECT_FALSE(file.Open(kRead, kShareReadWrite, 7, 0));  // unknown disposition
  EXPECT_TRUE(file.Open(kRead | kWrite, kShareReadWrite, 1, 0));
  EXPECT_TRUE(file.Open(kRead, kShareReadWrite, 3, 0));  // reopening closes the first

  // No sharing keeps a second no-sharing open out.
  Win32File exclusive(path, kRead | kWrite, 0, 3, 0);
  ASSERT_TRUE(exclusive.IsOpen());
  Win32File second(path, kRead, 0, 3, 0);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(Kel::Sys::GetLastError(), Kel::Sys::kErrorSharingViolation);
  exclusive.Close();

  EXPECT_TRUE(file.Delete());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(file.Delete());
  {
    Win32File scoped(path, kWrite, kShareReadWrite, 2, 0);
    EXPECT_TRUE(scoped.IsOpen());
  }  // the destructor closes it
  EXPECT_TRUE(fs::exists(path));
}

}  // namespace
