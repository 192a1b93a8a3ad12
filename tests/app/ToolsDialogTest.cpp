// The Tools sheet: its pages, which page OK applies, failed settings writes,
// and what reaches the folder page while it shows.
#include "app/ToolsDialog.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "tests/app/FakePageViews.h"
#include "tests/support/FakeUiHost.h"
#include "tests/support/TestSupport.h"
#include "update/MainWindowLink.h"

namespace Kel {
namespace {

namespace T = Kel::Test;

// Services that record what the pages did, with no settings or workers behind.
struct Recorder {
  // Keys of the settings written through setBool and setDword; the OK test reads any entry here as
  // proof that the options page applied.
  std::vector<std::string> writes;
  std::vector<std::string> moves;
  std::vector<std::vector<uint16_t>> saved;
  int downloads = 0;
  // Counts calls of folder.currentWorkerType, which the message tests use to see whether a worker
  // message made the folder page refresh.
  int workerTypeAsked = 0;
  // When set, Write throws before it records anything, so writes stays empty.
  bool failWrites = false;
  std::string folderText;

  // Every getter returns the setting's default, so the options page starts from defaults. The
  // folder reports 1 TiB free (1 << 40) against 1 GiB required (1 << 30), so space never blocks a
  // move. The planet page sees packages 1 and 2 with only 2 selected. Posting a move or a download
  // only records it.
  ToolsDialog::Services Services() {
    ToolsDialog::Services s;
    s.options.getBool = [](const RegistrySetting<bool>& st) { return st.defaultValue; };
    s.options.getDword = [](const RegistrySetting<DWORD>& st) { return st.defaultValue; };
    s.options.setBool = [this](const RegistrySetting<bool>& st, bool) { Write(st.key); };
    s.options.setDword = [this](const RegistrySetting<DWORD>& st, DWORD) { Write(st.key); };
    s.options.isWow64 = [] { return true; };
    s.folder.contentFolder = [] { return std::string("/nonexistent-kel/old/"); };
    s.folder.freeSpace = [](const std::string&) { return uint64_t{1} << 40; };
    s.folder.usedSpace = [] { return uint64_t{0}; };
    s.folder.requiredSpace = [] { return uint64_t{1} << 30; };
    s.folder.volumePath = [](const std::string&) { return std::string("/"); };
    s.folder.currentWorkerType = [this] {
      ++workerTypeAsked;
      return 0u;
    };
    s.folder.isUpdating = [] { return false; };
    s.folder.createDirectoryForPath = [](const std::string&) { return true; };
    s.folder.hasWriteAccess = [](const std::string&) { return true; };
    s.folder.postMoveWorker = [this](const std::string& f) { moves.push_back(f); };
    s.planets.selectPlanets = [] { return std::vector<uint16_t>{2}; };
    s.planets.packageIds = [] { return std::vector<uint16_t>{1, 2}; };
    s.planets.requiredPackages = [] { return std::vector<uint16_t>{}; };
    s.planets.displayName = [](uint16_t id) { return "P - " + std::to_string(id); };
    s.planets.savePlanetSelection = [this](const std::vector<uint16_t>& ids) { saved.push_back(ids); };
    s.planets.postDownloadWorker = [this] { ++downloads; };
    s.planets.currentWorkerType = [] { return 0u; };
    return s;
  }
  void Write(const std::string& key) {
    // The throw comes before the push_back, so a failed write leaves no key behind.
    if (failWrites) throw Kel::Exception("");
    writes.push_back(key);
  }
};

// With all pages, the mode is the start position among the three tabs; with single set, only the
// mode's page is built and it sits at position 0.
TEST(ToolsDialogPagesTest, ModeChoosesTheFirstPageOrTheOnlyOne) {
  struct Case {
    uint32_t mode;
    bool single;
    std::vector<uint32_t> indexes;
    size_t start;
  };
  // For example {1, true, {1}, 0} expects one page whose index is 1, shown at position 0, while
  // {1, false, {0, 1, 2}, 1} keeps all three and starts on the second.
  const Case cases[] = {
      {0, false, {0, 1, 2}, 0}, {1, false, {0, 1, 2}, 1}, {2, false, {0, 1, 2}, 2},
      {0, true, {0}, 0},        {1, true, {1}, 0},        {2, true, {2}, 0},
  };
  // For each page index: the template id, caption and icon id, as strings, compared through
  // std::to_string.
  const std::map<uint32_t, std::vector<std::string>> rows = {
      {0, {"136", "Options", "197"}}, {1, {"187", "Folders", "202"}}, {2, {"188", "Planet Data", "203"}}};
  Recorder r;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.single ? " single" : ""));
    ToolsDialog sheet(c.mode, c.single, r.Services());
    EXPECT_EQ(sheet.GetCaption(), "Tools");
    // ASSERT rather than EXPECT, so the loop below never indexes past the pages.
    ASSERT_EQ(sheet.GetPages().size(), c.indexes.size());
    for (size_t i = 0; i < c.indexes.size(); ++i) {
      const auto& page = sheet.GetPages()[i];
      EXPECT_EQ(page.index, c.indexes[i]);
      EXPECT_EQ(std::to_string(page.templateId), rows.at(page.index)[0]);
      EXPECT_EQ(page.caption, rows.at(page.index)[1]);
      EXPECT_EQ(std::to_string(page.iconId), rows.at(page.index)[2]);
    }
    EXPECT_EQ(sheet.GetStartPosition(), c.start);
  }
}

