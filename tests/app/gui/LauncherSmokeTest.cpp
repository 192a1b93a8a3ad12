// The real program under the test's X server, against a local web and update
// server: the window is found by its title, its background counted in a
// screenshot, the start page's request read from the server's log, and a
// close (Escape, else the close box) ends the process with exit code 0.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <sstream>
#include <thread>

#include "tests/net/LocalHttpServer.h"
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
    WriteFileBytes(Install() / "version.txt", "2.0.0.0\r\n");
    // The update server lists exactly what is installed: nothing to do.
    RunPython(R"(
import hashlib, sys
data = open(sys.argv[1], 'rb').read()
sha = hashlib.sha1(data).hexdigest()
open(sys.argv[2], 'w').write('<files version="2.0.0.0" client_crc="0" client_crc64="0">'
    '<file path="version.txt" sha1="%s" sha1_zip="%s" size="%d" size_zip="1"/></files>' % (sha, sha, len(data)))
)",
              {(Install() / "version.txt").string(), (site_.Path() / "upd" / "client_files.xml").string()});
    server_ = std::make_unique<LocalHttpServer>(site_.Path());
    const std::string host = "127.0.0.1:" + std::to_string(server_->Port());
    WriteFileBytes(Install() / "launcher.cfg", "web.site.host=" + host + "\nweb.update.url=http://" + host +
                                                   "/upd\nweb.probe.url=http://" + host + "/\n");
    fs::create_directories(root_.Path() / "registry");
    WriteFileBytes(root_.Path() / "registry" / "user.ini",
                   "; kel-registry 1\n[SOFTWARE\\Tallisk\\Quorvane Vuzizura\\Language]\nLanguage=dword:1\n");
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

  bool StartPageRequested() const {
    for (const auto& request : server_->Requests()) {
      if (request.path.rfind("/(en)/trailgate/?memory=", 0) == 0) return true;
    }
    return false;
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

TEST_F(LauncherSmokeTest, WindowShowsTheStartPageAndCloseEndsTheProgram) {
  auto launcher = std::async(std::launch::async, [this] { return RunProgram({LauncherPath(), "--quiet"}, Options()); });
  const ChildResult found = RunProgram(
      {"timeout", "60", "xdotool", "search", "--sync", "--name", "^Quorvane Vuzizura - Trailgate$"}, Options());
  ASSERT_EQ(found.exitCode, 0) << found.err;
  for (int i = 0; i < 600 && !StartPageRequested(); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(StartPageRequested());

  // The dark background: wait for pixels, not for the load event.
  const fs::path shot = root_.Path() / "shot.png";
  long background = 0;
  for (int i = 0; i < 50 && background < 50000; ++i) {
    RunProgram({"import", "-window", "root", shot.string()}, Options());
    background = CountColour(shot, "#464646");
    if (background < 50000) std::this_thread::sleep_for(200ms);
  }
  EXPECT_GE(background, 50000);

  // Escape as a user presses it. Under Xvfb without a window manager a
  // loaded page may keep the key from the window; the close box, which takes
  // the same road in the dialog, then ends it.
  RunProgram({"xdotool", "key", "Escape"}, Options());
  if (launcher.wait_for(5s) != std::future_status::ready) {
    const ChildResult ids = RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^Quorvane Vuzizura - Trailgate$"});
    ASSERT_FALSE(ids.out.empty());
    RunProgram({"python3", SourceDir() + "/tools/x11/close_window.py", Split(ids.out, '\n').at(0)});
  }
  ASSERT_EQ(launcher.wait_for(60s), std::future_status::ready);
  const ChildResult r = launcher.get();
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace
}  // namespace Kel::Test
