// The command line: saved by main, or read from the kernel when it was not.
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace Kel::Sys {
namespace {

namespace T = ::Kel::Test;

TEST(CommandLineTest, UnsavedArgumentsComeFromTheKernelUnchanged) {
  // The helper never saves its arguments; blanks, quotes and an empty one survive.
  const T::ChildResult r =
      T::RunScenario({"print_args", "--quiet", "two words", "", "\"q\"", "-x=1"});
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
  const std::string expected = "print_args\n--quiet\ntwo words\n\n\"q\"\n-x=1\n";
  ASSERT_GE(r.out.size(), expected.size());
  EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), expected);
}

TEST(CommandLineTest, SavedArgumentsAreReturnedAsGiven) {
  const char* argv[] = {"/opt/launcher", "-q", "--after-patch", nullptr};
  SetArgs(3, argv);
  EXPECT_EQ(GetArgs(), (std::vector<std::string>{"/opt/launcher", "-q", "--after-patch"}));
  SetArgs(0, nullptr);
  EXPECT_TRUE(GetArgs().empty());
}

}  // namespace
}  // namespace Kel::Sys
