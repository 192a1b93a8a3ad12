// The planet page in its wx window with the program's own services: a world
// served on loopback, one package already fetched from it, and the list
// filled from the planet list with each row's status from the real file
// collector, whose answers come from its own thread.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/listctrl.h>

#include <map>
#include <set>
#include <string>

#include "app/ToolsDialog.h"
#include "core/TextUtils.h"
#include "platform/ToolsSheetTemplates.h"
#include "platform/wx/WxPropertySheet.h"
#include "tests/app/PlanetWorld.h"
#include "tests/app/gui/WxTestEnvironment.h"
#include "tests/update/ContentWorld.h"

namespace Kel::Test::ContentTesting {
namespace {

using Ui::Wx::GetOpenPropertySheet;
using Ui::Wx::WxPropertySheet;

class PlanetPageServedWxTest : public ContentWorldTest {
 protected:
  void SetUp() override {
    ContentWorldTest::SetUp();
    Ui::Wx::RegisterWxToolsSheet();
  }

  // Fetches the pending files of `packages` from the servers.
  void Fetch(const std::set<uint16_t>& packages) {
    std::shared_ptr<Kel::ThreadJob> job = CD::StartDownloadThread(CD::GetPendingFiles(packages));
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(WaitUntil([] { return !CD::IsDownloadThreadRunning(); }, 240)) << "the run did not end";
    EXPECT_TRUE(job->IsFinished());
  }
};

TEST_F(PlanetPageServedWxTest, ListShowsThePlanetListWithEachPackagesStatusFromTheCollector) {
  Watchdog watchdog(300);
  std::map<uint16_t, PlanetWorldPackage> world = MakePlanetWorld(root_.string(), serve_.string(), 41);
  StartServers();
  SetRegistryString(Kel::Settings::BGDownloadList, "201,102");
  CD::Initialize();
  Fetch({201});

  ToolsDialog sheet(ToolsDialog::kPlanetPage, false);
  const auto check = [&](WxPropertySheet* open) {
    auto* list = dynamic_cast<wxListCtrl*>(open->GetWxPage(2)->FindControl(DynamicContentIds::kList));
    ASSERT_NE(list, nullptr);
    // Required packages are not offered; the chosen ones lead in their order.
    ASSERT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(list->GetItemText(0), "Planet Two - South");
    EXPECT_EQ(list->GetItemText(1), "Planet One - North");
    EXPECT_EQ(list->GetItemText(2), "Planet Two - East");
    EXPECT_TRUE(list->IsItemChecked(0));
    EXPECT_TRUE(list->IsItemChecked(1));
    EXPECT_FALSE(list->IsItemChecked(2));
    EXPECT_TRUE(RunLoopUntil([&] { return list->GetItemText(2, 1) != ""; }, std::chrono::milliseconds(60000)))
        << "the collector did not answer every row";
    EXPECT_EQ(list->GetItemText(0, 1), "100%");
    EXPECT_EQ(list->GetItemText(0, 2), wxString::FromUTF8(FormatByteSize(0)));
    EXPECT_EQ(list->GetItemText(1, 1), "0%");
    EXPECT_EQ(list->GetItemText(1, 2), wxString::FromUTF8(FormatByteSize(world[102].storedBytes)));
    EXPECT_EQ(list->GetItemText(2, 1), "0%");
    EXPECT_EQ(list->GetItemText(2, 2), wxString::FromUTF8(FormatByteSize(world[202].storedBytes)));
  };
  wxTheApp->CallAfter([&] {
    WxPropertySheet* open = GetOpenPropertySheet();
    ASSERT_NE(open, nullptr);
    check(open);
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    open->GetEventHandler()->ProcessEvent(cancel);
  });
  EXPECT_EQ(sheet.DoModal(), Ui::kIdCancel);
  std::string saved;
  Kel::Settings::BGDownloadList.GetString(saved);
  EXPECT_EQ(saved, "201,102");
}

}  // namespace
}  // namespace Kel::Test::ContentTesting
