// The real program under the test's X server, against a local web and update
// server: the window is found by its title, its background counted in a
// screenshot, the start page's request read from the server's log, and
// Escape or the close box ends the process with exit code 0.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "tests/net/LocalHttpServer.h"
#include "tests/app/gui/UpToDateInstall.h"
#include "tests/support/TestSupport.h"

namespace Kel::Test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LauncherSmokeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Install());
    fs::create_directories(site_.Path() / "(en)" / "trailgate");
    fs::create_directories(site_.Path() / "upd");
    WriteFileBytes(site_.Path() / "(en)" / "trailgate" / "index.html",
                   "<html><body style='background:#204080'><h1>Start</h1></body></html>");
    // The update server lists exactly what is installed: nothing to do.
    WriteUpToDateInstall(Install(), site_.Path());
    server_ = std::make_unique<LocalHttpServer>(site_.Path());
    const std::string host = "127.0.0.1:" + std::to_string(server_->Port());
    WriteLauncherSettings(Install(), root_.Path() / "registry", host);
  }

  fs::path Install() const { return root_.Path() / "install"; }

  ChildOptions Options() const {
    ChildOptions options;
    options.workDir = Install().string();
    const std::string home = (root_.Path() / "home").string();
    fs::create_directories(home + "/run");
    fs::permissions(home + "/run", fs::perms::owner_all);
    options.env = {{"HOME", home},
                   {"XDG_CONFIG_HOME", home + "/.config"},
                   {"XDG_CACHE_HOME", home + "/.cache"},
                   {"XDG_DATA_HOME", home + "/.local/share"},
                   {"XDG_RUNTIME_DIR", home + "/run"},
                   {"KEL_REGISTRY_DIR", (root_.Path() / "registry").string()},
                   {"KEL_LOCK_DIR", home + "/locks"}};
    options.timeoutSeconds = 90;
    return options;
  }

  int StartPageRequests() const {
    int count = 0;
    for (const auto& request : server_->Requests()) {
      if (request.path.rfind("/(en)/trailgate/?memory=", 0) == 0) ++count;
    }
    return count;
  }

  // Pixels of exactly this colour in a screenshot, counted by ImageMagick.
  long CountColour(const fs::path& shot, const std::string& hex) {
    const ChildResult r = RunProgram({"convert", shot.string(), "-format", "%c", "histogram:info:-"});
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(hex) == std::string::npos) continue;
      return std::stol(line.substr(0, line.find(':')));
    }
    return 0;
  }

  TempDir root_;
  TempDir site_;
  std::unique_ptr<LocalHttpServer> server_;
};

// Each way a player closes the window, on a fresh run whose start page is
// loaded and painted: Escape with the focus where the window manager put it,
// and the close box.
TEST_F(LauncherSmokeTest, WindowShowsTheStartPageAndEachCloseEndsTheProgram) {
  const std::string title = "^Quorvane Vuzizura - Trailgate$";
  const struct {
    const char* name;
    std::vector<std::string> command;
  } closings[] = {
      {"Escape", {"xdotool", "key", "Escape"}},
      {"close box", {"sh", "-c", "python3 \"$0\" \"$(xdotool search --name \"$1\" | head -n 1)\"",
                     SourceDir() + "/tools/x11/close_window.py", title}},
  };
  for (const auto& closing : closings) {
    SCOPED_TRACE(closing.name);
    const int requestsBefore = StartPageRequests();
    auto launcher =
        std::async(std::launch::async, [this] { return RunProgram({LauncherPath(), "--quiet"}, Options()); });
    const ChildResult found = RunProgram({"timeout", "60", "xdotool", "search", "--sync", "--name", title}, Options());
    ASSERT_EQ(found.exitCode, 0) << found.err;
    for (int i = 0; i < 600 && StartPageRequests() == requestsBefore; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_GT(StartPageRequests(), requestsBefore);

    // The dark background: wait for pixels, not for the load event.
    const fs::path shot = root_.Path() / "shot.png";
    long background = 0;
    for (int i = 0; i < 50 && background < 50000; ++i) {
      RunProgram({"import", "-window", "root", shot.string()}, Options());
      background = CountColour(shot, "#464646");
      if (background < 50000) std::this_thread::sleep_for(200ms);
    }
    EXPECT_GE(background, 50000);

    const ChildResult close = RunProgram(closing.command, Options());
    EXPECT_EQ(close.exitCode, 0) << close.err;
    ASSERT_EQ(launcher.wait_for(60s), std::future_status::ready);
    const ChildResult r = launcher.get();
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
}

}  // namespace
}  // namespace Kel::Test
