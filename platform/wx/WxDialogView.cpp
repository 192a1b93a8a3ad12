#include "platform/wx/WxDialogView.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/webview.h>

#include <algorithm>
#include <vector>

#include "platform/wx/WxCustomButton.h"
#include "platform/wx/WxCustomProgressbar.h"
#include "platform/wx/WxImages.h"
#include "platform/wx/X11Windows.h"

#ifdef __WXGTK__
#include <dlfcn.h>
#endif

namespace Kel::Ui::Wx {
namespace {

#ifdef __WXGTK__
// GTK hands a key to the focused widget before wx's own key events see it,
// and a focused web view sends it to its page, which keeps Escape and F1. The
// dialog's window therefore takes both keys itself, ahead of every child: on the
// window's generic "event" signal, which comes before "key-press-event",
// where wx's own handler passes the key to the focused child and stops the
// signal. GLib is reached through the loader (it is loaded with the toolkit),
// as no GTK headers are part of the build; the event's leading fields are
// GTK 3's.
struct GdkKeyEventHead {
  int type;
  void* window;
  signed char sendEvent;
  uint32_t time;
  unsigned state;
  unsigned keyval;
};
constexpr int kGdkKeyPress = 8;
constexpr unsigned kGdkKeyEscape = 0xff1b;
constexpr unsigned kGdkKeyF1 = 0xffbe;
constexpr unsigned kGdkControlMask = 1u << 2;
constexpr unsigned kGdkAltMask = 1u << 3;

// The character of a key symbol: Latin-1 symbols are their own code, others
// carry theirs above 0x01000000; 0 for keys that are no character.
wxUniChar KeyvalChar(unsigned keyval) {
  if (keyval > 0x20 && keyval <= 0xff) return wxUniChar(keyval);
  if ((keyval & 0xff000000u) == 0x01000000u) return wxUniChar(keyval & 0x00ffffffu);
  return wxUniChar(0);
}

int OnToplevelEvent(void*, GdkKeyEventHead* event, void* data) {
  if (event == nullptr || event->type != kGdkKeyPress) return 0;
  auto* dialog = static_cast<WxDialogView*>(data);
  if (event->keyval == kGdkKeyEscape) {
    dialog->HandleEscape();
    return 1;
  }
  if ((event->state & (kGdkAltMask | kGdkControlMask)) == kGdkAltMask) {
    return dialog->HandleMnemonic(KeyvalChar(event->keyval)) ? 1 : 0;
  }
  return event->keyval == kGdkKeyF1 && dialog->HandleHelpKey() ? 1 : 0;
}

using SignalHandler = void (*)();

void ConnectSignal(void* instance, const char* signal, SignalHandler handler, void* data) {
  using Connect = unsigned long (*)(void*, const char*, SignalHandler, void*, void*, int);
  auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
  if (connect != nullptr && instance != nullptr) connect(instance, signal, handler, data, nullptr, 0);
}

void TakeEscapeFirst(WxDialogView* dialog) {
  ConnectSignal(dialog->GetHandle(), "event", reinterpret_cast<SignalHandler>(&OnToplevelEvent), dialog);
}

// The engine's own menu offers the page's history: Back would show a page of
// an earlier state of the window again. Ours is shown in its place.
int OnPageContextMenu(void*, void*, void*, void*, void* data) {
  auto* dialog = static_cast<WxDialogView*>(data);
  // The menu runs a loop of its own: not inside the engine's signal.
  dialog->CallAfter([dialog] { dialog->ShowWindowMenu(); });
  return 1;
}
#endif

std::vector<wxWindow*>& ModalStack() {
  static std::vector<wxWindow*> stack;
  return stack;
}

wxString ToWx(const std::string& text) { return wxString::FromUTF8(text); }
std::string FromWx(const wxString& text) { return std::string(text.utf8_str()); }
wxPoint Pos(const Rect& r) { return wxPoint(r.x, r.y); }
wxSize Sz(const Rect& r) { return wxSize(r.width, r.height); }

// Sets `text` broken into lines at the label's width; true when the lines
// fit its place.
bool WrapWithin(wxStaticText* label, const wxString& text) {
  const wxSize room = label->GetSize();
  label->SetLabel(text);
  label->Wrap(room.x);
  wxClientDC dc(label);
  dc.SetFont(label->GetFont());
  const wxSize need = dc.GetMultiLineTextExtent(label->GetLabel());
  return need.x <= room.x && need.y <= room.y;
}

// `text` with its longest word (a path, where it has one: its middle tells
// least) shortened in its middle as little as the label's place allows; the
// words around it, such as a percentage, stay whole.
wxString ShortenToFit(wxStaticText* label, const wxString& text) {
  size_t start = 0, length = 0;
  bool path = false;
  for (size_t i = 0; i < text.length();) {
    size_t end = i;
    while (end < text.length() && !wxIsspace(text[end])) ++end;
    const bool isPath = text.find_first_of("/\\", i) < end;
    if (end > i && ((isPath && !path) || (isPath == path && end - i > length))) {
      start = i, length = end - i, path = isPath;
    }
    i = end + 1;
  }
  const wxString head = text.Left(start), word = text.Mid(start, length), tail = text.Mid(start + length);
  const auto shortened = [&](size_t keep) {
    return head + word.Left((keep + 1) / 2) + wxString::FromUTF8("\xE2\x80\xA6") + word.Right(keep / 2) + tail;
  };
  // The most of the word that fits.
  size_t low = 0, high = length;  // `high` itself does not fit
  while (low + 1 < high) {
    const size_t keep = (low + high) / 2;
    if (WrapWithin(label, shortened(keep))) {
      low = keep;
    } else {
      high = keep;
    }
  }
  return shortened(low);
}

int KeyToVk(int key) {
  switch (key) {
    case WXK_ESCAPE:
      return kVkEscape;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      return kVkReturn;
    case WXK_F1:
      return kVkF1;
    default:
      return key;
  }
}

}  // namespace

wxWindow* GetModalTop() { return ModalStack().empty() ? nullptr : ModalStack().back(); }

ModalTopScope::ModalTopScope(wxWindow* window) { ModalStack().push_back(window); }

ModalTopScope::~ModalTopScope() { ModalStack().pop_back(); }

WxDialogView::WxDialogView(int templateId, IDialogEvents& events, wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      templateId_(templateId),
      events_(events) {
  SetEscapeId(wxID_NONE);
  SetAffirmativeId(wxID_NONE);
  Bind(wxEVT_BUTTON, &WxDialogView::OnButton, this);
  Bind(wxEVT_CHOICE, &WxDialogView::OnChoice, this);
  Bind(wxEVT_CLOSE_WINDOW, &WxDialogView::OnCloseWindow, this);
  Bind(wxEVT_CHAR_HOOK, &WxDialogView::OnCharHook, this);
  Bind(wxEVT_CONTEXT_MENU, &WxDialogView::OnContextMenu, this);
#ifdef __WXGTK__
  TakeEscapeFirst(this);
#endif
}

void WxDialogView::HandleEscape() {
  if (!IsModal() || events_.OnKeyDown(kVkEscape)) return;
  if (events_.OnClose()) EndDialog(kIdCancel);
}

bool WxDialogView::HandleMnemonic(wxUniChar letter) {
  if (!IsModal() || letter == 0) return false;
  const wxString wanted = wxString(letter).Lower();
  for (const auto& [id, control] : controls_) {
    const bool button = dynamic_cast<wxButton*>(control) != nullptr || dynamic_cast<WxCustomButton*>(control) != nullptr;
    if (!button || !control->IsEnabled() || !control->IsShown()) continue;
    wxString text;
    const int accel = wxControl::FindAccelIndex(control->GetLabel(), &text);
    if (accel < 0 || text.Mid(static_cast<size_t>(accel), 1).Lower() != wanted) continue;
    // As a click: the press may open a modal loop, not inside a key's signal.
    const int pressed = id;
    CallAfter([this, pressed] {
      wxWindow* target = FindControl(pressed);
      if (!IsModal() || target == nullptr || !target->IsEnabled()) return;
      wxCommandEvent press(wxEVT_BUTTON, pressed);
      press.SetEventObject(target);
      target->ProcessWindowEvent(press);
    });
    return true;
  }
  return false;
}

bool WxDialogView::HandleHelpKey() {
  if (!IsModal() || sysCommands_.count(kSysCommandAbout) == 0) return false;
  // The about box runs a modal loop of its own: not inside this key's signal.
  CallAfter([this] {
    if (IsModal()) events_.OnSysCommand(kSysCommandAbout);
  });
  return true;
}

WxDialogView::~WxDialogView() {
  if (marqueeTimer_ != nullptr) marqueeTimer_->Stop();
  delete marqueeTimer_;
}

void WxDialogView::SetClientArea(int width, int height) { SetClientSize(width, height); }

void WxDialogView::SetLayout(wxSizer* sizer) {
  SetSizer(sizer);
  Relayout();
}

void WxDialogView::SetFlexible(wxWindow* control) {
  if (control == nullptr) return;
  flexible_ = control;
  flexibleSize_ = control->GetSize();
}

bool WxDialogView::FitFlexibleToScreen() {
  if (flexible_ == nullptr) return false;
  // Less than this and the control is no use: the window is then cut.
  constexpr int kLeastWidth = 160;
  constexpr int kLeastHeight = 120;
  flexible_->SetMinSize(flexibleSize_);
  const wxSize need = GetSizer()->GetMinSize() + FrameSize();
  const wxRect area = ScreenWorkArea(this);
  const wxSize over(std::max(0, need.x - area.width), std::max(0, need.y - area.height));
  if (over.x == 0 && over.y == 0) return false;
  flexible_->SetMinSize(wxSize(std::max(kLeastWidth, flexibleSize_.x - over.x),
                               std::max(kLeastHeight, flexibleSize_.y - over.y)));
  return true;
}

void WxDialogView::Relayout() {
  if (GetSizer() == nullptr) return;
  fit_.Apply();
  if (FitFlexibleToScreen()) shrunk_ = true;
  if (IsShown()) {
    GrowToFit(this);
  } else {
    GetSizer()->SetSizeHints(this);
  }
}

void WxDialogView::SetColours(const wxColour& background, const wxColour& text) {
  SetBackgroundColour(background);
  SetForegroundColour(text);
}

void WxDialogView::AddControl(int id, wxWindow* control) {
  if (GetBackgroundColour() != wxNullColour && dynamic_cast<wxStaticText*>(control) != nullptr) {
    control->SetForegroundColour(GetForegroundColour());
  }
  controls_[id] = control;
}

wxWindow* WxDialogView::AddButton(int id, const std::string& label, const Rect& rect) {
  auto* button = new wxButton(this, id, ToWx(label), Pos(rect), Sz(rect));
  AddControl(id, button);
  fit_.Track(button, Sz(rect));
  return button;
}

wxWindow* WxDialogView::AddText(int id, const std::string& text, const Rect& rect) {
  auto* label = new wxStaticText(this, id, ToWx(text), Pos(rect), Sz(rect), wxST_NO_AUTORESIZE);
  AddControl(id, label);
  fit_.Track(label, Sz(rect), rect.width);
  return label;
}

wxWindow* WxDialogView::AddEdit(int id, const Rect& rect, bool multiLine, bool readOnly) {
  long style = 0;
  if (multiLine) style |= wxTE_MULTILINE;
  if (readOnly) style |= wxTE_READONLY;
  auto* edit = new wxTextCtrl(this, id, wxString(), Pos(rect), Sz(rect), style);
  AddControl(id, edit);
  return edit;
}

wxWindow* WxDialogView::AddChoice(int id, const Rect& rect) {
  auto* choice = new wxChoice(this, id, Pos(rect), Sz(rect));
  AddControl(id, choice);
  return choice;
}

wxWindow* WxDialogView::AddProgress(int id, const Rect& rect) {
  auto* gauge = new wxGauge(this, id, 100, Pos(rect), Sz(rect), wxGA_HORIZONTAL | wxGA_SMOOTH);
  AddControl(id, gauge);
  return gauge;
}

wxWindow* WxDialogView::AddCustomButton(int id, const std::string& label, uint16_t iconId,
                                        uint16_t disabledIconId, const Rect& rect) {
  WxCustomButton* button = CreateCustomButton(this, id, label, iconId, disabledIconId, rect);
  AddControl(id, button);
  return button;
}

wxWindow* WxDialogView::AddCustomProgress(int id, const Rect& rect) {
  auto* bar = new WxCustomProgressbar(this, id, rect);
  AddControl(id, bar);
  return bar;
}

wxWindow* WxDialogView::AddWebView(int id, const Rect& rect) {
  wxWebView* web = wxWebView::New(this, id, wxString(wxWebViewDefaultURLStr), Pos(rect), Sz(rect));
  if (web == nullptr) return nullptr;
#ifdef __WXGTK__
  ConnectSignal(web->GetNativeBackend(), "context-menu", reinterpret_cast<SignalHandler>(&OnPageContextMenu), this);
#endif
  AddControl(id, web);
  return web;
}

wxWindow* WxDialogView::FindControl(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

wxWebView* WxDialogView::FindWebView(int id) const { return dynamic_cast<wxWebView*>(FindControl(id)); }

int WxDialogView::DoModal() {
  events_.OnInitDialog();
  initialised_ = true;
  Relayout();
  const Size screen = GetScreenSize();
  if (GetSizer() != nullptr && (shrunk_ || screen.width < kLargeScreenWidth || screen.height < kLargeScreenHeight)) {
    // As the main window on a small screen: centred in the room there is.
    const wxRect area = ScreenWorkArea(this);
    const wxSize outer = GetClientSize() + FrameSize();
    Move(area.x + std::max(0, (area.width - outer.x) / 2), area.y + std::max(0, (area.height - outer.y) / 2));
  }
  if (pendingEnd_) {
    // Ended during initialisation: run the loop only to end it at once.
    CallAfter([this] { wxDialog::EndModal(pendingResult_); });
  }
  // Keys go to the dialog's own controls first: a focused web view hands
  // them to its page before the dialog sees them (Escape would not close).
  CallAfter([this] {
    for (const auto& [id, control] : controls_) {
      const bool button = dynamic_cast<wxButton*>(control) != nullptr || dynamic_cast<WxCustomButton*>(control) != nullptr;
      if (button && control->IsEnabled() && control->IsShown()) {
        control->SetFocus();
        return;
      }
    }
    SetFocus();
  });
  int result = 0;
  {
    ModalTopScope top(this);
    result = ShowModal();
  }
  events_.OnDestroy();
  return result;
}

void WxDialogView::EndDialog(int result) {
  if (!initialised_ || !IsModal()) {
    pendingEnd_ = true;
    pendingResult_ = result;
    return;
  }
  wxDialog::EndModal(result);
}

bool WxDialogView::IsShown() const { return wxDialog::IsShown(); }

void WxDialogView::SetCaption(const std::string& text) {
  const wxString title = ToWx(text);
  if (GetTitle() != title) SetTitle(title);
}

std::string WxDialogView::GetCaption() const { return FromWx(GetTitle()); }

void WxDialogView::AddSysCommand(uint32_t command, const std::string& text) { sysCommands_[command] = text; }

void WxDialogView::BringToFront() {
  Raise();
  SetFocus();
}

bool WxDialogView::SetIcon(int iconId) {
  const wxIconBundle icons = GetWindowIcons(iconId);
  if (icons.IsEmpty()) return false;
  SetIcons(icons);
  return true;
}

bool WxDialogView::HasItem(int id) const { return FindControl(id) != nullptr; }

bool WxDialogView::SetItemText(int id, const std::string& text) {
  wxWindow* control = FindControl(id);
  if (control == nullptr) return false;
  const wxString value = ToWx(text);
  if (auto* edit = dynamic_cast<wxTextCtrl*>(control)) {
    if (edit->GetValue() != value) edit->ChangeValue(value);
  } else if (fit_.IsTracked(control)) {
    if (fit_.GetText(control) != value) {
      fit_.SetText(control, value);
      if (GetSizer() == nullptr) {
        WrapFixedText(control);
      } else if (initialised_) {
        Relayout();
      }
    }
  } else if (control->GetLabel() != value) {
    control->SetLabel(value);
    control->Refresh();  // self-painted controls draw their label themselves
  }
  return true;
}

std::string WxDialogView::GetItemText(int id) const {
  wxWindow* control = FindControl(id);
  if (control == nullptr) return {};
  if (auto* edit = dynamic_cast<wxTextCtrl*>(control)) return FromWx(edit->GetValue());
  if (fit_.IsTracked(control)) return FromWx(fit_.GetText(control));
  return FromWx(control->GetLabel());
}

bool WxDialogView::EnableItem(int id, bool enable) {
  wxWindow* control = FindControl(id);
  if (control == nullptr) return false;
  control->Enable(enable);
  control->Refresh();
  return true;
}

bool WxDialogView::IsItemEnabled(int id) const {
  wxWindow* control = FindControl(id);
  return control != nullptr && control->IsThisEnabled();
}

bool WxDialogView::ShowItem(int id, bool show) {
  wxWindow* control = FindControl(id);
  if (control == nullptr) return false;
  if (control->IsShown() != show) control->Show(show);
  return true;
}

bool WxDialogView::IsItemShown(int id) const {
  wxWindow* control = FindControl(id);
  return control != nullptr && control->IsShown();
}

bool WxDialogView::AddListItem(int id, const std::string& text, intptr_t data) {
  auto* choice = dynamic_cast<wxChoice*>(FindControl(id));
  if (choice == nullptr) return false;
  choice->Append(ToWx(text), reinterpret_cast<void*>(data));
  return true;
}

int WxDialogView::GetListCount(int id) const {
  auto* choice = dynamic_cast<wxChoice*>(FindControl(id));
  return choice == nullptr ? -1 : static_cast<int>(choice->GetCount());
}

int WxDialogView::GetListSelection(int id) const {
  auto* choice = dynamic_cast<wxChoice*>(FindControl(id));
  return choice == nullptr ? -1 : choice->GetSelection();
}

bool WxDialogView::SetListSelection(int id, int index) {
  auto* choice = dynamic_cast<wxChoice*>(FindControl(id));
  if (choice == nullptr || index < 0 || index >= static_cast<int>(choice->GetCount())) return false;
  choice->SetSelection(index);
  return true;
}

intptr_t WxDialogView::GetListItemData(int id, int index) const {
  auto* choice = dynamic_cast<wxChoice*>(FindControl(id));
  if (choice == nullptr || index < 0 || index >= static_cast<int>(choice->GetCount())) return 0;
  return reinterpret_cast<intptr_t>(choice->GetClientData(static_cast<unsigned>(index)));
}

bool WxDialogView::Navigate(int id, const std::string& url) {
  wxWebView* web = FindWebView(id);
  if (web == nullptr) return false;
  web->LoadURL(ToWx(url));
  return true;
}

bool WxDialogView::Reload(int id) {
  wxWebView* web = FindWebView(id);
  if (web == nullptr) return false;
  web->Reload();
  return true;
}

std::string WxDialogView::GetLocation(int id) const {
  wxWebView* web = FindWebView(id);
  return web == nullptr ? std::string() : FromWx(web->GetCurrentURL());
}

bool WxDialogView::SetProgressRange(int id, int low, int high) {
  if (auto* bar = dynamic_cast<WxCustomProgressbar*>(FindControl(id))) {
    bar->SetRange(low, high);
    return true;
  }
  auto* gauge = dynamic_cast<wxGauge*>(FindControl(id));
  if (gauge == nullptr) return false;
  gauge->SetRange(high - low);
  return true;
}

bool WxDialogView::SetProgressPos(int id, int pos) {
  if (auto* bar = dynamic_cast<WxCustomProgressbar*>(FindControl(id))) {
    bar->SetPos(pos);
    return true;
  }
  auto* gauge = dynamic_cast<wxGauge*>(FindControl(id));
  if (gauge == nullptr) return false;
  // Clamped to the range, as a progress bar does.
  const int range = gauge->GetRange();
  gauge->SetValue(pos < 0 ? 0 : (pos > range ? range : pos));
  return true;
}

bool WxDialogView::SetProgressMarquee(int id, bool on, uint32_t intervalMs) {
  if (auto* bar = dynamic_cast<WxCustomProgressbar*>(FindControl(id))) {
    bar->SetMarquee(on);  // steps at its own interval
    return true;
  }
  auto* gauge = dynamic_cast<wxGauge*>(FindControl(id));
  if (gauge == nullptr) return false;
  marquee_[id] = on;
  if (on) {
    if (marqueeTimer_ == nullptr) {
      marqueeTimer_ = new wxTimer();
      marqueeTimer_->Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnMarqueeTimer(); });
    }
    if (!marqueeTimer_->IsRunning()) marqueeTimer_->Start(static_cast<int>(intervalMs));
    gauge->Pulse();
  } else {
    gauge->SetValue(0);
  }
  return true;
}

void WxDialogView::OnMarqueeTimer() {
  bool any = false;
  for (const auto& [id, on] : marquee_) {
    if (!on) continue;
    if (auto* gauge = dynamic_cast<wxGauge*>(FindControl(id))) gauge->Pulse();
    any = true;
  }
  if (!any) marqueeTimer_->Stop();
}

Size WxDialogView::GetScreenSize() const {
  int index = wxDisplay::GetFromWindow(this);
  if (index == wxNOT_FOUND) index = 0;
  const wxRect geometry = wxDisplay(static_cast<unsigned>(index)).GetGeometry();
  return Size{geometry.width, geometry.height};
}

wxSize WxDialogView::FrameSize() const {
  if (wxDialog::IsShown()) return GetSize() - GetClientSize();
  // Before the first dialog is shown the toolkit does not know the frame
  // yet: ask the window manager once.
  if (!frame_) {
    FrameExtents extents;
    QueryDialogFrameExtents(extents, kFrameQueryMs);
    frame_ = wxSize(extents.left + extents.right, extents.top + extents.bottom);
  }
  return *frame_;
}

Rect WxDialogView::GetWindowRect() const {
  const wxPoint position = GetPosition();
  const wxSize size = GetClientSize() + FrameSize();
  return Rect{position.x, position.y, size.x, size.y};
}

void WxDialogView::MoveWindow(const Rect& rect) {
  // Through the client size: GTK takes the client size a fixed-size window
  // was given last as its own size, and a SetSize alone leaves the old one
  // in force (the window would keep its template size).
  const wxSize frame = FrameSize();
  SetClientSize(rect.width - frame.x, rect.height - frame.y);
  Move(rect.x, rect.y);
}

Rect WxDialogView::GetItemRect(int id) const {
  wxWindow* control = FindControl(id);
  if (control == nullptr) return {};
  const wxRect r = control->GetRect();
  return Rect{r.x, r.y, r.width, r.height};
}

bool WxDialogView::MoveItem(int id, const Rect& rect) {
  wxWindow* control = FindControl(id);
  if (control == nullptr) return false;
  control->SetSize(rect.x, rect.y, rect.width, rect.height);
  if (GetSizer() == nullptr && fit_.IsTracked(control)) WrapFixedText(control);
  return true;
}

void WxDialogView::WrapFixedText(wxWindow* control) {
  // A fixed place keeps its size: the text breaks its lines at its width,
  // and one too long for the place is shortened there.
  auto* label = dynamic_cast<wxStaticText*>(control);
  if (label == nullptr) return;
  const wxString text = fit_.GetText(control);
  if (!WrapWithin(label, text)) WrapWithin(label, ShortenToFit(label, text));
  label->Refresh();
}

void WxDialogView::OnButton(wxCommandEvent& event) { events_.OnCommand(event.GetId()); }

void WxDialogView::OnChoice(wxCommandEvent& event) { events_.OnCommand(event.GetId()); }

void WxDialogView::OnCloseWindow(wxCloseEvent& event) {
  if (!IsModal()) {
    event.Skip();
    return;
  }
  if (events_.OnClose()) {
    EndDialog(kIdCancel);
  } else if (event.CanVeto()) {
    event.Veto();
  }
}

void WxDialogView::OnCharHook(wxKeyEvent& event) {
  const int key = KeyToVk(event.GetKeyCode());
  if (key == kVkEscape) {
    HandleEscape();
    return;
  }
  if (event.AltDown() && !event.ControlDown() && HandleMnemonic(event.GetUnicodeKey())) return;
  if (events_.OnKeyDown(key)) return;
  if (key == kVkEscape) {
    HandleEscape();
    return;
  }
  if (key == kVkF1 && HandleHelpKey()) return;
  event.Skip();
}

void WxDialogView::OnContextMenu(wxContextMenuEvent&) { ShowWindowMenu(); }

void WxDialogView::ShowWindowMenu() {
  if (sysCommands_.empty()) return;
  wxMenu menu;
  for (const auto& [command, text] : sysCommands_) menu.Append(static_cast<int>(command), ToWx(text));
  const int chosen = GetPopupMenuSelectionFromUser(menu);
  if (chosen != wxID_NONE) events_.OnSysCommand(static_cast<uint32_t>(chosen));
}

void RegisterWxDialog(int templateId, TemplateBuilder builder) {
  SetDialogFactory(templateId, [builder](int id, IDialogEvents& events, WindowId) -> std::unique_ptr<IDialogView> {
    auto view = std::make_unique<WxDialogView>(id, events, GetModalTop());
    builder(*view);
    return view;
  });
}

}  // namespace Kel::Ui::Wx
