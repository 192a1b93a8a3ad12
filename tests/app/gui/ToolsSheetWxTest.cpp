// The Tools sheet in its wx windows: each page built with its controls, a
// setting changed through a control and read back from the registry file by
// Python's configparser, the planet list filled from a planet list file, and
// a screenshot taken by ImageMagick.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ToolsDialog.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/FilesAndPaths.h"
#include "core/TextUtils.h"
#include "platform/ToolsSheetTemplates.h"
#include "platform/wx/WxPropertySheet.h"
#include "tests/app/gui/WxTestEnvironment.h"
#include "tests/support/TestSupport.h"
#include "update/MainWindowLink.h"
#include "update/PlanetList.h"

namespace Kel {
namespace {

namespace fs = std::filesystem;
namespace T = Kel::Test;
using Ui::Wx::GetOpenPropertySheet;
using Ui::Wx::WxPropertySheet;

// Writes a planet list file: planets of (id, name, display name, packages of
// (id, name, display name)), in the file's compact encoding.
const char* kPythonPlanetList = R"PY(
import json, struct, sys
def count(n):
    assert n < 0x8000
    return struct.pack('<H', n)
def string(s):
    b = s.encode()
    return count(len(b)) + b
planets = json.loads(sys.argv[2])
out = struct.pack('<H', 1) + count(len(planets))
for pid, name, disp, packages in planets:
    out += struct.pack('<H', pid) + string(name) + string(disp) + count(len(packages))
    for kid, kname, kdisp in packages:
        out += struct.pack('<H', kid) + string(kname) + string(kdisp)
open(sys.argv[1], 'wb').write(out)
)PY";

// Prints the value stored under a name in one section of `user.ini`, or "-" when the section or
// name is absent. Names keep their case, only '=' separates name from value, and no interpolation
// is done. The value is printed without a trailing newline, so the C++ side compares the bare
// value.
const char* kPythonUserValue = R"PY(
import configparser, sys
cp = configparser.ConfigParser(delimiters=('=',), comment_prefixes=(';',),
                               interpolation=None, strict=True, default_section='\x00')
cp.optionxform = str
cp.read(sys.argv[1], encoding='ascii')
key = 'SOFTWARE\\Tallisk\\Quorvane Vuzizura\\' + sys.argv[2]
print(cp.get(key, sys.argv[3], fallback='-'), end='')
)PY";

// Returns null when the page does not exist or when the control with that id is of another type,
// because `dynamic_cast` fails. A single null check in a test catches both cases.
template <typename W>
W* Control(WxPropertySheet* sheet, size_t page, int id) {
  auto* p = sheet->GetWxPage(page);
  return p == nullptr ? nullptr : dynamic_cast<W*>(p->FindControl(id));
}

// What a user's click or edit sends.
void Send(wxWindow* control, wxEventType type, int value, const wxString& text = wxString()) {
  // The event carries the control's id so that the sheet's handlers, which are bound by id,
  // receive it.
  wxCommandEvent event(type, control->GetId());
  event.SetEventObject(control);
  event.SetInt(value);
  event.SetString(text);
  // `ProcessEvent` runs the handlers before `Send` returns. A synthetic event does not change the
  // control itself, so callers set the control's value first.
  control->GetEventHandler()->ProcessEvent(event);
}

// The event has no event object. Only the standard id tells the sheet which button was pressed.
void PressSheetButton(WxPropertySheet* sheet, int wxId) {
  wxCommandEvent event(wxEVT_BUTTON, wxId);
  sheet->GetEventHandler()->ProcessEvent(event);
}

