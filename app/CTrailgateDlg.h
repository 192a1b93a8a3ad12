// CTrailgateDlg.h: the launcher's main window: the start page, the progress of
// background work, Launch and Tools, and the UI thread's meeting point with
// the background. Background threads reach it only by messages (the list is
// in update/MainWindowLink.h) through the UI host; its 500 ms timer (id 100)
// runs the UI dispatcher, the due delayed calls and the progress display.
// It also starts the game client and watches it from the "QuorvaneMonitor"
// thread until it ends.
//
// Threads: everything on the UI thread, except Run (the monitor thread),
// GetInstance and the worker callbacks' posts. The window's id is atomic and
// cleared when the dialog goes, so a late post is dropped, never delivered to
// a dialog that is gone.
//
// While the retry question is open (its worker thread blocked until the user
// answers), a message that would abort that worker (start an update, start
// the planet download, abort and start pending, close) is held back and
// posted again once the answer is given: aborting joins the very thread that
// waits for the answer.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/AppServices.h"
#include "core/KelRunnable.h"
#include "core/Version.h"
#include "platform/DialogView.h"
#include "platform/UiHost.h"

class KelThread;

namespace Kel {

// Our own message: the update's error dialog, sent from the update's thread
// (wParam string id, lParam flags, text the extra text); answers the dialog's result.
inline constexpr uint32_t kMsgShowErrorDialog = Ui::kWmApp + 0x40;

class CTrailgateDlg final : public Ui::IDialogEvents, public Ui::IMessageTarget, private KelRunnable {
 public:
  static constexpr uint32_t kTimerId = 100;
  static constexpr uint32_t kTimerMs = 500;
  static constexpr uint32_t kSysCommandAbout = 0x10;
  static constexpr int kSmallScreenShrinkX = 230;
  static constexpr int kSmallScreenShrinkY = 228;

  CTrailgateDlg();
  ~CTrailgateDlg() override;
  CTrailgateDlg(const CTrailgateDlg&) = delete;
  CTrailgateDlg& operator=(const CTrailgateDlg&) = delete;

  // The registered window of the one dialog; kNoWindow when there is none.
  static Ui::WindowId GetInstance();

  // Shows the dialog until it is closed; returns the end value.
  int DoModal();
  bool GetRestartFlag() const { return restart_; }
  bool IsClosing() const { return closing_; }
  Ui::IDialogView* GetView() { return view_.get(); }

  void SetTitle(const std::string& text);
  void RefreshProgress();
  // The start-page address (every query value percent-encoded).
  std::string MakeStartPageUrl();
  void BuildStartPageUrl();
  void RefreshLaunchButton();
  void SetButtonTexts();
  void StartDynamicContentDownload();
  void CheckVersionChange();
  // The lines beginning "e_" or "r_" and ending in CR LF removed.
  static std::string CleanSettingsText(const std::string& text);
  void CleanClientSettings(const Version& previous, const Version& current);
  void ShowUpdateError(uint32_t code);
  void ApplySmallScreenLayout();

  void LaunchClient(bool use64, const std::string& arguments);
  void StartClientMonitor();
  // The client file: "bin64/" or "bin32/" + "Quorvane" + suffix + ".exe".
  static std::string MakeClientPath(bool use64);

  // IDialogEvents
  void OnInitDialog() override;
  void OnCommand(int controlId) override;
  bool OnClose() override;
  bool OnKeyDown(int key) override;
  void OnSysCommand(uint32_t command) override;
  void OnDestroy() override;
  // IMessageTarget: every message of the table answers 1.
  intptr_t OnMessage(const Ui::Message& message) override;

  // The Launch button.
  void OnOK();
  // A close request (close box, Escape, a posted close).
  void OnCloseRequest();

  // The monitor loop (KelRunnable).
  void Run() override;

 private:
  struct ClientProcess;

  intptr_t Handle(const Ui::Message& message);
  void OnWorkerEnded();
  void OnClientEnded(bool mutexSeen);
  void OnUpdateRequest();
  void OnUpdateResult(uint32_t code);
  void OnMoveEnded(bool failed);
  intptr_t AskRetry(const std::string& text);
  void OnTools();
  void SetMarquee(bool on);
  void StopMonitor();
  void PostToSelf(uint32_t message, uintptr_t wParam = 0);
  int Box(const std::string& text, uint32_t flags);
  void SetStatusControl(const std::string& text);

  AppServices& s_;
  Ui::IUiHost* host_;
  Ui::WindowId id_ = Ui::kNoWindow;
  std::unique_ptr<Ui::IDialogView> view_;
  std::unique_ptr<KelThread> monitor_;
  std::atomic<bool> monitorRun_{false};
  std::shared_ptr<ClientProcess> client_;    // read by the monitor thread
  std::shared_ptr<ClientProcess> launched_;  // the next monitor's
  bool closing_ = false;
  bool restart_ = false;
  bool marquee_ = false;
  bool sleepBlocked_ = false;
  bool questionOpen_ = false;
  bool factsCollected_ = false;
  bool ended_ = false;
  StartPageFacts facts_;
  std::vector<Ui::Message> deferred_;
};

}  // namespace Kel
