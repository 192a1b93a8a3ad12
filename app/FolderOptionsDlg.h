// FolderOptionsDlg.h: the folder page of the Tools sheet: where the planet
// data lives, the disk space around it, moving it elsewhere and verifying it.
//
// The page locks itself while a worker runs that would conflict with it. The
// move itself is a worker's; the page only checks the target and submits it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/BrowseForFolder.h"
#include "platform/PropertySheetView.h"
#include "platform/ToolsSheetTemplates.h"

namespace Kel {


class FolderOptionsDlg : public Ui::IPropertyPageEvents {
 public:
  // What the page asks of the rest of the program, replaceable in tests.
  struct Services {
    // The planet-data parent folder as stored ("" = the installation root).
    std::function<std::string()> contentFolder;
    std::function<uint64_t(const std::string& volume)> freeSpace;
    std::function<uint64_t()> usedSpace;
    std::function<uint64_t()> requiredSpace;
    // The mount point that holds a path; "" when there is none.
    std::function<std::string(const std::string&)> volumePath;
    std::function<uint32_t()> currentWorkerType;
    std::function<bool()> isUpdating;
    std::function<bool(const std::string&)> createDirectoryForPath;
    std::function<bool(const std::string&)> hasWriteAccess;
    // Submit the workers; they throw Kel::Exception when they cannot. An
    // empty function means the worker cannot be started.
    std::function<void(const std::string& newFolder)> postMoveWorker;
    std::function<void()> postValidateWorker;
  };
  static Services DefaultServices();

  // Lock reasons, by the kind of the running worker.
  static constexpr uint32_t kUnlocked = 0;
  static constexpr uint32_t kLockedDownload = 1;
  static constexpr uint32_t kLockedMove = 2;
  static constexpr uint32_t kLockedVerify = 3;
  static uint32_t LockReasonFor(uint32_t workerType);

  explicit FolderOptionsDlg(Services services = DefaultServices());

  void SetView(Ui::IPropertyPageView* view) { view_ = view; }

  void OnInitDialog();
  // Ui::IPropertyPageEvents
  void OnInitPage() override { OnInitDialog(); }
  void OnCommand(int id) override;
  void OnTextChanged(int id, const std::string& text) override;
  // Every activation, and whenever a worker started or ended while shown.
  void OnSetActive() override;
  void OnWorkerChanged() { OnSetActive(); }

  void SetLockState(uint32_t reason);
  void ShowCurrentFolder();
  // Judges the folder text: free space and warnings, and the accepted flag.
  void CheckFolderText();
  // The user edited the folder text.
  void OnFolderTextChanged(const std::string& text);
  void OnBrowse();
  void OnVerify();
  // The sheet's OK while this page shows: moves the planet data when the
  // folder text names another acceptable folder.
  void Apply();

  const std::string& GetFolderText() const { return folderText_; }
  bool IsFolderAccepted() const { return accepted_; }
  uint32_t GetLockReason() const { return lockReason_; }

 private:
  bool IsMoveAllowed(const std::string& target, const std::string& old);
  void SetText(int id, uint32_t stringId, const char* resourceName);

  Services services_;
  Ui::IPropertyPageView* view_ = nullptr;
  std::string folderText_;
  uint32_t lockReason_ = kUnlocked;
  bool accepted_ = false;
};

}  // namespace Kel
