// The planet-data move as a player makes it in the windows: the Tools sheet's
// Folders page with the program's own services, a folder typed into its box,
// OK; the move worker, the update manager's pool and the shipped updater,
// with no pkexec on PATH. Python's hashlib finds every file at the new place
// with the bytes it had, the registry file holds the new place, and a
// screenshot (ImageMagick) shows the page with the folder typed.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/ToolsDialog.h"
#include "config/AppFolders.h"
#include "config/RegistrySettings.h"
#include "core/Event.h"
#include "core/FilesAndPaths.h"
#include "platform/ToolsSheetTemplates.h"
#include "platform/wx/WxPropertySheet.h"
#include "tests/app/gui/WxTestEnvironment.h"
#include "tests/support/TestSupport.h"
#include "tests/update/RecordingWindowLink.h"
#include "tests/update/ScopedContentFolders.h"
#include "update/BackgroundStatus.h"
#include "update/ClientHandover.h"
#include "update/MainWindowLink.h"
#include "update/UpdateManager.h"
#include "update/WorkerController.h"

namespace Kel {
namespace {

namespace fs = std::filesystem;
namespace T = Kel::Test;
namespace UM = Kel::UpdateManager;
using Ui::Wx::GetOpenPropertySheet;
using Ui::Wx::WxPropertySheet;

std::string Digests(const fs::path& folder) { return T::TreeDigest(folder); }

class FolderMoveWxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Ui::Wx::RegisterWxToolsSheet();
    WorkerController::ResetForTesting();
    WorkerController::SetFinishedCallback([this](std::shared_ptr<ICLWorker>) { ended_.Set(); });
    WorkerController::SetFailedCallback([this](bool) { ended_.Set(); });
    UM::ResetForTesting();
    UM::Init();
    UM::SetMoveUpdaterForTesting((fs::path(T::BinaryDir()) / "tools" / "QuorvaneUpdater.exe").string());
  }
  void TearDown() override {
    UM::SetMoveUpdaterForTesting("");
    UM::Shutdown();
    UM::ResetForTesting();
    WorkerController::ResetForTesting();
    BackgroundStatus::ResetForTesting();
  }

  T::ScopedContentFolders folders_;
  T::ScopedEnv registry_{"KEL_REGISTRY_DIR", (folders_.Root() / "reg").string()};
  Event ended_{false};
};

TEST_F(FolderMoveWxTest, TypedFolderAndOkMoveThePlanetDataWithoutPkexec) {
  namespace Ids = FolderOptionsIds;
  T::WriteFileBytes(folders_.DynamicContent() / "territories_t1_01.pak", T::RandomBytes(300000, 11));
  T::WriteFileBytes(folders_.PublicUsersData() / "cache" / "deep" / "x.bin", T::RandomBytes(5000, 12));
  const std::string before = Digests(folders_.PublicUsersData());
  const fs::path target = folders_.Root() / "games" / "planets";
  const std::string shot = folders_.Root().string() + "/folders-page.png";
  T::RecordingWindowLink link;

  int result = 0;
  {
    // No pkexec, nor anything else, on PATH while the sheet runs and the move.
    std::optional<T::ScopedEnv> path;
    path.emplace("PATH", (folders_.Root() / "no-programs").string());
    ToolsDialog sheet(1, false);
    wxTheApp->CallAfter([&] {
      WxPropertySheet* open = GetOpenPropertySheet();
      ASSERT_NE(open, nullptr);
      auto* page = open->GetWxPage(1);
      ASSERT_NE(page, nullptr);
      auto* edit = dynamic_cast<wxTextCtrl*>(page->FindControl(Ids::kFolder));
      auto* invalid = dynamic_cast<wxStaticText*>(page->FindControl(Ids::kInvalidPathWarning));
      ASSERT_TRUE(edit && invalid);
      EXPECT_EQ(NormalizePath(edit->GetValue().ToStdString()), NormalizePath(folders_.Parent().string()));
      // Typed as a player types it.
      edit->SetFocus();
      edit->SelectAll();
      edit->WriteText(wxString::FromUTF8(target.string()));
      EXPECT_TRUE(T::RunLoopUntil([&] { return !invalid->IsShown(); }));
      T::RunLoopUntil([] { return false; }, std::chrono::milliseconds(300));
      EXPECT_EQ(T::RunProgram({"/usr/bin/import", "-window", "root", shot}).exitCode, 0);
      wxCommandEvent ok(wxEVT_BUTTON, wxID_OK);
      open->GetEventHandler()->ProcessEvent(ok);
    });
    result = sheet.DoModal();
    EXPECT_TRUE(T::RunLoopUntil([&] { return ended_.TimedWait(KelDuration(0, KelTimePrecision::Second)); },
                                std::chrono::milliseconds(120000)))
        << "the move did not end";
  }
  EXPECT_EQ(result, Ui::kIdOk);
  ASSERT_TRUE(link.WaitFor(1));
  EXPECT_EQ(link.Messages().back().message, kMsgContentMoveEnded);
  EXPECT_EQ(link.Messages().back().wParam, 0u) << "the move failed";

  EXPECT_EQ(Digests(target / "public_users_data"), before);
  EXPECT_FALSE(fs::exists(folders_.PublicUsersData()));
  std::string stored;
  Settings::PublicUsersDataParentFolder.GetString(stored);
  EXPECT_EQ(fs::path(stored), fs::path(NormalizePath(target.string())));
  EXPECT_EQ(fs::path(AppFolders::GetPublicUsersDataParentFolder()), fs::path(stored));
  // Written by this process's own updater: every file is this user's.
  EXPECT_EQ(T::RunPython("import os, sys\n"
                         "print({os.lstat(os.path.join(d, f)).st_uid for d, _, fs in os.walk(sys.argv[1]) for f in fs})\n",
                         {(target / "public_users_data").string()}),
            "{" + std::to_string(getuid()) + "}\n");
  // The picture holds the page's text in several colours, not one blank.
  const auto colours = T::RunProgram({"convert", shot, "-format", "%k", "info:"});
  EXPECT_GT(std::atoi(colours.out.c_str()), 20) << colours.err;
  if (const char* keep = std::getenv("KEL_KEEP_SCREENSHOT_MOVE")) {
    fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace Kel
