// WxDialogView.h: the wx window behind IDialogView (platform/DialogView.h).
//
// One wxDialog whose controls carry the ids of the dialog's resource template
// as their wx window ids. A template is a function that adds the controls
// (AddButton, AddText, ...) and either sets the size, the controls sitting at
// fixed positions as in a resource template (the main dialog, which moves
// them itself), or places them in a sizer (SetLayout): then each label and
// button keeps at least its template size and grows to its text, a static
// text wrapping at its template width (WxTextFit.h), and the dialog grows
// with them. RegisterWxDialog makes a template the factory of its id. Events of every control go to the model's IDialogEvents:
// buttons and selections as OnCommand(id), the close box as OnClose, keys as
// OnKeyDown; wx's own OK/Cancel/Escape handling is not used, so ids 1 and 2
// are ordinary buttons and every result is the model's EndDialog value.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/DialogView.h"
#include "platform/wx/WxTextFit.h"

class wxWebView;
class wxTimer;

namespace Kel::Ui::Wx {

class WxDialogView final : public wxDialog, public IDialogView {
 public:
  WxDialogView(int templateId, IDialogEvents& events, wxWindow* parent);
  ~WxDialogView() override;

  int TemplateId() const { return templateId_; }

  // Template building. With a sizer, a rectangle gives a control's least size
  // (-1: the toolkit's) and its place is the sizer's.
  void SetClientArea(int width, int height);
  void SetLayout(wxSizer* sizer);
  void SetColours(const wxColour& background, const wxColour& text);
  wxWindow* AddButton(int id, const std::string& label, const Rect& rect);
  wxWindow* AddText(int id, const std::string& text, const Rect& rect);
  wxWindow* AddEdit(int id, const Rect& rect, bool multiLine, bool readOnly);
  wxWindow* AddChoice(int id, const Rect& rect);
  wxWindow* AddProgress(int id, const Rect& rect);
  // The main dialog's own controls: an image button with its two icons and
  // the self-painted progress bar.
  wxWindow* AddCustomButton(int id, const std::string& label, uint16_t iconId, uint16_t disabledIconId,
                            const Rect& rect);
  wxWindow* AddCustomProgress(int id, const Rect& rect);
  wxWindow* AddWebView(int id, const Rect& rect);
  // With a sizer: `control` keeps its template size where the screen has the
  // room, and gives up what the window lacks of the screen's work area
  // otherwise; the window is then centred there (as on any screen smaller
  // than 1024 x 720).
  void SetFlexible(wxWindow* control);
  // A control made elsewhere (a custom control): it must have `id` as its id.
  void AddControl(int id, wxWindow* control);
  wxWindow* FindControl(int id) const;
  // Escape: the model's key handling, else a close as by the close box.
  void HandleEscape();
  // F1: the "About" command, when the dialog has one; false otherwise.
  bool HandleHelpKey();
  // Alt with a letter: presses the enabled button whose label underlines
  // it; false when none does.
  bool HandleMnemonic(wxUniChar letter);
  // The window's own menu (its system commands), at the pointer; also in
  // place of a page's menu.
  void ShowWindowMenu();

  // IDialogView
  int DoModal() override;
  void EndDialog(int result) override;
  bool IsShown() const override;
  void SetCaption(const std::string& text) override;
  std::string GetCaption() const override;
  void AddSysCommand(uint32_t command, const std::string& text) override;
  void BringToFront() override;
  bool SetIcon(int iconId) override;
  bool HasItem(int id) const override;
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
  Size GetScreenSize() const override;
  Rect GetWindowRect() const override;
  void MoveWindow(const Rect& rect) override;
  Rect GetItemRect(int id) const override;
  bool MoveItem(int id, const Rect& rect) override;

 private:
  void OnButton(wxCommandEvent& event);
  void OnChoice(wxCommandEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  void OnCharHook(wxKeyEvent& event);
  void OnContextMenu(wxContextMenuEvent& event);
  void OnMarqueeTimer();
  wxWebView* FindWebView(int id) const;
  // Outer size minus client size.
  wxSize FrameSize() const;

  static constexpr int kFrameQueryMs = 500;
  // Below this a sizer-laid-out dialog is centred by the program itself,
  // as the main window lays itself out for a small screen.
  static constexpr int kLargeScreenWidth = 1024;
  static constexpr int kLargeScreenHeight = 720;
  static constexpr uint32_t kSysCommandAbout = 0x10;
  // A sizer-laid-out dialog fits its texts again.
  void Relayout();
  void WrapFixedText(wxWindow* control);
  // Shrinks the flexible control until the window fits the work area; true
  // when it had to.
  bool FitFlexibleToScreen();

  const int templateId_;
  IDialogEvents& events_;
  std::map<int, wxWindow*> controls_;
  TextFit fit_;
  std::map<uint32_t, std::string> sysCommands_;
  bool initialised_ = false;
  bool pendingEnd_ = false;
  int pendingResult_ = 0;
  wxTimer* marqueeTimer_ = nullptr;
  std::map<int, bool> marquee_;
  mutable std::optional<wxSize> frame_;
  wxWindow* flexible_ = nullptr;
  wxSize flexibleSize_;
  bool shrunk_ = false;
};

using TemplateBuilder = std::function<void(WxDialogView& dialog)>;
// Makes `builder` the factory of `templateId` (DialogView.h).
void RegisterWxDialog(int templateId, TemplateBuilder builder);
// The innermost dialog or property sheet in a modal loop, or null: the
// parent of new views and the owner of message boxes.
wxWindow* GetModalTop();

// Makes `window` the innermost modal window while it lives.
class ModalTopScope final {
 public:
  explicit ModalTopScope(wxWindow* window);
  ~ModalTopScope();
  ModalTopScope(const ModalTopScope&) = delete;
  ModalTopScope& operator=(const ModalTopScope&) = delete;
};

}  // namespace Kel::Ui::Wx
