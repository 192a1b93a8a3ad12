// DialogView.h: the one view interface between a dialog model and its window.
//
// The pattern, for every dialog of the program:
// - The model (app/, toolkit-free, named after the dialog: KelErrorDlg,
//   Kel::CTrailgateDlg, ...) implements IDialogEvents and holds the rules.
// - It asks for its window with CreateDialogView(templateId, *this, parent).
//   The view builds the controls of that template, with the control ids of
//   the dialog's resource template, and calls the model back: OnInitDialog
//   once before it is shown, OnCommand for buttons and selections, OnClose
//   for the close box, OnKeyDown for keys, OnDestroy just before it goes.
// - The model drives the controls only by id through IDialogView. A call on a
//   control the template does not have returns false (as GetDlgItem gives
//   null), so the model can report a missing control.
// - Messages and timers do not go through the view: the model registers
//   itself with the IUiHost (UiHost.h) for those.
// - A toolkit registers one factory per template id (SetDialogFactory); tests
//   register fakes. The wx views live in platform/wx/ and are the only code
//   that includes wx. A dialog that needs a control kind not listed here adds
//   the operation to IDialogView with a default that returns false, so no
//   other view or fake has to change.
//
// Threads: everything here on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/UiTypes.h"

namespace Kel::Ui {

class IDialogEvents {
 public:
  virtual ~IDialogEvents() = default;
  // Before the window is shown; the controls exist.
  virtual void OnInitDialog() {}
  // A button was pressed or a selection changed on control `controlId`.
  virtual void OnCommand(int /*controlId*/) {}
  // The close box. True: end the dialog with kIdCancel; false: stay open
  // (the model ends it itself later, or refuses).
  virtual bool OnClose() { return true; }
  // A key pressed anywhere in the dialog. True swallows it. Unswallowed,
  // Escape closes as the close box does and Return does nothing.
  virtual bool OnKeyDown(int /*key*/) { return false; }
  // The context menu of the dialog's background chose a system command
  // (0x10 "About"); also F1.
  virtual void OnSysCommand(uint32_t /*command*/) {}
  // The window is about to go; the view may not be used after this returns.
  virtual void OnDestroy() {}
};

class IDialogView {
 public:
  virtual ~IDialogView() = default;

  // Shows the dialog and runs its modal loop until EndDialog; returns the
  // value given to EndDialog. A dialog is shown once.
  virtual int DoModal() = 0;
  // Ends the modal loop with `result` once control returns to it; may be
  // called from OnInitDialog (the dialog then ends as soon as it runs).
  virtual void EndDialog(int result) = 0;
  virtual bool IsShown() const = 0;

  virtual void SetCaption(const std::string& text) = 0;
  virtual std::string GetCaption() const = 0;
  // A system-menu style entry (the "About" command) with this text.
  virtual void AddSysCommand(uint32_t command, const std::string& text) = 0;
  // Raise and focus the window.
  virtual void BringToFront() = 0;
  // The window's big and small icon from icon resource `iconId`; false when
  // there is no such icon.
  virtual bool SetIcon(int /*iconId*/) { return false; }

  virtual bool HasItem(int id) const = 0;
  virtual bool SetItemText(int id, const std::string& text) = 0;
  virtual std::string GetItemText(int id) const = 0;
  virtual bool EnableItem(int id, bool enable) = 0;
  virtual bool IsItemEnabled(int id) const = 0;
  virtual bool ShowItem(int id, bool show) = 0;
  virtual bool IsItemShown(int id) const = 0;

  // Choice lists (combo boxes): entries with an integer each.
  virtual bool AddListItem(int /*id*/, const std::string& /*text*/, intptr_t /*data*/) { return false; }
  virtual int GetListCount(int /*id*/) const { return -1; }
  virtual int GetListSelection(int /*id*/) const { return -1; }
  virtual bool SetListSelection(int /*id*/, int /*index*/) { return false; }
  virtual intptr_t GetListItemData(int /*id*/, int /*index*/) const { return 0; }

  // Web browser controls.
  virtual bool Navigate(int /*id*/, const std::string& /*url*/) { return false; }
  virtual bool Reload(int /*id*/) { return false; }
  virtual std::string GetLocation(int /*id*/) const { return {}; }

  // Progress bars.
  virtual bool SetProgressRange(int /*id*/, int /*low*/, int /*high*/) { return false; }
  virtual bool SetProgressPos(int /*id*/, int /*pos*/) { return false; }
  virtual bool SetProgressMarquee(int /*id*/, bool /*on*/, uint32_t /*intervalMs*/) { return false; }

  // Geometry, in screen pixels; item rectangles relative to the client area.
  virtual Size GetScreenSize() const = 0;
  virtual Rect GetWindowRect() const = 0;
  virtual void MoveWindow(const Rect& rect) = 0;
  virtual Rect GetItemRect(int id) const = 0;
  virtual bool MoveItem(int id, const Rect& rect) = 0;
};

using DialogFactory =
    std::function<std::unique_ptr<IDialogView>(int templateId, IDialogEvents& events, WindowId parent)>;

// Installs the factory for one template (empty: removes it) and returns the
// one it replaces.
DialogFactory SetDialogFactory(int templateId, DialogFactory factory);
// The view of `templateId`, or null when no factory is installed for it.
std::unique_ptr<IDialogView> CreateDialogView(int templateId, IDialogEvents& events, WindowId parent = kNoWindow);

}  // namespace Kel::Ui