TEST(ToolsDialogOkTest, OkAppliesOnlyThePageShowingByItsIdentity) {
  struct Case {
    const char* label;
    uint32_t mode;
    bool single;
    std::vector<size_t> visits;  // tab positions activated, the last one showing at OK
    bool options, folder, planets;
  };
  // Each case says which of the three applies may happen on OK: options writes settings, folder
  // posts a move, planets saves the selection and posts a download.
  const Case cases[] = {
      {"options", 0, false, {0}, true, false, false},
      {"folder after options", 0, false, {0, 1}, false, true, false},
      {"planets after options", 0, false, {0, 2}, false, false, true},
      {"options page never shown", 1, false, {1}, false, true, false},
      {"folder alone", 1, true, {0}, false, true, false},
      {"planets alone", 2, true, {0}, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    T::ScopedUiHost ui;
    Recorder r;
    ToolsDialog sheet(c.mode, c.single, r.Services());
    T::FakeSheetView view(sheet.GetPages().size());
    sheet.SetView(&view);
    sheet.OnInitDialog();
    for (size_t position : c.visits) sheet.OnPageActivated(position);
    // The folder page is found by its index, not its tab position, since single mode puts it at
    // position 0. Its text is set to a path unlike the recorded "/nonexistent-kel/old/", so
    // applying has a move to post.
    if (c.folder) {
      for (size_t i = 0; i < sheet.GetPages().size(); ++i) {
        if (sheet.GetPages()[i].index == ToolsDialog::kFolderPage) {
          view.pages[i].texts.clear();
          sheet.Folders().OnTextChanged(FolderOptionsIds::kFolder, "/nonexistent-kel/new");
        }
      }
    }
    EXPECT_EQ(sheet.OnOK(), Ui::kIdOk);
    // Options applied exactly when some setting was written.
    EXPECT_EQ(!r.writes.empty(), c.options);
    EXPECT_EQ(r.moves.size(), c.folder ? 1u : 0u);
    EXPECT_EQ(r.saved.size(), c.planets ? 1u : 0u);
    EXPECT_EQ(r.downloads, c.planets ? 1 : 0);
    // However the sheet ended, no status answer can reach the planet page.
    EXPECT_FALSE(sheet.Planets().IsCurrentPage());
    // No case may raise a message box.
    EXPECT_TRUE(ui.host().Boxes().empty());
  }
}

// The write throws inside OK, yet OnOK still returns kIdOk, and the failure becomes one error box.
TEST(ToolsDialogOkTest, AFailedWriteShowsAnErrorAndStillEndsTheSheet) {
  T::ScopedUiHost ui;
  Recorder r;
  r.failWrites = true;
  ToolsDialog sheet(0, false, r.Services());
  T::FakeSheetView view(3);
  sheet.SetView(&view);
  // Only the options page is activated, so it is the one OK applies and the one whose writes fail.
  sheet.OnPageActivated(0);
  EXPECT_EQ(sheet.OnOK(), Ui::kIdOk);
  const auto boxes = ui.host().Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Your settings could not be saved.");
  EXPECT_EQ(boxes[0].flags, Ui::kMbIconError);
}

// Cancel on the planet page returns kIdCancel, stops the page from counting as current and writes
// or saves nothing.
TEST(ToolsDialogOkTest, CancelAppliesNothingAndReleasesThePlanetPage) {
  T::ScopedUiHost ui;
  Recorder r;
  ToolsDialog sheet(2, false, r.Services());
  T::FakeSheetView view(3);
  sheet.SetView(&view);
  sheet.OnPageActivated(2);
  EXPECT_TRUE(sheet.Planets().IsCurrentPage());
  EXPECT_EQ(sheet.OnCancel(), Ui::kIdCancel);
  EXPECT_FALSE(sheet.Planets().IsCurrentPage());
  EXPECT_TRUE(r.saved.empty());
  EXPECT_TRUE(r.writes.empty());
}

TEST(ToolsDialogButtonsTest, ButtonTextsAndMissingButtons) {
  T::ScopedUiHost ui;
  Recorder r;
  ToolsDialog sheet(0, false, r.Services());
  T::FakeSheetView view(3);
  // Cancel is missing from the view, so setting the button texts reports an internal error naming
  // IDCANCEL while OK still gets its text.
  view.missingButtons = {Ui::kIdCancel};
  sheet.SetView(&view);
  sheet.OnInitDialog();
  EXPECT_EQ(view.buttons[Ui::kIdOk], "OK");
  const auto boxes = ui.host().Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Internal error: Couldn't get dialog item IDCANCEL");
}

// A worker message asks for the worker type only while the folder page is active: not before it is
// shown, and not once the planet page replaces it.
TEST(ToolsDialogMessagesTest, WorkerMessagesReachTheFolderPageOnlyWhileItShows) {
  T::ScopedUiHost ui;
  Recorder r;
  ToolsDialog sheet(0, false, r.Services());
  T::FakeSheetView view(3);
  sheet.SetView(&view);
  sheet.OnPageActivated(0);
  sheet.OnWorkerMessage(kMsgWorkerEnded);
  EXPECT_EQ(r.workerTypeAsked, 0);
  sheet.OnPageActivated(1);
  // Taken after activation, because showing the folder page may itself ask.
  const int asked = r.workerTypeAsked;
  for (uint32_t message : {kMsgWorkerEnded, kMsgRefreshToolsSheet, kMsgGameClientEnded}) {
    sheet.OnWorkerMessage(message);
  }
  // Of the three messages, two lead to a query.
  EXPECT_EQ(r.workerTypeAsked, asked + 2);
  sheet.OnPageActivated(2);
  sheet.OnWorkerMessage(kMsgRefreshToolsSheet);
  EXPECT_EQ(r.workerTypeAsked, asked + 2);
}

TEST(ToolsDialogModalTest, WithoutAToolkitTheSheetIsCancelled) {
  T::ScopedUiHost ui;
  Recorder r;
  ToolsDialog sheet(0, false, r.Services());
  EXPECT_EQ(sheet.DoModal(), Ui::kIdCancel);
  EXPECT_TRUE(r.writes.empty());
}

}  // namespace
}  // namespace Kel

