// The real program on X servers of three sizes, each with a window manager of
// its own (support/run_gui.sh with KEL_GUI_SCREEN), against a local web
// server. tests/app/gui/launcher_screen.py reports what xwininfo, xprop and
// xdotool see: the window's place and size with its frame, its icon compared
// pixel by pixel with the program's picture, the about box opened by F1 (also
// from inside the page), and the exit code; screenshots stay in the
// test's folder while it runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "tests/net/LocalHttpServer.h"
#include "tests/app/gui/UpToDateInstall.h"
#include "tests/support/TestSupport.h"

namespace Kel::Test {
namespace {

namespace fs = std::filesystem;

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

std::map<std::string, std::string> Facts(const std::string& out) {
  std::map<std::string, std::string> facts;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return facts;
}

std::vector<int> Numbers(const std::string& text) {
  std::vector<int> numbers;
  std::string item;
  std::istringstream in(text);
  while (std::getline(in, item, text.find('x') != std::string::npos ? 'x' : ',')) numbers.push_back(std::stoi(item));
  return numbers;
}

class MainWindowScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(Install());
    fs::create_directories(site_.Path() / "(en)" / "trailgate" / "terms-of-use");
    fs::create_directories(site_.Path() / "upd");
    // A drop-down list at the top left, a block with a tooltip below it.
    WriteFileBytes(site_.Path() / "(en)" / "trailgate" / "index.html",
                   "<html><body style='background:#204080;margin:0;overflow:hidden'>"
                   "<select><option>One</option><option>Two</option><option>Three</option><option>Four</option>"
                   "</select><div title='The start page of the launcher' style='margin-top:80px;height:180px'>"
                   "</div></body></html>");
    WriteFileBytes(site_.Path() / "(en)" / "trailgate" / "terms-of-use" / "index.xml",
                   "<html><body><p>Terms</p></body></html>");
    // The update server lists exactly what is installed: nothing to do.
    WriteUpToDateInstall(Install(), site_.Path());
    server_ = std::make_unique<LocalHttpServer>(site_.Path());
    const std::string host = "127.0.0.1:" + std::to_string(server_->Port());
    WriteLauncherSettings(Install(), root_.Path() / "registry", host);
  }

  fs::path Install() const { return root_.Path() / "install"; }

  // The launcher in `mode` (see launcher_screen.py) on a screen of `size`;
  // `serverOptions` go to the X server.
  std::map<std::string, std::string> Session(const std::string& mode, const std::string& size,
                                             const std::string& serverOptions = "", bool windowManager = true) {
    const fs::path out = root_.Path() / (mode + "-" + size + (windowManager ? "" : "-nowm"));
    fs::create_directories(out);
    ChildOptions options;
    options.env = {{"KEL_GUI_SCREEN", size + "x24" + serverOptions},
                   {"KEL_REGISTRY_DIR", (root_.Path() / "registry").string()},
                   {"KEL_LOCK_DIR", (root_.Path() / "locks").string()},
                   {"KEL_GUI_NO_WM", windowManager ? "" : "1"}};
    options.timeoutSeconds = 150;
    const ChildResult r =
        RunProgram({SourceDir() + "/tests/support/run_gui.sh", "python3", SourceDir() + "/tests/app/gui/launcher_screen.py",
                    mode, LauncherPath(), Install().string(), out.string(), SourceDir()},
                   options);
    EXPECT_TRUE(r.exited) << r.err;
    auto facts = Facts(r.out); 
    EXPECT_EQ(facts["window"], "1") << r.out << r.err;
    EXPECT_EQ(facts["exit"], "0") << r.out << ReadFileBytes(out / (mode + "-launcher.log"));
    return facts;
  }

  TempDir root_;
  TempDir site_;
  std::unique_ptr<LocalHttpServer> server_;
};

// On a large screen the window keeps its size; on a small one it is 230 x 228
// smaller, lies wholly on the screen and is centred, frame included (at the
// top edge on a screen exactly 480 high). The page shows in every size.
TEST_F(MainWindowScreenTest, SmallScreensGetASmallerCentredWindow) {
  auto large = Session("main", "1280x800");
  const std::vector<int> largeClient = Numbers(large["client"]);
  ASSERT_EQ(largeClient.size(), 4u);
  for (const char* size : {"800x600", "640x480"}) {
    SCOPED_TRACE(size);
    auto facts = Session("main", size);
    const std::vector<int> screen = Numbers(facts["screen"]);
    const std::vector<int> client = Numbers(facts["client"]);
    const std::vector<int> frame = Numbers(facts["frame"]);  // left, right, top, bottom
    ASSERT_EQ(screen.size(), 2u);
    ASSERT_EQ(client.size(), 4u);
    ASSERT_EQ(frame.size(), 4u);
    EXPECT_EQ(client[2], largeClient[2] - 230);
    EXPECT_EQ(client[3], largeClient[3] - 228);
    const Box outer{client[0] - frame[0], client[1] - frame[2], client[2] + frame[0] + frame[1],
                    client[3] + frame[2] + frame[3]};
    EXPECT_GE(outer.x, 0);
    EXPECT_GE(outer.y, 0);
    EXPECT_LE(outer.x + outer.width, screen[0]);
    EXPECT_LE(outer.y + outer.height, screen[1]);
    EXPECT_EQ(outer.x, (screen[0] - outer.width) / 2);
    EXPECT_EQ(outer.y, screen[1] == 480 ? 0 : (screen[1] - outer.height) / 2);
    EXPECT_GE(std::atol(facts["page_pixels"].c_str()), 10000);
  }
}

