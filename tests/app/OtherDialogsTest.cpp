// The error, language, terms and about dialogs with fake views.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/CAboutDlg.h"
#include "app/KelErrorDlg.h"
#include "app/KelLanguageDlg.h"
#include "app/KelNDADlg.h"
#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "platform/DialogTemplates.h"
#include "tests/support/FakeDialogView.h"
#include "tests/support/FakeUiHost.h"
#include "tests/support/TestSupport.h"

namespace Kel::Test {
namespace {

namespace Ui = Kel::Ui;

// Tests the error-text split, the error, language and terms dialogs driven through fake views, and
// the about text. Each dialog test installs a script for a dialog id that reads the controls,
// clicks or closes, and then checks DoModal's result together with any boxes the fake host
// collected. The language and terms fixtures point the registry at a temporary folder through an
// environment variable, and the terms fixture also sets the site host in a fresh option store.
struct SplitCase {
  const char* entry;
  const char* extra;
  Kel::ErrorFields fields;
};

// The entry is split at its first three bars before the extra text replaces "%s", so bars inside
// the extra text never split. With fewer than two bars every field is empty. "%%" turns into a
// single "%", other percent sequences stay as they are, and everything after the third bar goes
// into the suggestions.
TEST(ErrorTextTest, SplitsAtBarsBeforeTheExtraTextGoesIn) {
  const SplitCase cases[] = {
      {"Download error|An error occurred when trying to download a file.|%s|", "disk full",
       {"Download error", "An error occurred when trying to download a file.", "disk full", ""}},
      {"Internal error|An internal error occurred.||If this error persists, please contact support.", "",
       {"Internal error", "An internal error occurred.", "", "If this error persists, please contact support."}},
      // Exactly two bars: title, message and description; no suggestions.
      {"T|M|D", "", {"T", "M", "D", ""}},
      {"T|M", "", {"T", "M", "", ""}},
      // No bar at all: four empty fields, the title too.
      {"just text %s", "x", {"", "", "", ""}},
      // An extra text with bars stays in its own field.
      {"Disk|%s|Update cannot proceed.|Free some space.", "/media/a|b|c",
       {"Disk", "/media/a|b|c", "Update cannot proceed.", "Free some space."}},
      // Other percent sequences are text, not formats.
      {"T|100%d %n %%|%s|", "e", {"T", "100%d %n %", "e", ""}},
      // Everything after the third bar is the suggestions.
      {"a|b|c|d|e", "", {"a", "b", "c", "d|e"}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(Kel::SplitErrorText(c.entry, c.extra), c.fields);
  }
}

// These are the controls a full error dialog needs. A test can remove one to see how the dialog
// handles a gap.
const std::set<int> kErrorControls = {Ui::kIdcErrorOk,
                                      Ui::kIdcErrorCancel,
                                      Ui::kIdcErrorMessageHeader,
                                      Ui::kIdcErrorDescriptionHeader,
                                      Ui::kIdcErrorSuggestionsHeader,
                                      Ui::kIdcErrorMessage,
                                      Ui::kIdcErrorDescription,
                                      Ui::kIdcErrorSuggestions};

TEST(ErrorDialogTest, FillsItsControlsAndHonoursTheRetryFlag) {
  ScopedUiHost host;
  FakeDialogs dialogs;
  for (bool disableRetry : {false, true}) {
    SCOPED_TRACE(disableRetry);
    std::map<int, std::string> texts;
    std::string caption;
    dialogs.Install(Ui::kIddError, kErrorControls, [&](FakeDialogView& v, Ui::IDialogEvents&) {
      for (int id : kErrorControls) texts[id] = v.GetItemText(id);
      caption = v.GetCaption();
      // When retry is disabled the OK click is ignored, so the script falls back to cancel and
      // DoModal returns kIdCancel.
      v.Click(Ui::kIdcErrorOk);
      if (!v.ended()) v.Click(Ui::kIdcErrorCancel);
    });
    // Error 1117 is the download entry with "%s" in the description, so "no route" ends up in the
    // description and the suggestions stay empty.
    Kel::KelErrorDlg dialog(1117, "no route", disableRetry);
    EXPECT_EQ(dialog.DoModal(), disableRetry ? Ui::kIdCancel : Ui::kIdOk);
    EXPECT_EQ(caption, "Download error");
    EXPECT_EQ(texts[Ui::kIdcErrorMessageHeader], "Error message");
    EXPECT_EQ(texts[Ui::kIdcErrorDescriptionHeader], "Error description");
    EXPECT_EQ(texts[Ui::kIdcErrorSuggestionsHeader], "Suggestions");
    EXPECT_EQ(texts[Ui::kIdcErrorOk], "Try again");
    EXPECT_EQ(texts[Ui::kIdcErrorCancel], "Cancel");
    EXPECT_EQ(texts[Ui::kIdcErrorMessage], "An error occurred when trying to download a file.");
    EXPECT_EQ(texts[Ui::kIdcErrorDescription], "no route");
    EXPECT_EQ(texts[Ui::kIdcErrorSuggestions], "");
  }
  // A full set of controls produces no boxes on either pass.
  EXPECT_TRUE(host.host().Boxes().empty());
}

TEST(ErrorDialogTest, AMissingControlIsReportedAndTheDialogGoesOn) {
  ScopedUiHost host;
  FakeDialogs dialogs;
  std::set<int> controls = kErrorControls;
  controls.erase(Ui::kIdcErrorDescriptionHeader);
  dialogs.Install(Ui::kIddError, controls, [](FakeDialogView& v, Ui::IDialogEvents&) { v.Click(Ui::kIdcErrorCancel); });
  Kel::KelErrorDlg dialog(113, "", false);
  // The missing header is reported in one OK box by its resource name, and the dialog still runs
  // on to a cancel.
  EXPECT_EQ(dialog.DoModal(), Ui::kIdCancel);
  const auto boxes = host.host().Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Internal error: Couldn't get dialog item IDC_ERROR_DESCRIPTION_HEADER");
  EXPECT_EQ(boxes[0].flags, Ui::kMbOk);
}

class LanguageDialogTest : public ::testing::Test {
 protected:
  // An empty site name is set before each test.
  void SetUp() override { SetSiteNameForTesting(""); }
  TempDir dir_;
  ScopedEnv registry_{"KEL_REGISTRY_DIR", dir_.Str() + "/registry"};
  ScopedUiHost host_;
  FakeDialogs dialogs_;
};

TEST_F(LanguageDialogTest, ListsTheSupportedLanguagesAndStoresTheChoice) {
  std::vector<std::pair<std::string, intptr_t>> items;
  std::string label;
  dialogs_.Install(Ui::kIddLanguage, {Ui::kIdcLanguageCombo, Ui::kIdcLanguageText, Ui::kIdcLanguageOk},
                   [&](FakeDialogView& v, Ui::IDialogEvents&) {
                     items = v.control(Ui::kIdcLanguageCombo).items;
                     label = v.GetItemText(Ui::kIdcLanguageText);
                     EXPECT_EQ(v.GetListSelection(Ui::kIdcLanguageCombo), 0);
                     v.SetListSelection(Ui::kIdcLanguageCombo, 2);
                     v.Click(Ui::kIdcLanguageOk);
                   });
  Kel::KelLanguageDlg dialog;
  EXPECT_EQ(dialog.DoModal(), Ui::kIdOk);
  EXPECT_EQ(label, "Please select your language!");
  ASSERT_EQ(items.size(), 4u);
  // The combo items carry the values 1 to 4 in order. Selecting index 2 therefore stores 3 as the
  // language.
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].second, static_cast<intptr_t>(i + 1));
  EXPECT_EQ(GetRegistryDword(Kel::Settings::Language), static_cast<DWORD>(items[2].second));
}

TEST_F(LanguageDialogTest, ClosingStoresNothing) {
  dialogs_.Install(Ui::kIddLanguage, {Ui::kIdcLanguageCombo, Ui::kIdcLanguageText, Ui::kIdcLanguageOk},
                   [&](FakeDialogView& v, Ui::IDialogEvents& e) {
                     // The close box ends the dialog only if OnClose agrees. An unset language
                     // then reads back as 0.
                     if (e.OnClose()) v.EndDialog(Ui::kIdCancel);
                   });
  Kel::KelLanguageDlg dialog;
  EXPECT_EQ(dialog.DoModal(), Ui::kIdCancel);
  EXPECT_EQ(GetRegistryDword(Kel::Settings::Language), 0u);
}

TEST_F(LanguageDialogTest, AFailedStoreKeepsTheDialogOpen) {
  // The registry folder is a file: every write fails.
  Kel::Test::WriteFileBytes(dir_.Path() / "registry", "not a folder");
  bool stayedOpen = false;
  dialogs_.Install(Ui::kIddLanguage, {Ui::kIdcLanguageCombo, Ui::kIdcLanguageText, Ui::kIdcLanguageOk},
                   [&](FakeDialogView& v, Ui::IDialogEvents&) {
                     v.Click(Ui::kIdcLanguageOk);
                     stayedOpen = !v.ended();
                     v.EndDialog(Ui::kIdCancel);
                   });
  Kel::KelLanguageDlg dialog;
  EXPECT_EQ(dialog.DoModal(), Ui::kIdCancel);
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(host_.host().Boxes().size(), 1u);
  EXPECT_EQ(host_.host().Boxes()[0].flags, Ui::kMbOk | Ui::kMbIconError);
}

class TermsDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSiteNameForTesting("");
    ReplaceOptionStore(std::make_unique<OptionStore>());
    const std::string host = "127.0.0.1:9";
    GetOptionStore()->Set("web.site.host", kOptionTypeString, &host);
  }
  TempDir dir_;
  ScopedEnv registry_{"KEL_REGISTRY_DIR", dir_.Str() + "/registry"};
  ScopedUiHost host_;
  FakeDialogs dialogs_;
};

