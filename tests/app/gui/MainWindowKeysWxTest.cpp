// The main window's own keyboard and menu, with the test as its model: Alt
// with the letter a button underlines presses it, wherever the focus is, in
// each language; a right-click into the page opens the window's menu, not
// the web engine's with the page's history. Keys and clicks come from the
// X server (xdotool, wxUIActionSimulator).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/uiaction.h>
#include <wx/webview.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/LangString.h"
#include "platform/DialogTemplates.h"
#include "platform/DialogView.h"
#include "platform/ThreadLocale.h"
#include "platform/wx/WxDialogView.h"
#include "tests/app/gui/WxTestEnvironment.h"
#include "tests/support/TestSupport.h"

namespace Kel {
namespace {

namespace T = Kel::Test;
using namespace std::chrono_literals;
using Ui::Wx::WxDialogView;

constexpr uint32_t kStringLaunch = 171;
constexpr uint32_t kSysCommandAbout = 0x10;

// What the window tells its model.
struct Recorder final : Ui::IDialogEvents {
  std::vector<int> commands;
  std::vector<uint32_t> sysCommands;
  void OnCommand(int id) override { commands.push_back(id); }
  void OnSysCommand(uint32_t command) override { sysCommands.push_back(command); }
};

void Settle() { T::RunLoopUntil([] { return false; }, 300ms); }

// A click of `button` at `where` in the window's client area.
void ClickAt(wxWindow* window, const wxPoint& where, int button = wxMOUSE_BTN_LEFT) {
  wxUIActionSimulator mouse;
  mouse.MouseMove(window->ClientToScreen(where));
  mouse.MouseClick(button);
}

class MainWindowKeysWxTest : public ::testing::Test {
 protected:
  void TearDown() override { Sys::SetThreadLocale(0); }

  // Shows the main window; `drive` plays the user once it shows.
  void Run(const std::function<void(WxDialogView*)>& drive) {
    view_ = Ui::CreateDialogView(Ui::kIddMain, events_);
    ASSERT_NE(view_, nullptr);
    view_->AddSysCommand(kSysCommandAbout, "About Trailgate...");
    wxTheApp->CallAfter([drive] {
      auto* view = dynamic_cast<WxDialogView*>(Ui::Wx::GetModalTop());
      ASSERT_NE(view, nullptr);
      Settle();
      drive(view);
      view->EndDialog(Ui::kIdOk);
    });
    T::ModalWatchdog watchdog("the main window", [this] { return view_->IsShown(); },
                              [this] { view_->EndDialog(Ui::kIdCancel); }, 120s);
    view_->DoModal();
  }

  Recorder events_;
  std::unique_ptr<Ui::IDialogView> view_;
};

// Alt with Launch's underlined letter, in each language, with the focus
// where the window put it when it was activated, on the grey panel after a
// click there, and in the page after a click into it. Not when Launch is
// disabled, nor with a letter no button underlines.
TEST_F(MainWindowKeysWxTest, AltWithTheUnderlinedLetterPressesLaunch) {
  Run([&](WxDialogView* view) {
    const wxPoint panel(100, 400);
    const wxPoint page = view->FindControl(Ui::kIdcBrowser)->GetPosition() + wxPoint(200, 200);
    for (uint32_t lcid : {0x409u, 0x407u, 0x40Cu, 0x40Au}) {
      Sys::SetThreadLocale(lcid);
      const std::string label = LoadLangString(kStringLaunch);
      ASSERT_EQ(label.rfind('&', 0), 0u) << label;
      view_->SetItemText(Ui::kIdcLaunch, label);
      const std::string key = "alt+" + std::string(1, static_cast<char>(std::tolower(label[1])));
      for (const char* focus : {"activated", "panel", "page"}) {
        SCOPED_TRACE(label + " " + focus);
        if (std::string(focus) == "panel") ClickAt(view, panel);
        if (std::string(focus) == "page") ClickAt(view, page);
        Settle();
        events_.commands.clear();
        T::RunProgram({"xdotool", "key", key});
        EXPECT_TRUE(T::RunLoopUntil([&] { return !events_.commands.empty(); }, 5s));
        EXPECT_EQ(events_.commands, std::vector<int>{Ui::kIdcLaunch});
      }
    }
    Sys::SetThreadLocale(0x409);
    view_->SetItemText(Ui::kIdcLaunch, "&Launch");
    for (const char* key : {"alt+t", "alt+x"}) {
      events_.commands.clear();
      T::RunProgram({"xdotool", "key", key});
      T::RunLoopUntil([] { return false; }, 500ms);
      EXPECT_TRUE(events_.commands.empty()) << key;
    }
    view_->EnableItem(Ui::kIdcLaunch, false);
    events_.commands.clear();
    T::RunProgram({"xdotool", "key", "alt+l"});
    T::RunLoopUntil([] { return false; }, 500ms);
    EXPECT_TRUE(events_.commands.empty()) << "a disabled Launch was pressed";
  });
}

// A right-click into the page opens the window's own menu (About, chosen
// here with the keyboard), and the page stays where it is: the engine's
// menu would offer Back to the page shown before.
TEST_F(MainWindowKeysWxTest, RightClickIntoThePageOpensTheWindowsMenu) {
  T::TempDir site;
  T::WriteFileBytes(site.Path() / "before.html", "<html><title>before</title><body style='background:#802020'>before</body></html>");
  T::WriteFileBytes(site.Path() / "now.html", "<html><title>now</title><body style='background:#204080'>now</body></html>");
  const std::string now = "file://" + site.Str() + "/now.html";
  bool menuOpened = false;
  Run([&](WxDialogView* view) {
    auto* web = dynamic_cast<wxWebView*>(view->FindControl(Ui::kIdcBrowser));
    ASSERT_NE(web, nullptr);
    for (const char* name : {"before", "now"}) {
      view_->Navigate(Ui::kIdcBrowser, "file://" + site.Str() + "/" + name + ".html");
      EXPECT_TRUE(T::RunLoopUntil([&] { return web->GetCurrentTitle() == name && !web->IsBusy(); }));
    }
    ASSERT_TRUE(web->CanGoBack());
    // Once the window's menu is open: its first entry with the keyboard.
    view->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
      e.Skip();
      menuOpened = true;
      wxTheApp->CallAfter([] {
        Settle();
        T::RunProgram({"xdotool", "key", "Down", "Return"});
      });
    });
    ClickAt(view, web->GetPosition() + wxPoint(200, 200), wxMOUSE_BTN_RIGHT);
    if (!T::RunLoopUntil([&] { return menuOpened; }, 3s)) {
      // Whatever menu there is: its first entry.
      T::RunProgram({"xdotool", "key", "Down", "Return"});
    }
    EXPECT_TRUE(T::RunLoopUntil([&] { return !events_.sysCommands.empty(); }, 5s));
    Settle();
    EXPECT_EQ(view_->GetLocation(Ui::kIdcBrowser), now);
  });
  EXPECT_TRUE(menuOpened);
  EXPECT_EQ(events_.sysCommands, std::vector<uint32_t>{kSysCommandAbout});
}

}  // namespace
}  // namespace Kel
