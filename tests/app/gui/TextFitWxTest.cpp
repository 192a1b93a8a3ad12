// Every label, check box and button of every dialog and Tools page shows its
// whole text in each of the four languages: the toolkit is asked for the
// size each text needs, and the control's box (and every box around it, up to
// the screen) must hold it. The Options page must also open without GTK
// complaining about its layout. KEL_SHOT_DIR keeps a screenshot of each.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/CAboutDlg.h"
#include "app/KelErrorDlg.h"
#include "app/KelLanguageDlg.h"
#include "app/KelNDADlg.h"
#include "app/ToolsDialog.h"
#include "config/LangString.h"
#include "config/ServerEnvironment.h"
#include "core/TextUtils.h"
#include "platform/DialogTemplates.h"
#include "platform/ThreadLocale.h"
#include "platform/ToolsSheetTemplates.h"
#include "platform/wx/WxDialogView.h"
#include "platform/wx/WxProgram.h"
#include "platform/wx/WxPropertySheet.h"
#include "tests/app/gui/WxTestEnvironment.h"
#include "tests/support/TestSupport.h"
#include "update/MainWindowLink.h"

namespace Kel {
namespace {

namespace fs = std::filesystem;
namespace T = Kel::Test;
using Ui::Wx::GetModalTop;
using Ui::Wx::GetOpenPropertySheet;
using Ui::Wx::WxPropertySheet;

std::string Name(const wxWindow* w) {
  std::ostringstream out;
  out << std::string(wxString(w->GetClassInfo()->GetClassName()).utf8_str()) << " " << w->GetId() << " \""
      << std::string(w->GetLabel().utf8_str()) << "\"";
  return out.str();
}

// The text's own lines in the control's font: a witness besides the
// toolkit's preferred size.
wxSize TextExtent(wxWindow* w) {
  wxClientDC dc(w);
  dc.SetFont(w->GetFont());
  return dc.GetMultiLineTextExtent(wxControl::RemoveMnemonics(w->GetLabel()));
}

// `w` and every window around it lie inside their parent's client area, and
// the top-level window inside the screen.
void ExpectInsideItsParents(wxWindow* w, const std::string& where) {
  for (wxWindow* child = w; child != nullptr && !child->IsTopLevel(); child = child->GetParent()) {
    const wxRect r = child->GetRect();
    wxWindow* parent = child->GetParent();
    if (dynamic_cast<wxBookCtrlBase*>(parent) != nullptr) {
      // A notebook places its pages in its own frame; a page must have
      // the room its layout asks for.
      const wxSize need = child->GetSizer() != nullptr ? child->GetSizer()->GetMinSize() : wxSize(0, 0);
      const wxSize has = child->GetClientSize();
      EXPECT_TRUE(need.x <= has.x && need.y <= has.y)
          << where << ": page needs " << need.x << "x" << need.y << ", has " << has.x << "x" << has.y;
      continue;
    }
    const wxSize room = parent->GetClientSize();
    EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.GetRight() < room.x && r.GetBottom() < room.y)
        << where << ": " << Name(child) << " at " << r.x << "," << r.y << " " << r.width << "x" << r.height
        << " outside " << room.x << "x" << room.y;
  }
}

// Checks every shown label, check box, button and group label under `top`
// (of a notebook, only the page showing).
void ExpectTextsFit(wxWindow* top, const std::string& where, int* checked) {
  for (wxWindow* w : top->GetChildren()) {
    if (!w->IsShown()) continue;
    if (auto* book = dynamic_cast<wxBookCtrlBase*>(w)) {
      ExpectInsideItsParents(book, where);
      if (book->GetCurrentPage() != nullptr) ExpectTextsFit(book->GetCurrentPage(), where, checked);
      continue;
    }
    const bool text = dynamic_cast<wxStaticText*>(w) != nullptr;
    const bool box = dynamic_cast<wxStaticBox*>(w) != nullptr;
    const bool labelled = text || box || dynamic_cast<wxCheckBox*>(w) != nullptr ||
                          dynamic_cast<wxButton*>(w) != nullptr;
    if (labelled && !w->GetLabel().empty()) {
      ++*checked;
      const wxSize size = w->GetSize();
      // The toolkit's size for the text alone: wx raises a best size to the
      // minimum size a layout gave the control.
      const wxSize min = w->GetMinSize();
      w->SetMinSize(wxDefaultSize);
      w->InvalidateBestSize();
      const wxSize need = w->GetBestSize();
      w->SetMinSize(min);
      if (box) {
        // A group's frame holds its controls; its label needs the width.
        EXPECT_LE(need.x, size.x) << where << ": " << Name(w);
      } else {
        EXPECT_TRUE(need.x <= size.x && need.y <= size.y)
            << where << ": " << Name(w) << " needs " << need.x << "x" << need.y << ", has " << size.x << "x"
            << size.y;
      }
      if (text) {
        const wxSize lines = TextExtent(w);
        EXPECT_TRUE(lines.x <= size.x && lines.y <= size.y)
            << where << ": " << Name(w) << " lines need " << lines.x << "x" << lines.y << ", has " << size.x
            << "x" << size.y;
      }
      ExpectInsideItsParents(w, where);
    }
    if (!w->IsTopLevel()) ExpectTextsFit(w, where, checked);
  }
}

void ExpectOnScreen(wxWindow* top, const std::string& where) {
  int index = wxDisplay::GetFromWindow(top);
  const wxRect screen = wxDisplay(static_cast<unsigned>(index == wxNOT_FOUND ? 0 : index)).GetGeometry();
  EXPECT_TRUE(screen.Contains(top->GetScreenRect()))
      << where << ": window " << top->GetScreenRect().width << "x" << top->GetScreenRect().height << " at "
      << top->GetScreenRect().x << "," << top->GetScreenRect().y << " is not inside the screen " << screen.width
      << "x" << screen.height;
}

// Lets the window be drawn, checks it and keeps a picture when asked.
void CheckShown(wxWindow* top, const std::string& where, bool onScreen = true) {
  T::RunLoopUntil([] { return false; }, std::chrono::milliseconds(300));
  int checked = 0;
  ExpectTextsFit(top, where, &checked);
  EXPECT_GT(checked, 0) << where;
  if (onScreen) ExpectOnScreen(top, where);
  if (const char* dir = std::getenv("KEL_SHOT_DIR")) {
    const auto r = T::RunProgram({"import", "-window", "root", std::string(dir) + "/" + where + ".png"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
}

void Press(wxWindow* dialog, int id) {
  wxCommandEvent event(wxEVT_BUTTON, id);
  event.SetEventObject(dialog->FindWindow(id));
  dialog->GetEventHandler()->ProcessEvent(event);
}

// Standard error into a file for a while (GTK writes its complaints there).
class StderrCapture {
 public:
  StderrCapture() : path_(dir_.Str() + "/stderr") {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrCapture() { Stop(); }
  std::string Stop() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
    std::ifstream in(path_);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fputs(text.c_str(), stderr);  // still seen in the test's log
    return text;
  }

 private:
  T::TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

struct Language {
  uint32_t lcid;
  const char* code;
};

class TextFitWxTest : public ::testing::TestWithParam<Language> {
 protected:
  void SetUp() override {
    SetSiteNameForTesting("");
    Sys::SetThreadLocale(GetParam().lcid);
    Ui::Wx::RegisterWxDialogs();
  }
  void TearDown() override { Sys::SetThreadLocale(0); }

  std::string Where(const std::string& what) const { return std::string(GetParam().code) + "-" + what; }

  T::TempDir registry_;
  T::ScopedEnv env_{"KEL_REGISTRY_DIR", registry_.Str()};
};

TEST_P(TextFitWxTest, ToolsPagesShowTheirWholeTexts) {
  T::TempDir data;
  fs::create_directories(data.Path() / "Content");
  std::atomic<uint32_t> worker{0};
  ToolsDialog::Services services;
  services.folder.contentFolder = [&] { return data.Str() + "/Content/"; };
  services.folder.requiredSpace = [] { return uint64_t{1} << 62; };  // shows the low-space warning
  services.folder.currentWorkerType = [&] { return worker.load(); };
  services.folder.isUpdating = [] { return false; };
  services.planets.currentWorkerType = [] { return 0u; };
  services.planets.queryPackageStatus = [](uint16_t, DynamicContentDlg::StatusCallback) {};
  services.planets.postDownloadWorker = [] {};

  StderrCapture log;
  ToolsDialog sheet(0, false, services);
  wxTheApp->CallAfter([&] {
    WxPropertySheet* open = GetOpenPropertySheet();
    ASSERT_NE(open, nullptr);
    wxBookCtrlBase* book = open->GetBookCtrl();
    CheckShown(open, Where("options"));
    book->SetSelection(1);
    CheckShown(open, Where("folders"));
    // The folder page's other texts: the invalid-path warning, then the
    // description of a locked page.
    auto* edit = dynamic_cast<wxTextCtrl*>(open->GetWxPage(1)->FindControl(FolderOptionsIds::kFolder));
    ASSERT_NE(edit, nullptr);
    edit->SetValue("relative/place");
    wxWindow* invalid = open->GetWxPage(1)->FindControl(FolderOptionsIds::kInvalidPathWarning);
    EXPECT_TRUE(T::RunLoopUntil([&] { return invalid->IsShown(); }));
    CheckShown(open, Where("folders-invalid"));
    worker = 2;
    Ui::PostMessage(ToolsDialog::GetOpenWindowId(), {kMsgWorkerEnded, 0, 0, {}});
    EXPECT_TRUE(T::RunLoopUntil([&] { return !edit->IsEnabled(); }));
    CheckShown(open, Where("folders-locked"));
    book->SetSelection(2);
    CheckShown(open, Where("planets"));
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    open->GetEventHandler()->ProcessEvent(cancel);
  });
  EXPECT_EQ(sheet.DoModal(), Ui::kIdCancel);
  const std::string complaints = log.Stop();
  EXPECT_EQ(complaints.find("Gtk-CRITICAL"), std::string::npos) << complaints;
}

// The small dialogs, each with the texts its model sets.
TEST_P(TextFitWxTest, DialogsShowTheirWholeTexts) {
  struct Case {
    const char* name;
    std::function<int()> run;
    int closeWith;  // the button that ends it
    int result;
  };
  const Case cases[] = {
      {"error", [] { return KelErrorDlg(105, "", false).DoModal(); }, Ui::kIdcErrorCancel, Ui::kIdCancel},
      {"error-connection", [] { return KelErrorDlg(1136, "", false).DoModal(); }, Ui::kIdcErrorOk, Ui::kIdOk},
      {"language", [] { return KelLanguageDlg().DoModal(); }, Ui::kIdcLanguageOk, Ui::kIdOk},
      {"about", [] { return CAboutDlg().DoModal(); }, Ui::kIdcAboutOk, Ui::kIdOk},
      {"terms", [] { return KelNDADlg().DoModal(); }, Ui::kIdcTermsDecline, Ui::kIdcTermsDecline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wxTheApp->CallAfter([&] {
      wxWindow* dialog = GetModalTop();
      ASSERT_NE(dialog, nullptr);
      CheckShown(dialog, Where(c.name));
      Press(dialog, c.closeWith);
    });
    EXPECT_EQ(c.run(), c.result);
  }
}

// The main window keeps its places (it moves them itself on small screens):
// its status texts break into lines within them.
TEST_P(TextFitWxTest, MainWindowStatusTextsShowWhole) {
  struct NoEvents final : Ui::IDialogEvents {};
  NoEvents events;
  std::unique_ptr<Ui::IDialogView> view = Ui::CreateDialogView(Ui::kIddMain, events);
  auto* dialog = dynamic_cast<Ui::Wx::WxDialogView*>(view.get());
  ASSERT_NE(dialog, nullptr);
  const std::string updating = LoadLangString(1185);
  ASSERT_FALSE(updating.empty());
  view->SetItemText(Ui::kIdcStatus, updating);
  view->SetItemText(Ui::kIdcTimeRemaining, LoadLangString(1196) + " 00:00:00");
  view->SetItemText(Ui::kIdcSizes, "1023.99 MB / 1023.99 MB");
  EXPECT_EQ(view->GetItemText(Ui::kIdcStatus), updating);
  dialog->Show();
  CheckShown(dialog, Where("main"), false);  // fitting the screen is the main dialog's own layout
  // Moved to another width, the text breaks again.
  const Ui::Rect r = view->GetItemRect(Ui::kIdcStatus);
  view->MoveItem(Ui::kIdcStatus, {r.x, r.y, r.width - 30, r.height});
  int checked = 0;
  ExpectTextsFit(dialog, Where("main-narrow"), &checked);
  dialog->Hide();
}

// A status naming a file too long for its place shows whole there, also
// moved to a narrower place: the name is shortened in its middle, the words
// around it (the percentage among them) stay as they are.
TEST_P(TextFitWxTest, MainWindowStatusShortensALongFileNameInItsMiddle) {
  struct NoEvents final : Ui::IDialogEvents {};
  NoEvents events;
  std::unique_ptr<Ui::IDialogView> view = Ui::CreateDialogView(Ui::kIddMain, events);
  auto* dialog = dynamic_cast<Ui::Wx::WxDialogView*>(view.get());
  ASSERT_NE(dialog, nullptr);
  auto* label = dynamic_cast<wxStaticText*>(dialog->FindControl(Ui::kIdcStatus));
  ASSERT_NE(label, nullptr);
  const Ui::Rect place = view->GetItemRect(Ui::kIdcStatus);
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    std::string file;
    std::string status;
  };
  const std::string planets = "program_data\\planet_list.xbc";
  const std::string deep = "program_data\\file_descs\\territories_t1_01_extended_surface_detail.xbc";
  const Case cases[] = {
      {planets, "Extracting file: " + planets + " - 94%"},
      {planets, ReplaceAll(LoadLangString(1166), "%s", planets) + " - 94%"},
      {deep, ReplaceAll(LoadLangString(1166), "%s", deep) + " - 100%"},
  };
  dialog->Show();
  int n = 0;
  for (const Case& c : cases) {
    for (int narrower : {0, 30}) {
      SCOPED_TRACE(c.status + " narrower by " + std::to_string(narrower));
      view->MoveItem(Ui::kIdcStatus, {place.x, place.y, place.width - narrower, place.height});
      view->SetItemText(Ui::kIdcStatus, c.status);
      EXPECT_EQ(view->GetItemText(Ui::kIdcStatus), c.status);
      T::RunLoopUntil([] { return false; }, std::chrono::milliseconds(100));
      int checked = 0;
      ExpectTextsFit(dialog, Where("status-" + std::to_string(++n)), &checked);
      if (const char* dir = std::getenv("KEL_SHOT_DIR")) {
        T::RunProgram({"import", "-window", "root", std::string(dir) + "/" + Where("status-" + std::to_string(n)) + ".png"});
      }
      wxString lines = label->GetLabel();
      lines.Replace("\n", " ");
      const std::string shown(lines.utf8_str());
      const size_t at = c.status.find(c.file);
      const std::string head = c.status.substr(0, at), tail = c.status.substr(at + c.file.size());
      ASSERT_GE(shown.size(), head.size() + tail.size()) << shown;
      EXPECT_EQ(shown.substr(0, head.size()), head) << shown;
      EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << shown;
      // The name whole where it fits, else its start and end joined by an
      // ellipsis.
      const std::string name = shown.substr(head.size(), shown.size() - head.size() - tail.size());
      // The long path never fits whole: this case always shortens.
      if (c.file == deep) {
        EXPECT_NE(name, c.file) << shown;
      }
      if (name == c.file) continue;
      const size_t cut = name.find(ellipsis);
      ASSERT_NE(cut, std::string::npos) << shown;
      const std::string start = name.substr(0, cut), end = name.substr(cut + ellipsis.size());
      EXPECT_EQ(c.file.substr(0, start.size()), start) << shown;
      EXPECT_EQ(c.file.substr(c.file.size() - end.size()), end) << shown;
      EXPECT_GE(start.size() + end.size(), 8u) << shown;
    }
  }
  dialog->Hide();
}

INSTANTIATE_TEST_SUITE_P(Languages, TextFitWxTest,
                         ::testing::Values(Language{0x409, "en"}, Language{0x407, "de"}, Language{0x40C, "fr"},
                                           Language{0x40A, "es"}),
                         [](const ::testing::TestParamInfo<Language>& info) { return std::string(info.param.code); });

}  // namespace
}  // namespace Kel
