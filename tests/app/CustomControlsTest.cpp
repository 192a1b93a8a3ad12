// The custom button's frames, icon and text places and hover lighting, the
// progress bar's corners and marquee, and the folder picker's rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/BrowseForFolder.h"
#include "platform/CustomButton.h"
#include "platform/CustomProgressbar.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = Kel::Test;

// The main dialog's buttons.
CustomButton LaunchButton() { return CustomButton(0xE7E7E7, 0x6B6B6B, 188, 196, 199, 26, 1, 0); }

// SelectState picks one state by precedence: disabled gives 3 whatever else is set, then selected
// gives 2 even when focused, then focused gives 1, and none of them gives 0.
TEST(CustomButtonTest, StateFollowsDisabledThenPressedThenFocused) {
  const struct {
    bool disabled, selected, focused;
    int state;
  } cases[] = {{false, false, false, 0}, {false, false, true, 1}, {false, true, false, 2},
               {false, true, true, 2},   {true, false, false, 3}, {true, true, true, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(CustomButton::SelectState(c.disabled, c.selected, c.focused), c.state)
        << c.disabled << c.selected << c.focused;
  }
}

// SetBitmapSize splits the strip into four equal frames side by side, so a 400 by 60 strip gives
// 100 by 60 frames; PlanDraw at a width other than the frame width asks for a resize and leaves
// the state untouched.
TEST(CustomButtonTest, FramesComeFromAStripOfFour) {
  CustomButton button = LaunchButton();
  EXPECT_EQ(button.GetState(), CustomButton::kStateNone);
  button.SetBitmapSize(400, 60);
  EXPECT_EQ(button.GetFrameWidth(), 100);
  EXPECT_EQ(button.GetFrameHeight(), 60);
  // Laid out at another size: it must resize first and draws nothing.
  const auto resize = button.PlanDraw(120, 60, false, false, false);
  EXPECT_TRUE(resize.resize);
  EXPECT_EQ(button.GetState(), CustomButton::kStateNone);

  const struct {
    bool disabled, selected, focused;
    int sourceX, origin, icon, iconX, iconY, textTop;
    uint32_t colour;
  } cases[] = {
      // icon x = -16 + 0 + 100 / 2; y = top + 1; text top = top + 26
      {false, false, false, 0, 0, 0, 34, 1, 26, 0xE7E7E7},
      {false, false, true, 100, 0, 0, 34, 1, 26, 0xE7E7E7},
      {false, true, false, 200, 1, 0, 35, 2, 27, 0xE7E7E7},  // pressed: one pixel right and down
      {true, false, false, 300, 0, 1, 34, 1, 26, 0x6B6B6B},
  };
  // The frame's source x is the state times the frame width (disabled: 3 × 100 = 300); only the
  // pressed state moves origin, icon and text by one pixel, and only the disabled state takes icon
  // 1 and the second colour given to the constructor.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sourceX);
    const auto plan = button.PlanDraw(100, 60, c.disabled, c.selected, c.focused);
    EXPECT_FALSE(plan.resize);
    EXPECT_EQ(plan.sourceX, c.sourceX);
    EXPECT_EQ(plan.originX, c.origin);
    EXPECT_EQ(plan.originY, c.origin);
    EXPECT_EQ(plan.iconIndex, c.icon);
    EXPECT_EQ(plan.iconX, c.iconX);
    EXPECT_EQ(plan.iconY, c.iconY);
    EXPECT_EQ(plan.textTop, c.textTop);
    EXPECT_EQ(plan.textColour, c.colour);
    EXPECT_EQ(plan.lighting, 0);
    // PlanDraw stores the state it drew, and later hover calls read that stored state.
    EXPECT_EQ(button.GetState(), CustomButton::SelectState(c.disabled, c.selected, c.focused));
  }
  // Icon indices 0 and 1 map to the constructor's fourth and fifth arguments.
  EXPECT_EQ(button.GetIconId(0), 196);
  EXPECT_EQ(button.GetIconId(1), 199);
}

// LightsOnHover looks at the state stored by the last PlanDraw and at the held left button: only
// states 0 and 1 light up, and neither does while the button is held.
TEST(CustomButtonTest, HoverLightsOnlyNormalAndFocusedButtons) {
  CustomButton button = LaunchButton();
  button.SetBitmapSize(400, 60);
  const struct {
    bool disabled, selected, focused, leftDown;
    bool lights;
  } cases[] = {{false, false, false, false, true}, {false, false, true, false, true},
               {false, false, false, true, false}, {false, true, false, false, false},
               {true, false, false, false, false}};
  for (const auto& c : cases) {
    button.PlanDraw(100, 60, c.disabled, c.selected, c.focused);
    EXPECT_EQ(button.LightsOnHover(c.leftDown), c.lights);
  }
  // After a focused draw, hovering adds lighting 12 but keeps the focused frame at source x 100;
  // leaving the button drops the lighting to 0.
  button.PlanDraw(100, 60, false, false, true);
  EXPECT_EQ(button.PlanHover(true).lighting, 12);
  EXPECT_EQ(button.PlanHover(true).sourceX, 100);
  EXPECT_EQ(button.PlanHover(false).lighting, 0);
}