// Each test gets its own registry folder (through `env_`) and data folder, and loads a fresh
// planet list. The services record folder moves and download starts instead of performing them.
class ToolsSheetWxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSiteNameForTesting("");
    Ui::Wx::RegisterWxToolsSheet();
    // Package 22 is the one the planet page test expects to be left out of the list.
    const std::string planets = R"([[1, "vex", "Vexal", [[11, "core", "Core"], [12, "north", "North Shelf"]]],
                                    [2, "oru", "Oru", [[21, "rings", "Rings"], [22, "*dev", "Dev"], [23, "deep", "Deep Caves"]]]])";
    // The file must be written before the next line loads it.
    T::RunPython(kPythonPlanetList, {data_.Str() + "/planet_list.xbc", planets});
    ContentDownload::LoadPlanetList(data_.Str() + "/planet_list.xbc");
    // This is the stored download order. Rings (21) and then Core (11) are expected first and
    // checked in the planet list.
    SetRegistryString(Settings::BGDownloadList, "21,11");
    fs::create_directories(data_.Path() / "Content");

    // The folder page is expected to show this path without the trailing slash.
    services_.folder.contentFolder = [this] { return data_.Str() + "/Content/"; };
    // Worker type 0 leaves the folder page unlocked. The locking test replaces this with a value
    // that starts at 3.
    services_.folder.currentWorkerType = [] { return 0u; };
    services_.folder.isUpdating = [] { return false; };
    services_.folder.postMoveWorker = [this](const std::string& f) { moves_.push_back(f); };
    services_.planets.currentWorkerType = [] { return 0u; };
    services_.planets.postDownloadWorker = [this] { ++downloads_; };
    // The collector's thread answers each package's status.
    services_.planets.queryPackageStatus = [this](uint16_t id, DynamicContentDlg::StatusCallback cb) {
      // Each query is answered on a new thread, which is joined in TearDown. Package 12 is
      // answered as invalid. These numbers lead to the "75%" and the 50000000-byte size that the
      // planet page test expects.
      answers_.emplace_back([id, cb] { cb(id != 12, 200000000, 50000000); });
    };
  }
  void TearDown() override {
    // Destroying a joinable `std::thread` calls `std::terminate`, so every answer thread must be
    // joined here.
    for (auto& t : answers_) t.join();
  }

  // Runs the sheet; `drive` plays the user once it shows.
  int Run(uint32_t mode, const std::function<void(WxPropertySheet*)>& drive) {
    // The tests pass the index of the page to start on as `mode`: 1 opens Folders and 2 opens
    // Planet Data.
    ToolsDialog sheet(mode, false, services_);
    // `CallAfter` queues `drive` until the modal loop in `DoModal` runs, so `drive` sees the sheet
    // already open. A failed `ASSERT` inside it returns only from the lambda.
    wxTheApp->CallAfter([drive] {
      WxPropertySheet* open = GetOpenPropertySheet();
      ASSERT_NE(open, nullptr);
      drive(open);
    });
    // This blocks until `drive` ends the sheet, and returns the id of the button that closed it.
    return sheet.DoModal();
  }
  std::string UserValue(const std::string& section, const std::string& name) const {
    // The registry code writes into `user.ini` inside the folder that `env_` names.
    return T::RunPython(kPythonUserValue, {registry_.Str() + "/user.ini", section, name});
  }

  // Members are initialized in declaration order, so `registry_` must come before `env_`, whose
  // initializer reads its path.
  T::TempDir registry_;
  T::ScopedEnv env_{"KEL_REGISTRY_DIR", registry_.Str()};
  T::TempDir data_;
  ToolsDialog::Services services_;
  std::vector<std::string> moves_;
  int downloads_ = 0;
  std::vector<std::thread> answers_;
};

