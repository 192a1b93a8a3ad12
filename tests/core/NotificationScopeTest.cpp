// Notification files for an outside monitor.
#include "core/NotificationScope.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;
using Kel::CrashHandler::NotificationScope;

// Each test points the notification folder at a fresh temporary directory and clears it in
// TearDown, so no test inherits another's folder. Files land in the "notifications" subfolder that
// SetUp creates.
class NotificationScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.Path() / "notifications");
    Kel::CrashHandler::SetNotificationFolder(dir_.Str() + "/");
  }
  void TearDown() override { Kel::CrashHandler::SetNotificationFolder(""); }

  size_t FileCount() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_.Path() / "notifications"),
                                             fs::directory_iterator()));
  }

  T::TempDir dir_;
};

// Type numbers map to words: the files for 0 (SHUTDOWN) and 1 (CRASH) are deleted when the scope
// ends, 2 and 3 stay, and an unknown number is named UNKNOWN and also stays.
TEST_F(NotificationScopeTest, FilesAreNamedByProcessTimeAndType) {
  struct Row {
    uint32_t type;
    const char* word;
    bool stays;
  } rows[] = {{0, "SHUTDOWN", false},
              {1, "CRASH", false},
              {2, "MONITOR_DISABLE", true},
              {3, "MONITOR_ENABLE", true},
              {9, "UNKNOWN", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    std::string path;
    {
      NotificationScope scope(row.type);
      path = scope.GetPath();
      const std::string name = fs::path(path).filename().string();
      std::smatch m;
      ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(notification\.(\d+)\.(\d+)\.([A-Z_]+)\.an)")))
          << name;
      EXPECT_EQ(m[1].str(), std::to_string(getpid()));
      const long long seconds = std::stoll(m[2].str());
      // The seconds field must be within 5 s of the current time, which leaves room for the clock
      // moving during the test.
      EXPECT_LE(std::llabs(seconds - static_cast<long long>(time(nullptr))), 5);
      EXPECT_EQ(m[3].str(), row.word);
      const std::string content = T::ReadFileBytes(path);
      // The file body is a single "Time : " line with date and time, ended by CRLF.
      EXPECT_TRUE(std::regex_match(content, std::regex(R"(Time : \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\r\n)")))
          << content;
    }
    EXPECT_EQ(fs::exists(path), row.stays);
    // Files that stay are removed here so they do not pile up in the temporary folder.
    if (row.stays) fs::remove(path);
  }
}

// With the folder cleared, the scope creates nothing and reports an empty path.
TEST_F(NotificationScopeTest, NoFolderNoFile) {
  Kel::CrashHandler::SetNotificationFolder("");
  NotificationScope scope(Kel::CrashHandler::kNotifyMonitorDisable);
  EXPECT_STREQ(scope.GetPath(), "");
  EXPECT_EQ(FileCount(), 0u);
}

}  // namespace
