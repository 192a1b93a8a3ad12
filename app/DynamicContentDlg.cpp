// DynamicContentDlg.cpp
#include "app/DynamicContentDlg.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "config/LangString.h"
#include "core/Exception.h"
#include "core/NamedLock.h"
#include "core/TextUtils.h"
#include "update/ContentDownload.h"
#include "update/DownloadDynamicContentWorker.h"
#include "update/PlanetList.h"
#include "update/PlanetSelection.h"
#include "update/WorkerController.h"

namespace Kel {
namespace {

namespace Ids = DynamicContentIds;

constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kStrDescription = 158;
constexpr uint32_t kStrMoving = 1261;
// The worker type whose run locks the list: while it is current, the list is disabled, and Close
// saves nothing.
constexpr uint32_t kWorkerMoveContent = 2;
// The page's own message: one status answer (wParam = row key, lParam =
// valid, text = "generation total missing").
constexpr uint32_t kMsgPackageStatus = Ui::kWmApp + 0x40;
// These texts head the error box shown by Close; an exception's own text, if any, follows on a new
// line.
constexpr const char* kSaveFailed = "The planet selection could not be saved.";
constexpr const char* kStartFailed = "The planet-data download could not be started.";

// The page that status answers may reach, behind the page lock. Never
// destroyed: a collector thread may still answer while the program ends.
struct CurrentPage {
  // serial names the opening of the page that is current; lastSerial only grows, so an answer
  // asked for by an earlier opening, even of the same object, never matches.
  NamedLock lock{"DynamicContentDlg", false, false};
  DynamicContentDlg* page = nullptr;
  Ui::WindowId window = Ui::kNoWindow;
  uint64_t serial = 0;
  uint64_t lastSerial = 0;
};

// The registry is built on first use and never deleted, so a late answer from another thread still
// finds a live lock.
CurrentPage& Current() {
  static CurrentPage* current = new CurrentPage;
  return *current;
}

}  // namespace

// Binds every hook to ContentDownload and WorkerController; the page reaches data and workers only
// through these hooks.
DynamicContentDlg::Services DynamicContentDlg::DefaultServices() {
  Services s;
  s.selectPlanets = [] { return ContentDownload::SelectPlanets(); };
  s.packageIds = [] { return ContentDownload::GetPackageIds(false); };
  s.requiredPackages = [] { return ContentDownload::GetRequiredPackages(); };
  s.displayName = [](uint16_t id) { return ContentDownload::GetPackageDisplayName(id); };
  s.savePlanetSelection = [](const std::vector<uint16_t>& ids) {
    ContentDownload::SavePlanetSelection(ids);
  };
  // The callback may run on another thread, so it must go through DeliverStatus and not touch the
  // page.
  s.queryPackageStatus = [](uint16_t id, StatusCallback callback) {
    ContentDownload::QueryPackageStatus(id, std::move(callback));
  };
  s.postDownloadWorker = [] {
    WorkerController::Post(std::make_shared<DownloadDynamicContentWorker>(
        DownloadDynamicContentWorker::kModeRequired, false));
  };
  s.currentWorkerType = [] { return WorkerController::GetCurrentWorkerType(); };
  return s;
}

DynamicContentDlg::DynamicContentDlg(Services services) : services_(std::move(services)) {}

DynamicContentDlg::~DynamicContentDlg() { StopBeingCurrent(); }

// Clears the registry only when it still names this page, so a newer page stays current. Close and
// the destructor both call this; the second call finds nothing left to undo.
void DynamicContentDlg::StopBeingCurrent() {
  {
    CurrentPage& current = Current();
    NamedLockGuard guard(current.lock);
    if (current.page == this) {
      current.page = nullptr;
      current.window = Ui::kNoWindow;
    }
  }
  // Answers already on their way to this page are dropped with it.
  // A host that was replaced meanwhile has dropped its targets with itself.
  if (windowId_ != Ui::kNoWindow && Ui::GetUiHost() == host_) host_->Unregister(windowId_);
  windowId_ = Ui::kNoWindow;
  host_ = nullptr;
}

// Example: total 200 and missing 50 leave 150 here, so 150 * 100 / 200 gives "75%". Missing 300 is
// clamped to 200, giving "0%", and a total of 0 also gives "0%". The 128-bit product keeps here *
// 100 from overflowing for large totals.
std::string DynamicContentDlg::StatusText(bool valid, uint64_t total, uint64_t missing) {
  if (!valid) return "Invalid package";
  // More missing than there is would be inconsistent data; never below 0 %.
  missing = std::min(missing, total);
  const unsigned __int128 here = total - missing;
  const uint64_t percent = total == 0 ? 0 : static_cast<uint64_t>(here * 100 / total);
  return std::to_string(percent) + "%";
}

// Higher priority comes first, and equal priorities sort by name. Every unchecked row (priority 0)
// therefore sits after all checked rows, in name order.
bool DynamicContentDlg::ComesBefore(const Entry& a, const Entry& b) {
  if (a.priority != b.priority) return a.priority > b.priority;
  return a.displayName.compare(b.displayName) < 0;
}

bool DynamicContentDlg::IsCurrentPage() const {
  CurrentPage& current = Current();
  NamedLockGuard guard(current.lock);
  return current.page == this;
}

// Registers with the host only once. Each call takes a new serial, so status answers requested
// before the call are dropped.
void DynamicContentDlg::OnInitDialog() {
  if (windowId_ == Ui::kNoWindow) {
    host_ = Ui::GetUiHost();
    if (host_ != nullptr) windowId_ = host_->Register(this);
  }
  {
    CurrentPage& current = Current();
    NamedLockGuard guard(current.lock);
    current.page = this;
    current.window = windowId_;
    current.serial = ++current.lastSerial;
    serial_ = current.serial;
  }
  if (view_ != nullptr && !view_->SetItemText(Ids::kDescription, LoadLangString(kStrDescription))) {
    Ui::ShowMessageBox("Internal error: Couldn't get dialog item IDC_DESCRIPTION", "", kMbOk);
  }
}

// A running move worker disables the list. Otherwise the list is rebuilt from the saved choice.
// Both move buttons start disabled until a row is marked.
void DynamicContentDlg::OnSetActive() {
  if (services_.currentWorkerType() == kWorkerMoveContent) {
    // The list shown may no longer be the saved choice; OK must not save it.
    filled_ = false;
    if (view_ != nullptr) {
      view_->SetItemText(Ids::kDescription, LoadLangString(kStrMoving));
      view_->EnableItem(Ids::kList, false);
    }
  } else {
    FillList();
    if (view_ != nullptr) {
      view_->SetItemText(Ids::kDescription, LoadLangString(kStrDescription));
      view_->EnableItem(Ids::kList, true);
    }
  }
  if (view_ != nullptr) {
    view_->EnableItem(Ids::kPrioritize, false);
    view_->EnableItem(Ids::kDeprioritize, false);
  }
}

// Raising the generation makes answers to the previous fill stale. Required packages are left out
// of the list, and keys restart at 1 on each fill.
void DynamicContentDlg::FillList() {
  ++generation_;
  entries_.clear();
  hasMarked_ = false;
  const std::vector<uint16_t> selected = services_.selectPlanets();
  std::vector<uint16_t> all = services_.packageIds();
  const std::vector<uint16_t> required = services_.requiredPackages();
  std::erase_if(all, [&](uint16_t id) {
    return std::find(required.begin(), required.end(), id) != required.end();
  });
  uint32_t key = 0;
  for (uint16_t id : all) {
    Entry e;
    e.displayName = services_.displayName(id);
    e.id = id;
    // The first place counts: a saved list may name an id twice.
    const auto at = std::find(selected.begin(), selected.end(), id);
    // Example: with a saved order [7, 3, 9], id 7 gets 3 - 0 + 1 = 4, id 9 gets 1 + 1 = 2, and an
    // unlisted id gets 0. The first saved id therefore has the highest priority.
    e.priority = at == selected.end() ? 0 : static_cast<int32_t>(selected.end() - at) + 1;
    e.key = ++key;
    entries_.push_back(std::move(e));
  }
  filled_ = true;
  SortAndShow();
  RequestNextStatus();
}

// Each row has three columns (name, status, size to download) and is checked when its priority is
// above 0.
void DynamicContentDlg::SortAndShow() {
  std::stable_sort(entries_.begin(), entries_.end(), ComesBefore);
  if (view_ == nullptr) return;
  std::vector<Ui::ListRow> rows;
  rows.reserve(entries_.size());
  for (const Entry& e : entries_) {
    rows.push_back({{e.displayName, e.status, e.toDownload}, e.priority > 0});
  }
  view_->SetListRows(Ids::kList, rows);
}

// Only one status request is out at a time. OnStatus asks for the next one, so the answers walk
// down the list. The callback captures values rather than the page, so it holds no pointer to an
// object that may be gone.
void DynamicContentDlg::RequestNextStatus() {
  if (!services_.queryPackageStatus) return;
  const auto next = std::find_if(entries_.begin(), entries_.end(),
                                 [](const Entry& e) { return !e.statusRequested; });
  if (next == entries_.end()) return;
  next->statusRequested = true;
  const uint64_t serial = serial_;
  const uint64_t generation = generation_;
  const uint32_t key = next->key;
  services_.queryPackageStatus(next->id, [serial, generation, key](bool valid, uint64_t total,
                                                                    uint64_t missing) {
    DeliverStatus(serial, generation, key, valid, total, missing);
  });
}

// On the answering thread: only checks that the page is still the one asked
// for and posts the answer to it; the UI host drops it once the page is gone.
void DynamicContentDlg::DeliverStatus(uint64_t serial, uint64_t generation, uint32_t key,
                                      bool valid, uint64_t total, uint64_t missing) {
  Ui::WindowId window = Ui::kNoWindow;
  {
    CurrentPage& current = Current();
    NamedLockGuard guard(current.lock);
    if (current.page == nullptr || current.serial != serial) return;
    window = current.window;
  }
  Ui::Message message;
  message.id = kMsgPackageStatus;
  message.wParam = key;
  message.lParam = valid ? 1 : 0;
  // wParam carries the key and lParam the validity, so the generation and the two sizes travel as
  // text.
  message.text = std::to_string(generation) + " " + std::to_string(total) + " " +
                 std::to_string(missing);
  Ui::PostMessage(window, std::move(message));
}

// Ignores other messages, answers that arrive after the page stopped being current, and text that
// does not hold three numbers. Every path returns 0.
intptr_t DynamicContentDlg::OnMessage(const Ui::Message& message) {
  if (message.id != kMsgPackageStatus || !IsCurrentPage()) return 0;
  uint64_t generation = 0, total = 0, missing = 0;
  if (std::sscanf(message.text.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64, &generation, &total,
                  &missing) != 3) {
    return 0;
  }
  OnStatus(generation, static_cast<uint32_t>(message.wParam), message.lParam != 0, total, missing);
  return 0;
}

void DynamicContentDlg::OnStatus(uint64_t generation, uint32_t key, bool valid, uint64_t total,
                                 uint64_t missing) {
  // A stale answer asks for no next status: the newer fill has started its own chain.
  if (generation != generation_) return;
  // The row is looked up by key because sorting may have moved the entry since the request.
  const int row = RowOfKey(key);
  if (row >= 0) {
    Entry& e = entries_[static_cast<size_t>(row)];
    e.status = StatusText(valid, total, missing);
    e.toDownload = valid ? FormatByteSize(std::min(missing, total)) : std::string();
    if (view_ != nullptr) {
      view_->SetListCell(Ids::kList, static_cast<size_t>(row), 1, e.status);
      view_->SetListCell(Ids::kList, static_cast<size_t>(row), 2, e.toDownload);
    }
  }
  RequestNextStatus();
}

int DynamicContentDlg::RowOfKey(uint32_t key) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].key == key) return static_cast<int>(i);
  }
  return -1;
}