// LightPixel adds the lighting to each 8-bit channel on its own and clamps it at 0xFF: 0x46 + 12 =
// 0x52, while 0xF4 + 12 = 0x100 becomes 0xFF rather than spilling into the next channel.
TEST(CustomButtonTest, LightingSaturatesEachChannel) {
  const struct {
    uint32_t in;
    int lighting;
    uint32_t out;
  } cases[] = {
      {0x464646, 12, 0x525252}, {0x000000, 12, 0x0C0C0C}, {0xF3F3F3, 12, 0xFFFFFF},
      {0xF4F4F4, 12, 0xFFFFFF},  // no carry into the next channel
      {0x00FF00, 12, 0x0CFF0C}, {0xFFFFFF, 12, 0xFFFFFF}, {0x123456, 0, 0x123456},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CustomButton::LightPixel(c.in, c.lighting), c.out) << std::hex << c.in;
  }
  // A 4 x 3 frame: only the inner pixels change.
  std::vector<uint8_t> rgb(4 * 3 * 3, 250);
  // The first channel of pixel (1, 1) is set low so that a real sum can be seen: 10 + 12 = 22,
  // where the 250s clamp.
  rgb[(1 * 4 + 1) * 3] = 10;
  // LightFrame leaves a one-pixel border alone, so in a 4 × 3 frame only (1, 1) and (2, 1) are
  // inner.
  CustomButton::LightFrame(rgb.data(), 4, 3, 12);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool inner = y == 1 && (x == 1 || x == 2);
      const uint8_t* p = &rgb[static_cast<size_t>(y * 4 + x) * 3];
      if (!inner) {
        EXPECT_EQ(p[0], 250) << x << "," << y;
      } else {
        // 250 + 12 clamps to 255 on an inner pixel.
        EXPECT_EQ(p[1], 255) << x << "," << y;
      }
    }
  }
  EXPECT_EQ(rgb[(1 * 4 + 1) * 3], 22);
}

// The corners are the outermost pixels, inclusive: width 200 gives right x 199, height 20 gives
// bottom y 19.
TEST(CustomProgressbarTest, CornersFillAndMarquee) {
  const auto corners = CustomProgressbar::CornerPoints(200, 20);
  EXPECT_EQ(corners[0].x, 0);
  EXPECT_EQ(corners[0].y, 0);
  EXPECT_EQ(corners[1].x, 199);
  EXPECT_EQ(corners[1].y, 0);
  EXPECT_EQ(corners[2].x, 0);
  EXPECT_EQ(corners[2].y, 19);
  EXPECT_EQ(corners[3].x, 199);
  EXPECT_EQ(corners[3].y, 19);

  CustomProgressbar bar;
  const struct {
    int32_t lower, upper, pos;
    int filled;
  } cases[] = {{0, 100, 50, 100}, {0, 100, 150, 200}, {0, 100, -5, 0}, {0, 0, 0, 0}, {10, 20, 15, 100}};
  for (const auto& c : cases) {
    bar.SetRange(c.lower, c.upper);
    bar.SetPos(c.pos);
    EXPECT_EQ(bar.FilledWidth(200), c.filled) << c.pos;
  }

  // Until marquee mode is on, the block has no width.
  EXPECT_EQ(bar.MarqueeBlock(200).width, 0);
  bar.SetMarquee(true);
  int maxRight = 0;
  bool wrapped = false;
  int last = 0;
  // Over 200 steps the block stays inside the 200-pixel bar and is never wider than 50; it must
  // touch the right edge once and then come back, where its right end falls below the previous
  // one.
  for (int step = 0; step < 200; ++step) {
    bar.StepMarquee(200);
    const auto block = bar.MarqueeBlock(200);
    EXPECT_GE(block.x, 0);
    EXPECT_LE(block.x + block.width, 200);
    EXPECT_LE(block.width, 50);
    maxRight = std::max(maxRight, block.x + block.width);
    if (block.x + block.width < last) wrapped = true;
    last = block.x + block.width;
  }
  EXPECT_EQ(maxRight, 200);
  EXPECT_TRUE(wrapped);
}

// A chosen folder gets a trailing '/' unless it already ends in one; "/" stays as it is, and an
// empty answer stays empty but still counts as chosen.
TEST(BrowseForFolderTest, AChosenFolderEndsInASeparator) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/games", "/data/games/"}, {"/data/games/", "/data/games/"}, {"/", "/"}, {"", ""}};
  for (const auto& c : cases) {
    std::string folder = "/start";
    const std::string chosen = c.first;
    const FolderPicker picker = [chosen](const std::string&, const std::string&) {
      return std::optional<std::string>(chosen);
    };
    EXPECT_TRUE(BrowseForFolder(picker, "t", folder));
    EXPECT_EQ(folder, c.second);
  }
}

// The picker first opens at the folder as spelt on disk ("games/planets" is found as
// "Games/Planets"); an answer the check rejects reopens the picker at that answer as given,
// without a separator, and the check sees the answer with its separator added.
TEST(BrowseForFolderTest, OpensAtTheFolderOnDiskAndReopensUntilTheCheckPasses) {
  T::TempDir root;
  fs::create_directories(root.Path() / "Games" / "Planets");
  std::vector<std::string> opened;
  std::vector<std::optional<std::string>> answers = {root.Str() + "/bad", root.Str() + "/good",
                                                     std::nullopt};
  size_t next = 0;
  const FolderPicker picker = [&](const std::string& title, const std::string& initial) {
    EXPECT_EQ(title, "Select Content Folder");
    opened.push_back(initial);
    return answers.at(next++);
  };
  std::string folder = root.Str() + "/games/planets";
  const FolderCheck check = [](const std::string& f) {
    return f.size() >= 5 && f.compare(f.size() - 5, 5, "good/") == 0;
  };
  EXPECT_TRUE(BrowseForFolder(picker, "Select Content Folder", folder, check));
  EXPECT_EQ(folder, root.Str() + "/good/");
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], root.Str() + "/Games/Planets");
  EXPECT_EQ(opened[1], root.Str() + "/bad");
  // Cancelled: the folder stays.
  EXPECT_FALSE(BrowseForFolder(picker, "Select Content Folder", folder, check));
  EXPECT_EQ(folder, root.Str() + "/good/");
}

}  // namespace