TEST_F(ToolsSheetWxTest, OptionsPageShowsTheSettingsAndOkStoresAChange) {
  // A stored 300 is expected to show as the "256 kbit" choice.
  SetRegistryDword(Settings::Bandwidth, 300);
  SetRegistryBool(Settings::WindowMode, false);
  SetRegistryDword(Settings::DownloadThreadCount, 5);
  namespace Ids = ClientOptionsIds;
  const int result = Run(0, [&](WxPropertySheet* sheet) {
    EXPECT_EQ(sheet->GetTitle(), "Tools");
    ASSERT_EQ(sheet->GetBookCtrl()->GetPageCount(), 3u);
    EXPECT_EQ(sheet->GetBookCtrl()->GetPageText(0), "Options");
    EXPECT_EQ(sheet->GetBookCtrl()->GetPageText(1), "Folders");
    EXPECT_EQ(sheet->GetBookCtrl()->GetPageText(2), "Planet Data");
    // The sheet has no Apply or Help button.
    EXPECT_EQ(sheet->FindWindow(wxID_APPLY), nullptr);
    EXPECT_EQ(sheet->FindWindow(wxID_HELP), nullptr);

    auto* window = Control<wxCheckBox>(sheet, 0, Ids::kWindowMode);
    auto* connection = Control<wxChoice>(sheet, 0, Ids::kConnection);
    auto* slider = Control<wxSlider>(sheet, 0, Ids::kThreadSlider);
    auto* language = Control<wxChoice>(sheet, 0, Ids::kLanguage);
    ASSERT_TRUE(window && connection && slider && language);
    EXPECT_EQ(window->GetLabel(), "Window mode");
    EXPECT_FALSE(window->GetValue());
    EXPECT_EQ(connection->GetStringSelection(), "256 kbit");
    EXPECT_EQ(connection->GetCount(), 15u);
    EXPECT_EQ(slider->GetValue(), 5);
    EXPECT_EQ(slider->GetMax(), 12);
    EXPECT_EQ(slider->GetToolTipText(), "By using more download threads you can accelerate your download.");
    EXPECT_EQ(language->GetCount(), 4u);
    EXPECT_EQ(language->GetString(1), wxString::FromUTF8("Fran\xC3\xA7" "ais"));
    EXPECT_EQ(Control<wxStaticText>(sheet, 0, Ids::kThreadCountText)->GetLabel(), "5");

    // The user ticks "Window mode" and picks 128 kbit.
    window->SetValue(true);
    // The event is sent by hand because `SetValue` emits none.
    Send(window, wxEVT_CHECKBOX, 1);
    connection->SetSelection(2);
    Send(connection, wxEVT_CHOICE, 2);
    auto* streaming = Control<wxCheckBox>(sheet, 0, Ids::kDisableStreamingAudio);
    // Picking 128 kbit is expected to tick "disable streaming audio" on its own. The check waits,
    // since this may arrive through the event loop. The stored `dword:1` below comes from that
    // tick, not from the user.
    EXPECT_TRUE(T::RunLoopUntil([&] { return streaming->GetValue(); }));
    PressSheetButton(sheet, wxID_OK);
  });
  EXPECT_EQ(result, Ui::kIdOk);
  EXPECT_EQ(UserValue("Display", "WindowMode"), "dword:1");
  EXPECT_EQ(UserValue("Connection", "Bandwidth"), "dword:128");
  EXPECT_EQ(UserValue("Sound", "DisableStreamingAudio"), "dword:1");
  // This value was never changed and is read back as it was set before the sheet opened.
  EXPECT_EQ(UserValue("Connection", "DownloadThreadCount"), "dword:5");
}

TEST_F(ToolsSheetWxTest, CancelStoresNothing) {
  const int result = Run(0, [&](WxPropertySheet* sheet) {
    auto* safe = Control<wxCheckBox>(sheet, 0, ClientOptionsIds::kSafeMode);
    safe->SetValue(true);
    Send(safe, wxEVT_CHECKBOX, 1);
    // The predicate is never true, so this only pumps events for 50 ms. Any deferred handling of
    // the tick happens before Cancel is pressed.
    T::RunLoopUntil([] { return false; }, std::chrono::milliseconds(50));
    PressSheetButton(sheet, wxID_CANCEL);
  });
  EXPECT_EQ(result, Ui::kIdCancel);
  // "-" means that no value was written at all.
  EXPECT_EQ(UserValue("Display", "SafeMode"), "-");
}

