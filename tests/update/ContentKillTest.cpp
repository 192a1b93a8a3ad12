// A planet-data download killed (SIGKILL) at seeded moments, several times in
// a row: no archive ever shows wrong bytes under a described name, and the
// next start repairs what the kill left and completes the set.
#include <gtest/gtest.h>

#include <random>

#include "tests/update/ContentWorld.h"

namespace Kel::Test::ContentTesting {
namespace {

class ContentKillTest : public ContentWorldTest {
 protected:
  std::string Check() {
    const std::string out = RunPython(
        "import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n",
        {WorldScript(), "check", root_.string()});
    return out.substr(0, out.find_last_not_of('\n') + 1);
  }
  ChildResult Run(int killAfterMs) {
    ChildOptions options;
    options.workDir = root_.string();
    options.env["KEL_REGISTRY_DIR"] = registry_.Str();
    options.timeoutSeconds = 180;
    return RunScenario({"content_download_run", s0_->Url("/"), std::to_string(killAfterMs)}, options);
  }
};

TEST_F(ContentKillTest, KilledRunsLoseNothingCommittedAndTheNextStartCompletes) {
  Watchdog watchdog(900);
  MakeWorld(37, 160);
  StartServers();
  // Slow answers spread the run over the moments the kills fall on.
  WriteFileBytes(rules1_, "/dynamic_content/* drip:512:4\n");
  std::mt19937 random(37);
  int killed = 0;
  for (int round = 0; round < 5; ++round) {
    const int delay = 150 + static_cast<int>(random() % 1500);
    const ChildResult r = Run(delay);
    if (r.signaled) {
      EXPECT_EQ(r.signal, SIGKILL);
      ++killed;
    } else {
      EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
    }
    EXPECT_EQ(Check(), "OK") << "round " << round << " killed after " << delay << " ms";
  }
  EXPECT_GT(killed, 0);
  std::printf("killed %d of 5 runs\n", killed);
  WriteFileBytes(rules1_, "");
  const ChildResult last = Run(0);
  ASSERT_TRUE(last.exited && last.exitCode == 0) << last.out << last.err;
  EXPECT_TRUE(last.out == "finished\n" || last.out == "nothing\n") << last.out;
  EXPECT_EQ(Verify(), "OK");
  // A further start finds nothing to do.
  const ChildResult again = Run(0);
  EXPECT_EQ(again.out, "nothing\n") << again.err;
}

}  // namespace
}  // namespace Kel::Test::ContentTesting
