// FolderOptionsDlg.cpp
#include "app/FolderOptionsDlg.h"

#include "config/AppFolders.h"
#include "config/LangString.h"
#include "core/Exception.h"
#include "core/FilesAndPaths.h"
#include "core/TextUtils.h"
#include "platform/UiHost.h"
#include "update/ContentFolder.h"
#include "update/MoveContentWorker.h"
#include "update/UpdateManager.h"
#include "update/ValidatePaksWorker.h"
#include "update/WorkerController.h"

namespace Kel {
namespace {

namespace Ids = FolderOptionsIds;

// Message-box style flags passed to Ui::ShowMessageBox by SetText, OnVerify and Apply.
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbRetryCancelExclamation = 0x35;
constexpr uint32_t kMbIconError = 0x10;
// The answer from Ui::ShowMessageBox that Apply treats as Retry; any other answer ends the move
// attempt.
constexpr int kIdRetry = 4;
// The access mask that the default hasWriteAccess service hands to HasAccess when it probes a move
// target.
constexpr uint32_t kFileGenericWrite = 0x120116;

// Language-string ids for LoadLangString; kStrDescription is both the page description and the
// text SetLockState shows when the page is unlocked.
constexpr uint32_t kStrDescription = 148;
constexpr uint32_t kStrDownloading = 1259;
constexpr uint32_t kStrMoving = 1260;
constexpr uint32_t kStrVerifying = 1266;
constexpr uint32_t kStrCannotCreate = 147;
constexpr const char* kPickerTitle = "Select Content Folder";
// Shown by OnVerify whether the validate service is missing or throws; no exception detail is
// added.
constexpr const char* kVerifyFailed =
    "Failed to start data verification. Please restart the trailgate, and start a data "
    "verification via the Folders tab in the loader's Tools window.";
constexpr const char* kMoveFailed = "The planet data could not be moved.";

// Worker kinds that lock the page.
constexpr uint32_t kWorkerMoveContent = 2;
constexpr uint32_t kWorkerDownload = 3;
constexpr uint32_t kWorkerCompact = 4;
constexpr uint32_t kWorkerRepair = 5;
constexpr uint32_t kWorkerVerify = 6;

// Absolute on this system: a leading separator.
bool IsRootedPath(const std::string& text) {
  // Only the first character decides; empty text is never rooted, so CheckFolderText and
  // IsMoveAllowed reject it.
  return !text.empty() && (text[0] == '/' || text[0] == '\\');
}

// Nothing but separators: the root of the file system.
bool IsRootOnly(const std::string& text) {
  // The root is refused as a target, whether it normalises to "/" or to nothing.
  const std::string normal = NormalizePath(text);
  return normal == "/" || normal.empty();
}

// Comparable form of a folder: absolute, normalised, no trailing separator.
std::string FolderKey(const std::string& text) {
  // Apply compares the target and the stored folder through this key, so one folder written with
  // and without a trailing separator does not start a move.
  return StripTrailingSlash(NormalizePath(MakeAbsolutePath(text)));
}

std::string ErrorText(const std::string& lead, const Kel::Exception& e) {
  const std::string detail = e.what();
  // The empty-function case throws Exception(""), so only the lead line shows; otherwise the
  // detail follows on its own line.
  return detail.empty() ? lead : lead + "\n" + detail;
}

}  // namespace

// Binds each service to the program's own folder, space, worker and update functions; tests pass
// their own Services instead.
FolderOptionsDlg::Services FolderOptionsDlg::DefaultServices() {
  Services s;
  s.contentFolder = [] { return ContentFolder::GetPath(); };
  s.freeSpace = [](const std::string& volume) { return ContentFolder::GetFreeSpace(volume); };
  s.usedSpace = [] { return ContentFolder::GetUsedSpace(); };
  s.requiredSpace = [] { return ContentFolder::GetRequiredSpace(); };
  s.volumePath = [](const std::string& path) { return GetVolumePath(path); };
  s.currentWorkerType = [] { return WorkerController::GetCurrentWorkerType(); };
  s.isUpdating = [] { return Kel::UpdateManager::IsUpdating(); };
  s.createDirectoryForPath = [](const std::string& path) { return CreateDirectoryForPath(path); };
  s.hasWriteAccess = [](const std::string& path) { return HasAccess(path, kFileGenericWrite); };
  // The move runs later in a MoveContentWorker queued on WorkerController; this only submits it.
  s.postMoveWorker = [](const std::string& newFolder) {
    WorkerController::Post(std::make_shared<MoveContentWorker>(newFolder));
  };
  s.postValidateWorker = [] { WorkerController::Post(std::make_shared<ValidatePaksWorker>()); };
  return s;
}

// Any worker kind not listed, and any unknown value, leaves the page unlocked.
uint32_t FolderOptionsDlg::LockReasonFor(uint32_t workerType) {
  switch (workerType) {
    case kWorkerMoveContent: return kLockedMove;
    case kWorkerDownload:
    case kWorkerCompact: return kLockedDownload;
    case kWorkerRepair:
    case kWorkerVerify: return kLockedVerify;
    default: return kUnlocked;
  }
}

FolderOptionsDlg::FolderOptionsDlg(Services services) : services_(std::move(services)) {}

// Does nothing without a view; if the item cannot be set, a message box names the resource so the
// missing control can be found.
void FolderOptionsDlg::SetText(int id, uint32_t stringId, const char* resourceName) {
  if (view_ == nullptr) return;
  if (!view_->SetItemText(id, LoadLangString(stringId))) {
    Ui::ShowMessageBox(std::string("Internal error: Couldn't get dialog item ") + resourceName, "",
                       kMbOk);
  }
}

// ShowCurrentFolder runs first because it also runs CheckFolderText, which fills the available
// space; recommended and used space are read only once, here.
void FolderOptionsDlg::OnInitDialog() {
  ShowCurrentFolder();
  SetText(Ids::kDescription, kStrDescription, "IDC_STATIC_CONTENT_FOLDER_DESC");
  SetText(Ids::kAvailableLabel, 149, "IDC_STATIC_SPACE_AVAILABLE_LABEL");
  SetText(Ids::kUsedLabel, 150, "IDC_STATIC_SPACE_USED_LABEL");
  SetText(Ids::kRecommendedLabel, 151, "IDC_STATIC_SPACE_RECOMMENDED_LABEL");
  SetText(Ids::kLowSpaceWarning, 1102, "IDC_STATIC_INFO");
  if (view_ != nullptr) {
    view_->SetItemText(Ids::kSpaceRecommended, FormatByteSize(services_.requiredSpace()));
    view_->SetItemText(Ids::kSpaceUsed, FormatByteSize(services_.usedSpace()));
  }
}

// The worker type is read again on each activation, so a worker that started or ended while the
// page was hidden is reflected.
void FolderOptionsDlg::OnSetActive() { SetLockState(LockReasonFor(services_.currentWorkerType())); }

void FolderOptionsDlg::SetLockState(uint32_t reason) {
  // The reason is stored even without a view, so GetLockReason stays correct in tests.
  lockReason_ = reason;
  const bool enabled = reason == kUnlocked;
  if (view_ != nullptr) {
    for (int id : {Ids::kFolder, Ids::kSpaceAvailable, Ids::kSpaceUsed, Ids::kSpaceRecommended,
                   Ids::kLowSpaceWarning, Ids::kInvalidPathWarning, Ids::kAvailableLabel,
                   Ids::kUsedLabel, Ids::kRecommendedLabel, Ids::kBrowse, Ids::kVerify}) {
      view_->EnableItem(id, enabled);
    }
    const uint32_t text = reason == kLockedMove       ? kStrMoving
                          : reason == kLockedDownload ? kStrDownloading
                          : reason == kLockedVerify   ? kStrVerifying
                                                      : kStrDescription;
    view_->SetItemText(Ids::kDescription, LoadLangString(text));
  }
  // Unlocking reloads the stored folder, so an unsaved edit of the folder text is replaced on
  // every unlocked activation.
  if (enabled) ShowCurrentFolder();
}

void FolderOptionsDlg::ShowCurrentFolder() {
  // A relative stored folder lies below the installation root, the working
  // folder; shown as the folder it really is.
  std::string folder = services_.contentFolder();
  // Example: a stored "" or relative folder becomes an absolute path under the working folder
  // before it is shown.
  if (!IsRootedPath(folder)) folder = MakeAbsolutePath(folder);
  folderText_ = ToNativePath(folder);
  if (view_ != nullptr) view_->SetItemText(Ids::kFolder, folderText_);
  CheckFolderText();
}

void FolderOptionsDlg::OnFolderTextChanged(const std::string& text) {
  folderText_ = text;
  CheckFolderText();
}

void FolderOptionsDlg::CheckFolderText() {
  const std::string volume = services_.volumePath(folderText_);
  // Valid needs all three: a volume that holds the text, a rooted path, and not the bare root.
  const bool valid = !volume.empty() && IsRootedPath(folderText_) && !IsRootOnly(folderText_);
  if (valid) {
    const uint64_t free = services_.freeSpace(volume);
    if (view_ != nullptr) {
      view_->ShowItem(Ids::kInvalidPathWarning, false);
      view_->SetItemText(Ids::kSpaceAvailable, FormatByteSize(free));
      // The low-space warning compares free space on the target volume with the required space,
      // not with what is already used.
      view_->ShowItem(Ids::kLowSpaceWarning, free < services_.requiredSpace());
    }
    // Apply does nothing until this has been set at least once.
    accepted_ = true;
  } else if (view_ != nullptr) {
    // An invalid text shows zero available space and the invalid-path warning, and hides the
    // low-space warning.
    view_->SetItemText(Ids::kSpaceAvailable, "0");
    view_->ShowItem(Ids::kInvalidPathWarning, true);
    view_->ShowItem(Ids::kLowSpaceWarning, false);
  }
}

void FolderOptionsDlg::OnCommand(int id) {
  if (id == Ids::kBrowse) OnBrowse();
  if (id == Ids::kVerify) OnVerify();
}

void FolderOptionsDlg::OnTextChanged(int id, const std::string& text) {
  if (id == Ids::kFolder) OnFolderTextChanged(text);
}

void FolderOptionsDlg::OnBrowse() {
  if (view_ == nullptr) return;
  // The picker starts at the absolute, normalised form of what the text currently says.
  std::string folder = NormalizePath(MakeAbsolutePath(folderText_));
  const FolderPicker picker = [this](const std::string& title, const std::string& initial) {
    return view_->PickFolder(title, initial);
  };
  // BrowseForFolder writes the choice into folder only when it returns true; a cancelled picker
  // leaves the text and checks untouched.
  if (!BrowseForFolder(picker, kPickerTitle, folder)) return;
  folderText_ = folder;
  view_->SetItemText(Ids::kFolder, folderText_);
  CheckFolderText();
}

void FolderOptionsDlg::OnVerify() {
  try {
    // A missing service is turned into an exception so both failures take the same message path.
    if (!services_.postValidateWorker) throw Kel::Exception("");
    services_.postValidateWorker();
  } catch (const Kel::Exception&) {
    Ui::ShowMessageBox(kVerifyFailed, "", kMbIconError);
  }
}

bool FolderOptionsDlg::IsMoveAllowed(const std::string& target, const std::string& old) {
  // Rechecked here because Apply may run with a folder text that has changed since it was
  // accepted.
  if (!IsRootedPath(target) || IsRootOnly(target)) return false;
  // Checked only when a stored folder exists; a target for which IsSubPath(old, target) holds is
  // refused.
  if (!old.empty() && IsSubPath(old, target)) return false;
  // With the trailing separator the folder itself is made, whatever its name;
  // made only to be tried, it goes again: the move makes it when it runs.
  const std::string made = FirstMissingFolder(target);
  // Write access is only probed if creating the folder succeeded, because && stops at the first
  // false.
  const bool allowed = services_.createDirectoryForPath(target + "/") && services_.hasWriteAccess(target);
  // Runs on success and on failure, and removes only folders below the first one that was missing
  // before the probe.
  RemoveFoldersMadeSince(target, made);
  return allowed;
}

void FolderOptionsDlg::Apply() {
  // Nothing is moved while an update runs, or before any folder text was accepted.
  if (!accepted_ || services_.isUpdating()) return;
  const std::string target = FolderKey(folderText_);
  const std::string old = FolderKey(services_.contentFolder());
  // Equal keys mean the data already lives there, so no worker is posted and no prompt appears.
  if (target == old) return;
  // Each Retry runs the creation and write probe again, so freeing the path or granting access in
  // between can let the move go ahead.
  for (;;) {
    if (IsMoveAllowed(target, old)) {
      try {
        if (!services_.postMoveWorker) throw Kel::Exception("");
        services_.postMoveWorker(target);
      } catch (const Kel::Exception& e) {
        Ui::ShowMessageBox(ErrorText(kMoveFailed, e), "", kMbIconError);
      }
      // Whether posting succeeded or failed, one attempt ends the loop; only a failed probe offers
      // Retry.
      return;
    }
    if (Ui::ShowMessageBox(LoadLangString(kStrCannotCreate), "", kMbRetryCancelExclamation) !=
        kIdRetry) {
      return;
    }
  }
}

}  // namespace Kel