// Escape, pressed as a user does, is Cancel on every page, whichever of the
// page's controls has the focus: a change made there is not stored.
TEST_F(ToolsSheetWxTest, EscapeIsCancel) {
  // Each case gives a page to start on and a control on that page to focus. The Safe mode box on
  // page 0 is changed in every case, even when another page is showing.
  const struct {
    uint32_t page;
    int focus;
  } cases[] = {{0, ClientOptionsIds::kSafeMode}, {1, FolderOptionsIds::kFolder}, {2, DynamicContentIds::kList}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    int result = 0;
    {
      // If the sheet is still open when the watchdog's limit runs out, it is ended with -1. A
      // missed Escape then fails the result check instead of hanging the test.
      T::ModalWatchdog watchdog("the sheet", [] { return GetOpenPropertySheet() != nullptr; },
                                [] { GetOpenPropertySheet()->EndModal(-1); });
      result = Run(c.page, [&](WxPropertySheet* sheet) {
        auto* safe = Control<wxCheckBox>(sheet, 0, ClientOptionsIds::kSafeMode);
        ASSERT_NE(safe, nullptr);
        safe->SetValue(true);
        Send(safe, wxEVT_CHECKBOX, 1);
        wxWindow* focus = Control<wxWindow>(sheet, c.page, c.focus);
        ASSERT_NE(focus, nullptr);
        focus->SetFocus();
        // The predicate is never true: this waits 300 ms so the focus has taken effect before the
        // key is pressed.
        T::RunLoopUntil([] { return false; }, std::chrono::milliseconds(300));  // the window manager focuses it
        // The key press travels through the X server to the focused window, unlike `Send`, which
        // calls the handlers directly.
        T::RunProgram({"xdotool", "key", "Escape"});
      });
    }
    EXPECT_EQ(result, Ui::kIdCancel);
    EXPECT_EQ(UserValue("Display", "SafeMode"), "-");
    // Neither a folder move nor a download may have started.
    EXPECT_TRUE(moves_.empty());
    EXPECT_EQ(downloads_, 0);
  }
}

TEST_F(ToolsSheetWxTest, FolderPageJudgesTheTypedFolder) {
  namespace Ids = FolderOptionsIds;
  const int result = Run(1, [&](WxPropertySheet* sheet) {
    auto* edit = Control<wxTextCtrl>(sheet, 1, Ids::kFolder);
    auto* invalid = Control<wxStaticText>(sheet, 1, Ids::kInvalidPathWarning);
    ASSERT_TRUE(edit && invalid);
    EXPECT_EQ(edit->GetValue(), data_.Str() + "/Content");
    EXPECT_FALSE(invalid->IsShown());
    EXPECT_EQ(Control<wxStaticText>(sheet, 1, Ids::kAvailableLabel)->GetLabel(), "Space left (on disk):");
    // `ChangeValue` emits no `wxEVT_TEXT`, so `Send` supplies it with the same text. A relative
    // path is expected to show the warning and a space of "0".
    edit->ChangeValue("relative/place");
    Send(edit, wxEVT_TEXT, 0, "relative/place");
    EXPECT_TRUE(T::RunLoopUntil([&] { return invalid->IsShown(); }));
    EXPECT_EQ(Control<wxStaticText>(sheet, 1, Ids::kSpaceAvailable)->GetLabel(), "0");
    const std::string target = data_.Str() + "/Moved";
    edit->ChangeValue(target);
    Send(edit, wxEVT_TEXT, 0, wxString::FromUTF8(target));
    EXPECT_TRUE(T::RunLoopUntil([&] { return !invalid->IsShown(); }));
    PressSheetButton(sheet, wxID_OK);
  });
  EXPECT_EQ(result, Ui::kIdOk);
  ASSERT_EQ(moves_.size(), 1u);
  // The move is recorded with the normalized form of the typed path.
  EXPECT_EQ(moves_[0], NormalizePath(data_.Str() + "/Moved"));
}

TEST_F(ToolsSheetWxTest, FolderPageLocksWhileAWorkerRunsAndUnlocksWhenToldItEnded) {
  namespace Ids = FolderOptionsIds;
  // Worker type 3 locks the folder page. Setting it to 0 later lets the page unlock when it is
  // told to.
  std::atomic<uint32_t> worker{3};
  services_.folder.currentWorkerType = [&] { return worker.load(); };
  const int result = Run(1, [&](WxPropertySheet* sheet) {
    auto* description = Control<wxStaticText>(sheet, 1, Ids::kDescription);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(description->GetLabel(), "Folder options are disabled while planet data is being downloaded.");
    for (int id : {Ids::kFolder, Ids::kBrowse, Ids::kVerify}) {
      EXPECT_FALSE(Control<wxWindow>(sheet, 1, id)->IsEnabled()) << id;
    }
    // The worker ends; the main dialog tells the open sheet from its thread.
    worker = 0;
    // Joining makes sure the message is posted before the loop is pumped to wait for it.
    std::thread([] {
      Ui::PostMessage(ToolsDialog::GetOpenWindowId(), {kMsgWorkerEnded, 0, 0, {}});
    }).join();
    // The unlock happens only when the loop handles the posted message, so the check pumps events
    // until Browse is enabled.
    EXPECT_TRUE(T::RunLoopUntil([&] { return Control<wxWindow>(sheet, 1, Ids::kBrowse)->IsEnabled(); }));
    EXPECT_TRUE(description->GetLabel().StartsWith("The Quorvane Vuzizura software client"));
    EXPECT_TRUE(Control<wxWindow>(sheet, 1, Ids::kFolder)->IsEnabled());
    PressSheetButton(sheet, wxID_CANCEL);
  });
  EXPECT_EQ(result, Ui::kIdCancel);
  EXPECT_TRUE(moves_.empty());
}