namespace Kel {
namespace {

// A sheet view whose modal loop is a script.
class ScriptedSheetView final : public Ui::IPropertySheetView {
 public:
  // Buttons and pages come from a FakeSheetView; DoModal runs the script, so a test drives the
  // sheet's events from inside its modal loop.
  ScriptedSheetView(size_t pages, std::function<int()> script) : fake_(pages), script_(std::move(script)) {}
  int DoModal() override { return script_(); }
  bool SetButtonText(int id, const std::string& text) override { return fake_.SetButtonText(id, text); }
  Ui::IPropertyPageView* GetPage(size_t position) override { return fake_.GetPage(position); }

 private:
  T::FakeSheetView fake_;
  std::function<int()> script_;
};

TEST(ToolsDialogModalTest, WhileItShowsTheSheetTakesWorkerMessages) {
  T::ScopedUiHost ui;
  Recorder r;
  ToolsDialog sheet(1, false, r.Services());
  int asked = -1;
  // The old factory is kept and put back after DoModal, so later tests get the factory they had.
  const auto old = Ui::SetPropertySheetFactory(
      [&](const std::string& caption, const std::vector<Ui::PropertyPageSpec>& pages, size_t start,
          Ui::IPropertySheetEvents& events, Ui::WindowId) {
        EXPECT_EQ(caption, "Tools");
        EXPECT_EQ(pages.size(), 3u);
        EXPECT_EQ(start, 1u);
        // The script runs later, inside DoModal, after this factory has returned, so it captures a
        // copy of this pointer and of start rather than the reference parameters.
        Ui::IPropertySheetEvents* e = &events;
        return std::make_unique<ScriptedSheetView>(pages.size(), [&, e, start] {
          e->OnInitDialog();
          e->OnPageActivated(start);
          // Snapshot after activation, so the check below counts only the posted message.
          asked = r.workerTypeAsked;
          EXPECT_NE(ToolsDialog::GetOpenWindowId(), Ui::kNoWindow);
          EXPECT_TRUE(Ui::PostMessage(ToolsDialog::GetOpenWindowId(), {kMsgWorkerEnded, 0, 0, {}}));
          // Delivers the posted message; the worker-ended message then reaches the folder page and
          // asks once.
          ui.host().DrainPosted();
          EXPECT_EQ(r.workerTypeAsked, asked + 1);
          // The script's return value becomes DoModal's, so the sheet ends through its own cancel.
          return e->OnCancel();
        });
      });
  EXPECT_EQ(sheet.DoModal(), Ui::kIdCancel);
  Ui::SetPropertySheetFactory(old);
  // Activating the folder page at position 1 asked at least once.
  EXPECT_GE(asked, 1);
  // Once the sheet has closed, the open window id is kNoWindow again.
  EXPECT_EQ(ToolsDialog::GetOpenWindowId(), Ui::kNoWindow);
  // Closed: posts to the sheet are dropped.
  EXPECT_FALSE(Ui::PostMessage(ToolsDialog::GetOpenWindowId(), {kMsgWorkerEnded, 0, 0, {}}));
}

}  // namespace
}  // namespace Kel
