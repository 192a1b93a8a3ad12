// ToolsDialog.cpp
#include "app/ToolsDialog.h"

#include "config/LangString.h"
#include "core/Exception.h"
#include "update/MainWindowLink.h"

namespace Kel {
namespace {

constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbIconError = 0x10;
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr uint32_t kStrCaption = 129;
constexpr const char* kApplyFailed = "Your settings could not be saved.";

struct PageRow {
  uint32_t templateId;
  uint32_t captionId;
  uint32_t iconId;
};
constexpr PageRow kPageTable[] = {{136, 1074, 197}, {187, 144, 202}, {188, 145, 203}};

}  // namespace

ToolsDialog::ToolsDialog(uint32_t mode, bool singlePage, Services services)
    : options_(std::move(services.options)),
      folder_(std::move(services.folder)),
      planets_(std::move(services.planets)) {
  if (mode > kPlanetPage) mode = kOptionsPage;
  for (uint32_t index = 0; index <= kPlanetPage; ++index) {
    if (singlePage && index != mode) continue;
    const PageRow& row = kPageTable[index];
    if (index == mode) start_ = pages_.size();
    pages_.push_back({index, row.templateId, LoadLangString(row.captionId), row.iconId});
  }
  initialised_.assign(pages_.size(), false);
  active_ = start_;
}

// However the sheet ends, status answers must no longer find the planet page.
ToolsDialog::~ToolsDialog() { planets_.Close(false); }

std::string ToolsDialog::GetCaption() const { return LoadLangString(kStrCaption); }

void ToolsDialog::OnInitDialog() {
  if (view_ == nullptr) return;
  if (!view_->SetButtonText(kIdOk, LoadLangString(1099))) {
    view_->MessageBox("Internal error: Couldn't get dialog item IDOK", "", kMbOk);
  }
  if (!view_->SetButtonText(kIdCancel, LoadLangString(1100))) {
    view_->MessageBox("Internal error: Couldn't get dialog item IDCANCEL", "", kMbOk);
  }
}

void ToolsDialog::OnPageActivated(size_t position) {
  if (position >= pages_.size()) return;
  active_ = position;
  activated_ = true;
  const bool first = !initialised_[position];
  initialised_[position] = true;
  switch (pages_[position].index) {
    case kOptionsPage:
      if (first) options_.OnInitDialog();
      break;
    case kFolderPage:
      if (first) folder_.OnInitDialog();
      folder_.OnSetActive();
      break;
    case kPlanetPage:
      if (first) planets_.OnInitDialog();
      planets_.OnSetActive();
      break;
  }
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
    if (view_ != nullptr) {
      const std::string detail = e.what();
      view_->MessageBox(detail.empty() ? kApplyFailed : std::string(kApplyFailed) + "\n" + detail,
                        "", kMbIconError);
    }
  }
  planets_.Close(false);
  return kIdOk;
}

int ToolsDialog::OnCancel() {
  planets_.Close(false);
  return kIdCancel;
}

void ToolsDialog::OnWorkerMessage(uint32_t message) {
  if (message != kMsgWorkerEnded && message != kMsgRefreshToolsSheet) return;
  if (GetActivePage() == kFolderPage && initialised_[active_]) folder_.OnWorkerChanged();
}

}  // namespace Kel