TEST_F(ToolsSheetWxTest, PlanetPageListsThePlanetListWithStatusAndSavesTheOrder) {
  namespace Ids = DynamicContentIds;
  const std::string shot = data_.Str() + "/sheet.png";
  const int result = Run(2, [&](WxPropertySheet* sheet) {
    auto* list = Control<wxListCtrl>(sheet, 2, Ids::kList);
    ASSERT_NE(list, nullptr);
    // Hidden package 22 is not offered.
    ASSERT_EQ(list->GetItemCount(), 4);
    EXPECT_EQ(list->GetItemText(0), "Oru - Rings");
    EXPECT_EQ(list->GetItemText(1), "Vexal - Core");
    EXPECT_EQ(list->GetItemText(2), "Oru - Deep Caves");
    EXPECT_EQ(list->GetItemText(3), "Vexal - North Shelf");
    EXPECT_TRUE(list->IsItemChecked(0));
    EXPECT_TRUE(list->IsItemChecked(1));
    EXPECT_FALSE(list->IsItemChecked(2));
    // Column 0 is expected to be 300 pixels wide.
    EXPECT_EQ(list->GetColumnWidth(0), 300);
    // Answers arrive from other threads and are shown one row after another.
    EXPECT_TRUE(T::RunLoopUntil([&] { return list->GetItemText(3, 1) != ""; }));
    EXPECT_EQ(list->GetItemText(0, 1), "75%");
    EXPECT_EQ(list->GetItemText(0, 2), wxString::FromUTF8(FormatByteSize(50000000)));
    EXPECT_EQ(list->GetItemText(3, 1), "Invalid package");

    // Tick "Deep Caves": it goes to the top.
    list->CheckItem(2, true);
    // Ticking the row moves it to the top asynchronously, so the check waits for it.
    EXPECT_TRUE(T::RunLoopUntil([&] { return list->GetItemText(0) == "Oru - Deep Caves"; }));
    // At the top, the row can only be moved down.
    EXPECT_TRUE(Control<wxWindow>(sheet, 2, Ids::kDeprioritize)->IsEnabled());
    EXPECT_FALSE(Control<wxWindow>(sheet, 2, Ids::kPrioritize)->IsEnabled());

    // Painted before the picture is taken.
    T::RunLoopUntil([] { return false; }, std::chrono::milliseconds(400));
    // Captures the whole root window into `shot`.
    const auto r = T::RunProgram({"import", "-window", "root", shot});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    PressSheetButton(sheet, wxID_OK);
  });
  EXPECT_EQ(result, Ui::kIdOk);
  // The stored order is the checked rows in list order, stored as a string value.
  EXPECT_EQ(UserValue("DynamicContent", "BGDownloadList"), "sz:23,21,11");
  // Pressing OK started exactly one download.
  EXPECT_EQ(downloads_, 1);
  // A picture of something, not of an empty screen.
  const auto colours = T::RunProgram({"convert", shot, "-format", "%k", "info:"});
  // `%k` prints the number of distinct colours. More than 50 means the picture is not a blank
  // screen.
  EXPECT_GT(std::atoi(colours.out.c_str()), 50) << colours.err;
  // `KEL_KEEP_SCREENSHOT` names a path to copy the screenshot to, so it can be kept.
  if (const char* keep = std::getenv("KEL_KEEP_SCREENSHOT")) fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace Kel
