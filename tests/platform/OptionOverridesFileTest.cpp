// Reading the option overrides file.
#include "platform/OptionOverridesFile.h"

#include <gtest/gtest.h>

#include "platform/LastError.h"
#include "tests/support/TestSupport.h"

namespace Kel::Sys {
namespace {

// Feeds one file that mixes CRLF and LF endings, blank and whitespace-only lines, '#' comments
// (one indented by a tab), padded text and a last line without a newline. The expected list shows
// each kept line trimmed at both ends, blanks and comments dropped, and a '#' or '=' inside a
// value left alone.
TEST(OptionOverridesFileTest, LinesBecomeTheOverrideList) {
  Kel::Test::TempDir dir;
  const std::string path = dir.Str() + "/launcher.cfg";
  Kel::Test::WriteFileBytes(
      path,
      "# local servers\r\n"
      "web.update.url=http://127.0.0.1:8080/update\r\n"
      "\r\n"
      "   system.low_spec_warning_threshold = 3  \n"
      "\t# indented comment\n"
      "trailgate.maintenanceMode\n"
      "download.password=a=b#c\n"
      "   \n"
      "last=no line end");
  // Seeded with "stale" so the test shows the list is replaced, not appended to.
  std::vector<std::string> list{"stale"};
  ASSERT_TRUE(ReadOptionOverridesFile(path, list));
  EXPECT_EQ(list, (std::vector<std::string>{"web.update.url=http://127.0.0.1:8080/update",
                                            "system.low_spec_warning_threshold = 3",
                                            "trailgate.maintenanceMode",
                                            "download.password=a=b#c", "last=no line end"}));
}

TEST(OptionOverridesFileTest, MissingFileIsReported) {
  Kel::Test::TempDir dir;
  std::vector<std::string> list{"stale"};
  EXPECT_FALSE(ReadOptionOverridesFile(dir.Str() + "/absent.cfg", list));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // Even when the file cannot be opened, the list ends up empty rather than keeping its old
  // entries.
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace Kel::Sys