// Only checked rows can move, and never the top row. Since checked rows sort first, the row above
// a checked row is checked too.
bool DynamicContentDlg::CanPrioritize(size_t row) const {
  return row < entries_.size() && entries_[row].priority > 0 && row != 0;
}

// A row can move down only when the row below it is also checked, so it never moves into the
// unchecked part.
bool DynamicContentDlg::CanDeprioritize(size_t row) const {
  return row < entries_.size() && entries_[row].priority > 0 && row + 1 < entries_.size() &&
         entries_[row + 1].priority > 0;
}

void DynamicContentDlg::UpdateButtons() {
  if (view_ == nullptr) return;
  const int row = hasMarked_ ? RowOfKey(markedKey_) : -1;
  view_->EnableItem(Ids::kPrioritize, row >= 0 && CanPrioritize(static_cast<size_t>(row)));
  view_->EnableItem(Ids::kDeprioritize, row >= 0 && CanDeprioritize(static_cast<size_t>(row)));
}

void DynamicContentDlg::ShowMarked() {
  const int row = hasMarked_ ? RowOfKey(markedKey_) : -1;
  if (view_ != nullptr && row >= 0) view_->SelectListRow(Ids::kList, static_cast<size_t>(row));
}

void DynamicContentDlg::OnCheckChanged(size_t row, bool checked) {
  if (row >= entries_.size()) return;
  Entry& e = entries_[row];
  // The list reports its own check marks as well: only a real change counts.
  if (checked == (e.priority > 0)) return;
  // A newly checked entry gets the highest priority so far plus one, so it goes to the top.
  // Example: with priorities 4, 2 and 0 it gets 5.
  if (checked) {
    int32_t highest = 0;
    for (const Entry& other : entries_) highest = std::max(highest, other.priority);
    e.priority = highest + 1;
  } else {
    e.priority = 0;
  }
  // The entry is marked by key, so the selection and buttons follow it after the resort.
  markedKey_ = e.key;
  hasMarked_ = true;
  SortAndShow();
  UpdateButtons();
  ShowMarked();
}

