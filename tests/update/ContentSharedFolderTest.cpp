// Two processes download the same planet data into one content folder at the
// same time: both finish every file, and the archives they share are sound
// (Python's zipfile, zlib and hashlib and unzip -t read them back).
#include <gtest/gtest.h>

#include <thread>

#include "tests/update/ContentWorld.h"

namespace Kel::Test::ContentTesting {
namespace {

class ContentSharedFolderTest : public ContentWorldTest {
 protected:
  ChildResult Run() {
    ChildOptions options;
    options.workDir = root_.string();
    options.env["KEL_REGISTRY_DIR"] = registry_.Str();
    options.timeoutSeconds = 240;
    return RunScenario({"content_download_run", s0_->Url("/"), "0"}, options);
  }
};

TEST_F(ContentSharedFolderTest, TwoProcessesWritingOneFolderBothFinish) {
  Watchdog watchdog(600);
  // Files of three series, so that each pass of either writer touches three
  // packages.
  RunPython("import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n",
            {WorldScript(), "corpus", root_.string(), serve_.string(), "S1500", "42"});
  fs::create_directories(root_ / "out/public_users_data");
  WriteFileBytes(root_ / "out/public_users_data/corrupt_files.lst", "");
  StartServers();
  ChildResult first;
  ChildResult second;
  std::thread other([&] { second = Run(); });
  first = Run();
  other.join();
  // Each run gives up after about a minute of waiting for its files.
  for (const ChildResult* r : {&first, &second}) {
    EXPECT_TRUE(r->exited && r->exitCode == 0) << r->err;
    EXPECT_EQ(r->out, "finished\n") << r->err;
  }
  EXPECT_EQ(Verify(), "OK");
}

}  // namespace
}  // namespace Kel::Test::ContentTesting
