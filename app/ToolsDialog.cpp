// ToolsDialog.cpp
#include "app/ToolsDialog.h"

#include <atomic>

#include "config/LangString.h"
#include "core/Exception.h"
#include "platform/UiHost.h"
#include "update/MainWindowLink.h"

namespace Kel {
namespace {

constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbIconError = 0x10;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr uint32_t kStrCaption = 129;
constexpr const char* kApplyFailed = "Your settings could not be saved.";

// Id of the sheet being shown, which GetOpenWindowId reads from any thread. DoModal saves the
// previous value and puts it back, so a sheet opened inside another leaves the outer sheet's id in
// place when it ends.
std::atomic<Ui::WindowId> g_openSheet{Ui::kNoWindow};

struct PageRow {
  uint32_t templateId;
  uint32_t captionId;
  uint32_t iconId;
};
// Rows are in page-index order, because the constructor reads kPageTable[index] for each index
// from 0 to kPlanetPage.
constexpr PageRow kPageTable[] = {{136, 1074, 197}, {187, 144, 202}, {188, 145, 203}};

}  // namespace

ToolsDialog::ToolsDialog(uint32_t mode, bool singlePage, Services services)
    : options_(std::move(services.options)),
      folder_(std::move(services.folder)),
      planets_(std::move(services.planets)) {
  // An unknown mode falls back to the options page, so the mode's page is always added and pages_
  // is never empty.
  if (mode > kPlanetPage) mode = kOptionsPage;
  for (uint32_t index = 0; index <= kPlanetPage; ++index) {
    if (singlePage && index != mode) continue;
    const PageRow& row = kPageTable[index];
    // The position before the push is the mode page's tab. For example, mode 1 gives start_ 1 with
    // all pages and start_ 0 with singlePage.
    if (index == mode) start_ = pages_.size();
    pages_.push_back({index, row.templateId, LoadLangString(row.captionId), row.iconId});
    // pageEvents_ stays parallel to pages_, with one handler per tab position.
    pageEvents_.push_back(index == kOptionsPage  ? static_cast<Ui::IPropertyPageEvents*>(&options_)
                          : index == kFolderPage ? static_cast<Ui::IPropertyPageEvents*>(&folder_)
                                                 : static_cast<Ui::IPropertyPageEvents*>(&planets_));
  }
  initialised_.assign(pages_.size(), false);
  active_ = start_;
}

// However the sheet ends, status answers must no longer find the planet page.
ToolsDialog::~ToolsDialog() { planets_.Close(false); }

std::string ToolsDialog::GetCaption() const { return LoadLangString(kStrCaption); }

void ToolsDialog::SetView(Ui::IPropertySheetView* view) {
  view_ = view;
  for (size_t i = 0; i < pages_.size(); ++i) {
    // A null view detaches every page.
    Ui::IPropertyPageView* page = view != nullptr ? view->GetPage(i) : nullptr;
    switch (pages_[i].index) {
      case kOptionsPage: options_.SetView(page); break;
      case kFolderPage: folder_.SetView(page); break;
      case kPlanetPage: planets_.SetView(page); break;
    }
  }
}

int ToolsDialog::DoModal(Ui::WindowId parent) {
  std::vector<Ui::PropertyPageSpec> specs;
  for (size_t i = 0; i < pages_.size(); ++i) {
    specs.push_back({static_cast<int>(pages_[i].templateId), pages_[i].caption,
                     static_cast<int>(pages_[i].iconId), pageEvents_[i]});
  }
  std::unique_ptr<Ui::IPropertySheetView> view =
      Ui::CreatePropertySheetView(GetCaption(), specs, start_, *this, parent);
  // OnCancel also closes the planet page, so a sheet that could not be made ends like a cancelled
  // one.
  if (view == nullptr) return OnCancel();
  SetView(view.get());
  Ui::IUiHost* host = Ui::GetUiHost();
  // Without a UI host the sheet gets no id, and GetOpenWindowId reports kNoWindow while it shows.
  const Ui::WindowId id = host != nullptr ? host->Register(this) : Ui::kNoWindow;
  const Ui::WindowId outer = g_openSheet.exchange(id);
  const int result = view->DoModal();
  g_openSheet.store(outer);
  if (id != Ui::kNoWindow) host->Unregister(id);
  // The pages are detached before the view is destroyed at the end of this function.
  SetView(nullptr);
  return result;
}

Ui::WindowId ToolsDialog::GetOpenWindowId() { return g_openSheet.load(); }

int ToolsDialog::Show(uint32_t mode, bool singlePage, Ui::WindowId parent) {
  ToolsDialog sheet(mode, singlePage);
  return sheet.DoModal(parent);
}

intptr_t ToolsDialog::OnMessage(const Ui::Message& message) {
  OnWorkerMessage(message.id);
  return 0;
}

void ToolsDialog::OnInitDialog() {
  if (view_ == nullptr) return;
  if (!view_->SetButtonText(kIdOk, LoadLangString(1099))) {
    Ui::ShowMessageBox("Internal error: Couldn't get dialog item IDOK", "", kMbOk);
  }
  if (!view_->SetButtonText(kIdCancel, LoadLangString(1100))) {
    Ui::ShowMessageBox("Internal error: Couldn't get dialog item IDCANCEL", "", kMbOk);
  }
}

void ToolsDialog::OnPageActivated(size_t position) {
  if (position >= pages_.size()) return;
  active_ = position;
  // Each page's OnInitPage runs once per sheet, before its first OnSetActive.
  if (!initialised_[position]) {
    initialised_[position] = true;
    pageEvents_[position]->OnInitPage();
  }
  pageEvents_[position]->OnSetActive();
}

uint32_t ToolsDialog::GetActivePage() const { return pages_[active_].index; }

int ToolsDialog::OnOK() {
  // By the page itself, not by its tab position: a sheet of one page has
  // the folder or planet page at position 0.
  try {
    switch (GetActivePage()) {
      case kOptionsPage: options_.Apply(); break;
      case kFolderPage: folder_.Apply(); break;
      case kPlanetPage: planets_.Close(true); break;
    }
  } catch (const Exception& e) {
    // A failed apply is reported, but the sheet still ends with kIdOk. The exception's text, when
    // there is one, goes on its own line below the fixed message.
    const std::string detail = e.what();
    Ui::ShowMessageBox(detail.empty() ? kApplyFailed : std::string(kApplyFailed) + "\n" + detail,
                       "", kMbIconError);
  }
  // This runs for every page, including after Close(true) on the planet page.
  planets_.Close(false);
  return kIdOk;
}

int ToolsDialog::OnCancel() {
  planets_.Close(false);
  return kIdCancel;
}

void ToolsDialog::OnWorkerMessage(uint32_t message) {
  if (message != kMsgWorkerEnded && message != kMsgRefreshToolsSheet) return;
  // Only the folder page reacts, and only while it shows and after it has been initialised.
  if (GetActivePage() == kFolderPage && initialised_[active_]) folder_.OnWorkerChanged();
}

}  // namespace Kel