void DynamicContentDlg::OnRowSelected(size_t row) {
  if (row >= entries_.size()) return;
  markedKey_ = entries_[row].key;
  hasMarked_ = true;
  UpdateButtons();
}

void DynamicContentDlg::OnPrioritize() {
  const int row = hasMarked_ ? RowOfKey(markedKey_) : -1;
  if (row < 0 || !CanPrioritize(static_cast<size_t>(row))) return;
  // Trading priorities with the row above makes the two swap places on the next sort.
  std::swap(entries_[static_cast<size_t>(row)].priority,
            entries_[static_cast<size_t>(row) - 1].priority);
  SortAndShow();
  UpdateButtons();
  ShowMarked();
}

void DynamicContentDlg::OnDeprioritize() {
  const int row = hasMarked_ ? RowOfKey(markedKey_) : -1;
  if (row < 0 || !CanDeprioritize(static_cast<size_t>(row))) return;
  std::swap(entries_[static_cast<size_t>(row)].priority,
            entries_[static_cast<size_t>(row) + 1].priority);
  SortAndShow();
  UpdateButtons();
  ShowMarked();
}

// Each move is checked against the marked row, so clicks on disabled or stale buttons do nothing.
void DynamicContentDlg::OnCommand(int id) {
  if (id == Ids::kPrioritize) OnPrioritize();
  if (id == Ids::kDeprioritize) OnDeprioritize();
}

