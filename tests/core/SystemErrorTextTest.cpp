// System error texts at the edges of the code ranges, with the C library's
// own texts (seen through Python) as witness for codes carried from errno.
#include "core/SystemErrorText.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "tests/support/TestSupport.h"

namespace {

namespace T = ::Kel::Test;

TEST(SystemErrorTextTest, InternetCodesUpTo12174HaveTextsAndNothingBeyond) {
  const std::string cannotConnect = GetSystemErrorText(12029, 0x400);
  EXPECT_EQ(cannotConnect,
            "A connection with the server could not be established (error code 12029)");
  EXPECT_EQ(GetSystemErrorText(12175, 0x400), "(error code 12175)");
  EXPECT_EQ(GetSystemErrorText(0xFFFFFFFF, 0x400), "(error code 4294967295)");
}

TEST(SystemErrorTextTest, CodesCarriedFromErrnoUseTheCLibrarysText) {
  for (int err : {ELOOP, EPIPE, ECONNREFUSED}) {
    SCOPED_TRACE(err);
    const uint32_t code = Kel::Sys::ErrnoToWindowsError(err);
    ASSERT_EQ(code, Kel::Sys::kErrnoBit | static_cast<uint32_t>(err));
    const std::string python =
        T::RunPython("import os,sys\nprint(os.strerror(int(sys.argv[1])), end='')\n",
                     {std::to_string(err)});
    EXPECT_EQ(GetSystemErrorText(code, 0x400),
              python + " (error code " + std::to_string(code) + ")");
  }
}

}  // namespace
