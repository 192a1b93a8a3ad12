// FakeDialogView.h: an IDialogView for model tests. It holds the state of
// each control of its template (text, enabled, shown, list entries, browser
// location, progress) and records what the model did to it.
//
// FakeDialogs installs fake factories for templates for the scope: each view
// made is kept (views()) and its DoModal runs OnInitDialog, then the test's
// script for that template (clicks as OnCommand, closes as OnClose) until the
// model ends the dialog; a dialog the script leaves open returns kNotEnded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/DialogView.h"

namespace Kel::Test {

struct FakeControl {
  std::string text;
  bool enabled = true;
  bool shown = true;
  std::vector<std::pair<std::string, intptr_t>> items;
  int selection = -1;
  std::vector<std::string> navigations;  // every address navigated to
  int reloads = 0;
  int low = 0, high = 100, pos = 0;
  bool marquee = false;
  Kel::Ui::Rect rect;
};

class FakeDialogView final : public Kel::Ui::IDialogView {
 public:
  static constexpr int kNotEnded = -12345;
  using Script = std::function<void(FakeDialogView& view, Kel::Ui::IDialogEvents& events)>;

  FakeDialogView(int templateId, Kel::Ui::IDialogEvents& events, const std::set<int>& controls, Script script);
  ~FakeDialogView() override;

  int templateId() const { return templateId_; }
  FakeControl& control(int id) { return controls_.at(id); }
  bool ended() const { return ended_; }
  int result() const { return result_; }
  bool destroyed() const { return destroyed_; }
  // Set to true while the view lives; the test may keep the pointer.
  std::shared_ptr<bool> alive() const { return alive_; }
  std::map<uint32_t, std::string> sysCommands;
  Kel::Ui::Size screen{1920, 1080};
  Kel::Ui::Rect window{0, 0, 976, 659};
  int raised = 0;
  int icon = 0;  // the last icon set

  int DoModal() override;
  void EndDialog(int result) override;
  bool IsShown() const override { return shown_; }
  void SetCaption(const std::string& text) override { caption_ = text; }
  std::string GetCaption() const override { return caption_; }
  void AddSysCommand(uint32_t command, const std::string& text) override { sysCommands[command] = text; }
  void BringToFront() override { ++raised; }
  bool SetIcon(int iconId) override {
    icon = iconId;
    return true;
  }
  bool HasItem(int id) const override { return controls_.count(id) != 0; }
  bool SetItemText(int id, const std::string& text) override;
  std::string GetItemText(int id) const override;
  bool EnableItem(int id, bool enable) override;
  bool IsItemEnabled(int id) const override;
  bool ShowItem(int id, bool show) override;
  bool IsItemShown(int id) const override;
  bool AddListItem(int id, const std::string& text, intptr_t data) override;
  int GetListCount(int id) const override;
  int GetListSelection(int id) const override;
  bool SetListSelection(int id, int index) override;
  intptr_t GetListItemData(int id, int index) const override;
  bool Navigate(int id, const std::string& url) override;
  bool Reload(int id) override;
  std::string GetLocation(int id) const override;
  bool SetProgressRange(int id, int low, int high) override;
  bool SetProgressPos(int id, int pos) override;
  bool SetProgressMarquee(int id, bool on, uint32_t intervalMs) override;
  Kel::Ui::Size GetScreenSize() const override { return screen; }
  Kel::Ui::Rect GetWindowRect() const override { return window; }
  void MoveWindow(const Kel::Ui::Rect& rect) override { window = rect; }
  Kel::Ui::Rect GetItemRect(int id) const override;
  bool MoveItem(int id, const Kel::Ui::Rect& rect) override;

  // What the user does.
  void Click(int id) { events_.OnCommand(id); }

 private:
  const FakeControl* Find(int id) const;
  FakeControl* Find(int id);

  const int templateId_;
  Kel::Ui::IDialogEvents& events_;
  std::map<int, FakeControl> controls_;
  Script script_;
  std::string caption_;
  bool shown_ = false;
  bool ended_ = false;
  bool destroyed_ = false;
  int result_ = kNotEnded;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class FakeDialogs {
 public:
  FakeDialogs() = default;
  ~FakeDialogs();
  FakeDialogs(const FakeDialogs&) = delete;
  FakeDialogs& operator=(const FakeDialogs&) = delete;

  // Views of `templateId` get these controls and run `script` in DoModal.
  void Install(int templateId, std::set<int> controls, FakeDialogView::Script script = {});
  // Every view made so far, in order (pointers stay valid only while the
  // model keeps the view).
  std::vector<FakeDialogView*> views(int templateId) const;
  FakeDialogView* last(int templateId) const;
  int count(int templateId) const;

 private:
  std::map<int, std::vector<FakeDialogView*>> views_;
  std::map<int, Kel::Ui::DialogFactory> previous_;
};

}  // namespace Kel::Test