void DynamicContentDlg::OnListCheck(int id, size_t row, bool checked) {
  if (id == Ids::kList) OnCheckChanged(row, checked);
}

void DynamicContentDlg::OnListSelect(int id, size_t row) {
  if (id == Ids::kList) OnRowSelected(row);
}

// Stops being current before anything else, so no later status answer reaches the page. It returns
// true on every path. Checked ids are saved in display order, highest priority first, and the
// download worker is posted only after the save succeeds.
bool DynamicContentDlg::Close(bool apply) {
  StopBeingCurrent();
  // Saving and posting happen without the page lock: posting may stop a
  // worker whose thread is waiting for that lock.
  if (!apply || !filled_ || services_.currentWorkerType() == kWorkerMoveContent) return true;
  std::vector<uint16_t> ids;
  for (const Entry& e : entries_) {
    if (e.priority > 0) ids.push_back(e.id);
  }
  // A missing hook counts as a failure with an empty detail, so only the failure text is shown.
  const auto attempt = [](const auto& step, const char* failure) {
    try {
      if (!step) throw Exception("");
      step();
      return true;
    } catch (const Exception& e) {
      const std::string detail = e.what();
      Ui::ShowMessageBox(detail.empty() ? failure : std::string(failure) + "\n" + detail, "",
                         kMbIconError);
      return false;
    }
  };
  // The save hook is wrapped to pass ids by reference. If no hook is set, the function stays empty
  // and attempt reports the failure.
  const std::function<void()> save =
      services_.savePlanetSelection ? std::function<void()>([&] { services_.savePlanetSelection(ids); })
                                    : std::function<void()>();
  if (attempt(save, kSaveFailed)) attempt(services_.postDownloadWorker, kStartFailed);
  return true;
}

}  // namespace Kel
