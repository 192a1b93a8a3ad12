// The custom button and progress bar on screen, judged by colour counts of
// screenshots that ImageMagick takes and counts: corner pixels, hover
// lighting inside the frame but not on its border, the disabled look.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/wx/WxCustomButton.h"
#include "platform/wx/WxCustomProgressbar.h"
#include "tests/app/gui/WxTestEnvironment.h"
#include "tests/support/TestSupport.h"

namespace {

namespace T = Kel::Test;
using Kel::Ui::Wx::WxCustomButton;
using Kel::Ui::Wx::WxCustomProgressbar;

// Pixel count per colour ("#RRGGBB") of the whole screen.
std::map<std::string, long> ScreenColours(const T::TempDir& dir, const std::string& name) {
  const std::string shot = dir.Str() + "/" + name + ".png";
  EXPECT_EQ(T::RunProgram({"import", "-window", "root", shot}).exitCode, 0);
  const auto r = T::RunProgram({"convert", shot, "-format", "%c", "histogram:info:-"});
  std::map<std::string, long> counts;
  for (const std::string& line : T::Split(r.out, '\n')) {
    const size_t colon = line.find(':');
    const size_t hash = line.find('#');
    if (colon == std::string::npos || hash == std::string::npos) continue;
    counts[line.substr(hash, 7)] = std::atol(line.c_str());
  }
  return counts;
}

long Count(const std::map<std::string, long>& counts, const std::string& colour) {
  const auto it = counts.find(colour);
  return it == counts.end() ? 0 : it->second;
}

void Settle() { T::RunLoopUntil([] { return false; }, std::chrono::milliseconds(300)); }

TEST(CustomControlsWxTest, ButtonLightsInsideItsBorderAndBarCornersTakeTheBackground) {
  T::TempDir dir;
  auto* dialog = new wxDialog(nullptr, wxID_ANY, "Custom controls", wxPoint(0, 0), wxSize(400, 300));
  dialog->SetBackgroundColour(wxColour(70, 70, 70));
  auto* button = Kel::Ui::Wx::CreateCustomButton(dialog, 1, "Launch", 196, 199, {20, 20, 200, 40});
  auto* bar = new WxCustomProgressbar(dialog, 1204, {20, 100, 200, 20});
  // The window manager activates the shown dialog, which then focuses its
  // first child: a one-pixel window in the corner takes that focus, so the
  // button starts unfocused.
  auto* sink = new wxWindow(dialog, wxID_ANY, wxPoint(395, 295), wxSize(1, 1));
  dialog->Show();
  // Laid out at another size, the button becomes one frame large.
  EXPECT_TRUE(T::RunLoopUntil([&] { return button->GetSize() == wxSize(180, 56); }));
  sink->SetFocus();
  EXPECT_TRUE(T::RunLoopUntil([&] { return !button->HasFocus(); }));
  Settle();

  const auto normal = ScreenColours(dir, "normal");
  // The bar's track, all but its four corners.
  EXPECT_EQ(Count(normal, "#282828"), 200 * 20 - 4);
  // The normal frame's one-pixel border, and its darkest inner row.
  EXPECT_EQ(Count(normal, "#242424"), 2 * (180 + 56) - 4);
  EXPECT_GE(Count(normal, "#3B3B3B"), 150);

  // Focused: the frame with the light border.
  button->SetFocus();
  EXPECT_TRUE(T::RunLoopUntil([&] { return button->HasFocus(); }));
  Settle();
  const auto focused = ScreenColours(dir, "focused");
  EXPECT_GE(Count(focused, "#969696"), 2 * (180 + 56) - 4);
  EXPECT_GE(Count(focused, "#3F3F3F"), 150);

  wxUIActionSimulator mouse;
  const wxPoint centre = button->GetScreenPosition() + wxPoint(90, 50);
  mouse.MouseMove(centre);
  EXPECT_TRUE(T::RunLoopUntil([&] { return button->IsLit(); }));
  Settle();
  const auto lit = ScreenColours(dir, "lit");
  // Lit inside by 12 per channel; the border stays.
  EXPECT_GE(Count(lit, "#969696"), 2 * (180 + 56) - 4);
  EXPECT_LT(Count(lit, "#A2A2A2"), 100);  // a lit border would be this
  EXPECT_EQ(Count(lit, "#3F3F3F"), 0);
  EXPECT_GE(Count(lit, "#4B4B4B"), 150);  // 0x3F + 12

  mouse.MouseMove(wxPoint(390, 290));
  EXPECT_TRUE(T::RunLoopUntil([&] { return !button->IsLit(); }));
  bar->SetRange(0, 100);
  bar->SetPos(50);
  button->Disable();
  Settle();
  const auto disabled = ScreenColours(dir, "disabled");
  EXPECT_EQ(Count(disabled, "#282828"), 100 * 20 - 2);
  EXPECT_GT(Count(disabled, "#6B6B6B"), 0);   // the disabled text colour
  EXPECT_EQ(Count(disabled, "#E7E7E7"), 0);   // no normal text
  EXPECT_GE(Count(disabled, "#4B4B4B"), 150); // the flat disabled frame

  dialog->Destroy();
  Settle();
}

TEST(CustomControlsWxTest, ClickAndKeysPressTheButton) {
  auto* dialog = new wxDialog(nullptr, wxID_ANY, "Custom controls", wxPoint(0, 0), wxSize(400, 300));
  auto* button = Kel::Ui::Wx::CreateCustomButton(dialog, 1243, "Tools", 198, 201, {20, 20, 180, 56});
  int presses = 0;
  dialog->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
    if (e.GetId() == 1243) ++presses;
  });
  dialog->Show();
  Settle();
  wxUIActionSimulator sim;
  sim.MouseMove(button->GetScreenPosition() + wxPoint(90, 28));
  sim.MouseClick();
  EXPECT_TRUE(T::RunLoopUntil([&] { return presses == 1; }));
  button->SetFocus();
  Settle();
  sim.Char(WXK_SPACE);
  EXPECT_TRUE(T::RunLoopUntil([&] { return presses == 2; }));
  button->Disable();
  sim.MouseClick();
  Settle();
  EXPECT_EQ(presses, 2);
  dialog->Destroy();
  Settle();
}

}  // namespace
