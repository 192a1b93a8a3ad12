// ToolsDialog.h: the Tools sheet: the client options, folder and planet-data
// pages, of which OK applies only the one showing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/DynamicContentDlg.h"
#include "app/FolderOptionsDlg.h"
#include "app/KelClientOptionsDlg.h"
#include "platform/PropertySheetView.h"
#include "platform/UiHost.h"

namespace Kel {

// What the three pages ask of the rest of the program.
struct ToolsDialogServices {
  KelClientOptionsDlg::Services options = KelClientOptionsDlg::DefaultServices();
  FolderOptionsDlg::Services folder = FolderOptionsDlg::DefaultServices();
  DynamicContentDlg::Services planets = DynamicContentDlg::DefaultServices();
};

class ToolsDialog : public Ui::IPropertySheetEvents, public Ui::IMessageTarget {
 public:
  // Page indexes of the sheet's table.
  static constexpr uint32_t kOptionsPage = 0;
  static constexpr uint32_t kFolderPage = 1;
  static constexpr uint32_t kPlanetPage = 2;

  struct PageInfo {
    uint32_t index;       // in the table above
    uint32_t templateId;  // the page's dialog template
    std::string caption;  // tab text, in the thread's language
    uint32_t iconId;
  };

  using Services = ToolsDialogServices;

  // All three pages with `mode` shown first, or only the page `mode`.
  ToolsDialog(uint32_t mode, bool singlePage, Services services = Services());
  ~ToolsDialog();
  ToolsDialog(const ToolsDialog&) = delete;
  ToolsDialog& operator=(const ToolsDialog&) = delete;

  // Shows the sheet modally over `parent`; kIdOk or kIdCancel. Without a
  // toolkit (no sheet view can be made) kIdCancel at once. While it shows,
  // the sheet takes messages at GetOpenWindowId().
  int DoModal(Ui::WindowId parent = Ui::kNoWindow);
  // The message target of the sheet showing now; kNoWindow when none shows.
  // Any thread may read it and post to it.
  static Ui::WindowId GetOpenWindowId();
  // The Tools button: a sheet with the program's services, shown modally.
  static int Show(uint32_t mode, bool singlePage, Ui::WindowId parent = Ui::kNoWindow);
  // The sheet's window (tests may drive the model without one).
  void SetView(Ui::IPropertySheetView* view);

  std::string GetCaption() const;
  // The pages in the sheet, in tab order.
  const std::vector<PageInfo>& GetPages() const { return pages_; }
  // The tab shown first.
  size_t GetStartPosition() const { return start_; }

  KelClientOptionsDlg& Options() { return options_; }
  FolderOptionsDlg& Folders() { return folder_; }
  DynamicContentDlg& Planets() { return planets_; }

  void OnInitDialog() override;
  // The tab at `position` became the one showing: its first activation
  // initialises the page, every one activates it.
  void OnPageActivated(size_t position) override;
  // Table index of the page showing.
  uint32_t GetActivePage() const;

  // The sheet's buttons; they return the code the sheet ends with (1, 2).
  int OnOK() override;
  int OnCancel() override;
  // A worker started or ended (+0xB) or the sheet should refresh (+0x14).
  void OnWorkerMessage(uint32_t message);
  // Ui::IMessageTarget
  intptr_t OnMessage(const Ui::Message& message) override;

 private:
  KelClientOptionsDlg options_;
  FolderOptionsDlg folder_;
  DynamicContentDlg planets_;
  Ui::IPropertySheetView* view_ = nullptr;
  std::vector<PageInfo> pages_;
  std::vector<Ui::IPropertyPageEvents*> pageEvents_;
  std::vector<bool> initialised_;
  size_t start_ = 0;
  size_t active_ = 0;
};

}  // namespace Kel