// F1 opens the about box, with the focus where the window manager put it and
// after a click into the page.
TEST_F(MainWindowScreenTest, F1OpensTheAboutBoxAlsoFromThePage) {
  auto facts = Session("main", "1024x768");
  EXPECT_EQ(facts["about_by_f1"], "1");
  EXPECT_EQ(facts["about_by_f1_closed"], "1");
  EXPECT_EQ(facts["about_by_f1_in_page"], "1");
  EXPECT_EQ(facts["about_by_f1_in_page_closed"], "1");
}

// Whatever covered the page (the Tools sheet, the right-click menu, the
// about box, the page's drop-down list and tooltip) leaves it as it was once
// it goes: its colour is counted in a screenshot before and after each
// (positions are not compared). The X server keeps no copy of covered
// windows (-bs), as a desktop's server without a compositor: what was
// covered must be painted again.
TEST_F(MainWindowScreenTest, PageIsRepaintedWhereSomethingCoveredIt) {
  for (const char* size : {"1024x768", "800x600"}) {
    SCOPED_TRACE(size);
    auto facts = Session("repaint", size, " -bs");
    const long before = std::atol(facts["page_pixels"].c_str());
    EXPECT_GE(before, 10000);
    EXPECT_EQ(facts["tools_shown"], "1");
    EXPECT_EQ(facts["about_shown"], "1");
    for (const char* cover : {"tools", "menu", "about", "list", "tooltip"}) {
      SCOPED_TRACE(cover);
      EXPECT_LT(std::atol(facts[std::string(cover) + "_covered_pixels"].c_str()), before - 1000);
      // The page's overlay scroll bar may come and go: a few hundred pixels.
      EXPECT_NEAR(std::atol(facts[std::string(cover) + "_page_pixels"].c_str()), before, 1000);
    }
  }
}

// At first start on a small screen every window on the way lies wholly on
// the screen, frame included, and its buttons can be clicked: the language
// dialog, the terms window (whose page gives up room for its buttons), the
// about box and the Tools sheet with its three pages; the first three are
// centred. Without a window manager, which would cut a large window down, the
// program must place and size them itself. On a large screen the terms
// window keeps its size.
TEST_F(MainWindowScreenTest, FirstStartWindowsFitSmallScreens) {
  const struct {
    const char* size;
    bool windowManager;
  } screens[] = {{"1024x768", true}, {"800x600", true}, {"640x480", true}, {"800x600", false}, {"640x480", false}};
  std::vector<int> largeTerms;
  for (const auto& s : screens) {
    SCOPED_TRACE(std::string(s.size) + (s.windowManager ? "" : " without a window manager"));
    // No language chosen yet: the language dialog comes first.
    WriteFileBytes(root_.Path() / "registry" / "user.ini", "; kel-registry 1\n");
    auto facts = Session("dialogs", s.size, "", s.windowManager);
    EXPECT_EQ(facts["main_shown"], "1");
    const std::vector<int> screen = Numbers(s.size);
    std::vector<std::string> windows = {"language", "terms"};
    if (s.windowManager) windows.insert(windows.end(), {"about", "tools-options", "tools-folders", "tools-planets"});
    for (const std::string& window : windows) {
      SCOPED_TRACE(window);
      const std::vector<int> outer = Numbers(facts[window + "_outer"]);
      ASSERT_EQ(outer.size(), 4u);
      EXPECT_GE(outer[0], 0);
      EXPECT_GE(outer[1], 0);
      EXPECT_LE(outer[0] + outer[2], screen[0]);
      EXPECT_LE(outer[1] + outer[3], screen[1]);
      if (facts.count(window + "_closed") != 0) {
        EXPECT_EQ(facts[window + "_closed"], "1");
      }
      if (window == "terms" && std::string(s.size) == "1024x768") largeTerms = outer;
      // The program's own dialogs are centred on a small screen, as the
      // main window.
      if (std::string(s.size) != "1024x768" && window.rfind("tools", 0) != 0) {
        EXPECT_NEAR(outer[0], (screen[0] - outer[2]) / 2, 1);
        EXPECT_NEAR(outer[1], (screen[1] - outer[3]) / 2, 1);
      }
    }
  }
  // On a large screen the terms page keeps its 760 x 500.
  ASSERT_EQ(largeTerms.size(), 4u);
  EXPECT_GE(largeTerms[2], 760);
  EXPECT_GE(largeTerms[3], 558);
}

// The main and the terms windows show the program's own icon in each size
// it is made in.
TEST_F(MainWindowScreenTest, MainAndTermsWindowsShowTheProgramsIcon) {
  for (const char* mode : {"main", "terms"}) {
    SCOPED_TRACE(mode);
    auto facts = Session(mode, "1024x768");
    EXPECT_EQ(facts["icon_sizes"], "16x16,32x32,48x48");
    EXPECT_EQ(facts["icon_is_the_programs"], "1");
  }
}

}  // namespace
}  // namespace Kel::Test