TEST_F(TermsDialogTest, ShowsThePageInTheLanguageAndEndsWithTheButton) {
  struct Case {
    int button;  // 0: close box
    int result;
  } cases[] = {{Ui::kIdcTermsAccept, 1002}, {Ui::kIdcTermsDecline, 1003}, {0, Ui::kIdCancel}};
  ::SetRegistryDword(Kel::Settings::Language, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    std::string url, caption, accept, decline;
    int icon = 0;
    dialogs_.Install(Ui::kIddTerms, {Ui::kIdcBrowser, Ui::kIdcTermsAccept, Ui::kIdcTermsDecline},
                     [&](FakeDialogView& v, Ui::IDialogEvents& e) {
                       icon = v.icon;
                       url = v.GetLocation(Ui::kIdcBrowser);
                       caption = v.GetCaption();
                       accept = v.GetItemText(Ui::kIdcTermsAccept);
                       decline = v.GetItemText(Ui::kIdcTermsDecline);
                       if (c.button != 0) {
                         v.Click(c.button);
                       } else if (e.OnClose()) {
                         v.EndDialog(Ui::kIdCancel);
                       }
                     });
    Kel::KelNDADlg dialog;
    EXPECT_EQ(dialog.DoModal(), c.result);
    // The page path takes the stored language, so 3 gives "(de)", and the host comes from the
    // option set in SetUp.
    EXPECT_EQ(url, "http://127.0.0.1:9/(de)/trailgate/terms-of-use/index.xml");
    EXPECT_EQ(caption, "Quorvane Vuzizura Account Terms of Use (ToU)");
    EXPECT_FALSE(accept.empty());
    EXPECT_FALSE(decline.empty());
    EXPECT_EQ(icon, Ui::kIdiApp);
  }
}

TEST(AboutDialogTest, NamesTheVersionTheWordSizeAndTheYear) {
  // The boolean picks 64-bit or 32-bit, and the year is given as an argument, so the text is fixed
  // and needs no clock.
  EXPECT_EQ(Kel::CAboutDlg::MakeText("17.4.2.1", true, 2026),
            "Quorvane Vuzizura Trailgate\nVersion 17.4.2.1\n64-bit system\nCopyright (C) 2026 Tallisk");
  EXPECT_EQ(Kel::CAboutDlg::MakeText("1.0.0.0", false, 2031),
            "Quorvane Vuzizura Trailgate\nVersion 1.0.0.0\n32-bit system\nCopyright (C) 2031 Tallisk");
}

}  // namespace
}  // namespace Kel::Test
