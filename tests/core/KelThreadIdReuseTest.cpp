// Thread ids come back quickly on Linux: an object that outlives its thread
// must not take a newer thread's entry out of the thread map.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

TEST(KelThreadIdReuseTest, DestroyingAnOldObjectKeepsTheNewThreadWithItsId) {
  const char* helper = std::getenv("KEL_TEST_HELPER");
  ASSERT_NE(helper, nullptr);
  // A user and pid namespace of our own lets the test choose the next id.
  Kel::Test::ChildResult probe = Kel::Test::RunProgram({"unshare", "-Urpf", "true"});
  if (!probe.exited || probe.exitCode != 0) {
    GTEST_SKIP() << "no user and pid namespaces here: " << probe.err;
  }
  Kel::Test::ChildResult r =
      Kel::Test::RunProgram({"unshare", "-Urpf", helper, "thread_id_reuse"});
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "new registered\nnew kept\n");
}

}  // namespace
