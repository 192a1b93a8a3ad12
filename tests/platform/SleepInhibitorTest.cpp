// The sleep inhibitor against a stand-in systemd-inhibit first on PATH, which
// records its arguments and its stdin and, like the real one running cat,
// waits until that stdin ends.
#include "platform/SleepInhibitor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "tests/support/TestSupport.h"

namespace Kel::Sys {
namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

class SleepInhibitorTest : public ::testing::Test {
 protected:
  // `body` is the stand-in's behaviour after it recorded its call.
  void InstallStandIn(const std::string& body) {
    const fs::path script = bin_.Path() / "systemd-inhibit";
    const std::string d = dir_.Str();
    // Each record is written under another name and renamed, so that a file
    // the test sees already holds its whole text.
    T::WriteFileBytes(script, "#!/bin/sh\n"
                              "d='" + d + "'\n"
                              "printf '%s\\n' \"$@\" > \"$d/.args\"; mv \"$d/.args\" \"$d/args\"\n"
                              "readlink /proc/$$/fd/0 > \"$d/.stdin\"; mv \"$d/.stdin\" \"$d/stdin\"\n"
                              "echo run >> \"$d/runs\"\n"
                              "echo $$ > \"$d/.pid\"; mv \"$d/.pid\" \"$d/pid\"\n" +
                              body + "\n");
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string Recorded(const char* name) const { return T::ReadFileBytes(dir_.Path() / name); }
  bool Exists(const char* name) const { return fs::exists(dir_.Path() / name); }
  // Waits (bounded) for a file the stand-in writes.
  bool WaitFor(const char* name) const {
    for (int i = 0; i < 200 && !Exists(name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return Exists(name);
  }
  static bool InProcTable(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

  T::TempDir bin_;
  T::TempDir dir_;
  T::ScopedEnv path_{"PATH", bin_.Str() + ":/usr/bin:/bin"};
};

TEST_F(SleepInhibitorTest, HoldsOneHelperWithTheArgumentsAndReapsItOnRelease) {
  InstallStandIn("cat > /dev/null; echo ended > '" + dir_.Str() + "/ended'");
  SleepInhibitor inhibitor("kel-launcher", "Downloading updates");
  inhibitor.Acquire();
  const pid_t helper = inhibitor.HelperId();
  ASSERT_GT(helper, 0);
  inhibitor.Acquire();
  EXPECT_EQ(inhibitor.HelperId(), helper);
  ASSERT_TRUE(WaitFor("pid"));
  EXPECT_EQ(Recorded("pid"), std::to_string(helper) + "\n");
  EXPECT_EQ(Recorded("args"),
            "--what=sleep\n--mode=block\n--who=kel-launcher\n--why=Downloading updates\ncat\n");
  EXPECT_EQ(Recorded("stdin").rfind("pipe:", 0), 0u) << Recorded("stdin");
  EXPECT_EQ(Recorded("runs"), "run\n");  // acquired twice, started once
  EXPECT_FALSE(Exists("ended"));

  inhibitor.Release();
  EXPECT_EQ(inhibitor.HelperId(), -1);
  EXPECT_TRUE(Exists("ended"));            // it ended because its stdin did
  EXPECT_FALSE(InProcTable(helper));       // reaped, no zombie left behind
  inhibitor.Release();                     // a second release is harmless

  // Busy again: a new helper.
  inhibitor.Acquire();
  EXPECT_GT(inhibitor.HelperId(), 0);
  EXPECT_NE(inhibitor.HelperId(), helper);
}

TEST_F(SleepInhibitorTest, TheDefaultNameIsThisProgramsOwn) {
  InstallStandIn("cat > /dev/null");
  {
    SleepInhibitor inhibitor;
    inhibitor.SetBlocked(true);
    ASSERT_TRUE(WaitFor("pid"));
  }  // released by the destructor
  const std::string args = Recorded("args");
  EXPECT_NE(args.find("--who=" + T::ReadFileBytes("/proc/self/comm").substr(0, 15)), std::string::npos) << args;
}

TEST_F(SleepInhibitorTest, NoDescriptorOfTheLockReachesOtherChildren) {
  InstallStandIn("cat > /dev/null");
  SleepInhibitor inhibitor("kel-launcher", "busy");
  inhibitor.Acquire();
  ASSERT_TRUE(WaitFor("stdin"));
  std::string pipe = Recorded("stdin");
  while (!pipe.empty() && pipe.back() == '\n') pipe.pop_back();
  ASSERT_EQ(pipe.rfind("pipe:", 0), 0u);
  // popen keeps every descriptor not marked close-on-exec.
  FILE* out = popen("ls -l /proc/self/fd/", "r");
  ASSERT_NE(out, nullptr);
  std::string listing;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), out)) > 0) listing.append(buffer, n);
  pclose(out);
  EXPECT_NE(listing.find("/dev/null"), std::string::npos) << listing;  // the listing is real
  EXPECT_EQ(listing.find(pipe), std::string::npos) << listing;
}

TEST_F(SleepInhibitorTest, MissingOrFailingHelperChangesNothing) {
  {
    // No systemd-inhibit anywhere on PATH.
    T::ScopedEnv path("PATH", bin_.Str());
    SleepInhibitor inhibitor("kel-launcher", "busy");
    inhibitor.Acquire();
    EXPECT_EQ(inhibitor.HelperId(), -1);
    inhibitor.Release();
  }
  // One that gives up at once, as without logind.
  InstallStandIn("echo 'Failed to inhibit: no logind' >&2; exit 1");
  SleepInhibitor inhibitor("kel-launcher", "busy");
  inhibitor.Acquire();
  const pid_t helper = inhibitor.HelperId();
  ASSERT_GT(helper, 0);
  ASSERT_TRUE(WaitForProcessEnd(helper, 10000));
  inhibitor.Acquire();  // still busy: the failed helper is reaped, not retried
  EXPECT_EQ(inhibitor.HelperId(), -1);
  EXPECT_FALSE(InProcTable(helper));
  EXPECT_EQ(Recorded("runs"), "run\n");
  inhibitor.Release();
}

TEST_F(SleepInhibitorTest, AKilledLauncherLetsTheHelperEnd) {
  InstallStandIn("cat > /dev/null; echo ended > '" + dir_.Str() + "/ended'");
  const pid_t holder = StartProcess(T::HelperPath(), {"sleep_inhibitor_hold"});
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(WaitFor("pid"));
  const pid_t helper = std::stoi(Recorded("pid"));
  EXPECT_FALSE(Exists("ended"));
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  uint32_t code = 0;
  ASSERT_EQ(WaitForChild(holder, 10000, &code), ChildWait::Ended);
  EXPECT_TRUE(WaitForProcessEnd(helper, 10000));
  EXPECT_TRUE(WaitFor("ended"));
}

}  // namespace
}  // namespace Kel::Sys
