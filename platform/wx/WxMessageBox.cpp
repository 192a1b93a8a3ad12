/*
 * Builds the program's modal message box. The constructor takes the title, icon kind, buttons with
 * their answers, and the escape answer from Sys::DescribeMessageBox. It lays out an icon beside
 * wrapped text above a right-aligned button row, and it swaps the text for a scrolling read-only
 * box when the whole box would not fit the screen's work area. Run shows the box and returns the
 * answer of the button pressed. Escape and the close box end it with the escape answer and do
 * nothing when that answer is 0.
 */
#include "platform/wx/WxMessageBox.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "platform/wx/WxTextFit.h"
#include "platform/wx/X11Windows.h"

namespace Kel::Ui::Wx {
namespace {

using Sys::MessageBoxIcon;

constexpr int kGap = 12;
constexpr int kTextWidth = 420;
constexpr int kIconSize = 48;
// The limit passed to QueryDialogFrameExtents when the toolkit does not yet know the frame size.
constexpr int kFrameQueryMs = 500;

// Drawn when the icon theme has no picture for the kind.
wxBitmap DrawIcon(MessageBoxIcon icon) {
  // The defaults draw a blue "i". Question keeps the blue and changes only the glyph.
  wxColour colour(52, 101, 164);
  wxString glyph("i");
  if (icon == MessageBoxIcon::Error) colour = wxColour(204, 0, 0), glyph = "X";
  if (icon == MessageBoxIcon::Warning) colour = wxColour(237, 160, 0), glyph = "!";
  if (icon == MessageBoxIcon::Question) glyph = "?";
  // The circle has radius 22 and is centred at (24, 24) on white. The glyph is centred from its
  // measured extent; a glyph 14 wide, for example, is drawn at x = (48 - 14) / 2 = 17.
  wxBitmap bitmap(kIconSize, kIconSize, 32);
  bitmap.UseAlpha();
  wxMemoryDC dc(bitmap);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetBrush(wxBrush(colour));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.DrawCircle(kIconSize / 2, kIconSize / 2, kIconSize / 2 - 2);
  dc.SetTextForeground(*wxWHITE);
  dc.SetFont(wxFont(wxFontInfo(22).Bold()));
  const wxSize extent = dc.GetTextExtent(glyph);
  dc.DrawText(glyph, (kIconSize - extent.x) / 2, (kIconSize - extent.y) / 2);
  // Deselecting the bitmap from the memory DC is needed before the bitmap can be used elsewhere.
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

wxBitmap IconBitmap(MessageBoxIcon icon) {
  const wxArtID id = icon == MessageBoxIcon::Error      ? wxART_ERROR
                     : icon == MessageBoxIcon::Warning  ? wxART_WARNING
                     : icon == MessageBoxIcon::Question ? wxART_QUESTION
                                                        : wxART_INFORMATION;
  // The theme's picture is tried first at 48 x 48; the drawn icon is used only when the theme
  // gives an invalid bitmap.
  wxBitmap bitmap = wxArtProvider::GetBitmap(id, wxART_MESSAGE_BOX, wxSize(kIconSize, kIconSize));
  return bitmap.IsOk() ? bitmap : DrawIcon(icon);
}

// Names the picture window after its kind. None never reaches a picture, because no picture is
// made for it.
const char* IconName(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::Error: return "error";
    case MessageBoxIcon::Warning: return "warning";
    case MessageBoxIcon::Question: return "question";
    case MessageBoxIcon::Information: return "information";
    case MessageBoxIcon::None: break;
  }
  return "";
}

}  // namespace

WxMessageBox::WxMessageBox(wxWindow* parent, const std::string& text, const std::string& caption, uint32_t flags)
    : escapeAnswer_(0) {
  const Sys::MessageBoxLook look = Sys::DescribeMessageBox(caption, flags);
  icon_ = look.icon;
  escapeAnswer_ = look.escapeAnswer;
  // The close box appears only when there is an escape answer, which matches OnCloseWindow vetoing
  // closes otherwise.
  long style = wxCAPTION | wxSYSTEM_MENU;
  if (escapeAnswer_ != 0) style |= wxCLOSE_BOX;
  if (flags & 0x1000) style |= wxSTAY_ON_TOP;  // MB_SYSTEMMODAL
  Create(parent, wxID_ANY, wxString::FromUTF8(look.title), wxDefaultPosition, wxDefaultSize, style);
  // wxID_NONE turns off the dialog's own Escape handling, so OnCharHook alone decides what Escape
  // does.
  SetEscapeId(wxID_NONE);

  auto* body = new wxBoxSizer(wxHORIZONTAL);
  if (icon_ != MessageBoxIcon::None) {
    auto* picture = new wxStaticBitmap(this, wxID_ANY, IconBitmap(icon_));
    picture->SetName(IconName(icon_));
    body->Add(picture, 0, wxALIGN_TOP | wxRIGHT, kGap);
  }
  auto* message = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(text));
  // The text wraps at 420 pixels. Together with the icon and gaps, this sets the box's width.
  message->Wrap(kTextWidth);
  body->Add(message, 1, wxALIGN_CENTER_VERTICAL);

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  wxButton* first = nullptr;
  for (const Sys::MessageBoxButton& b : look.buttons) {
    auto* button = new wxButton(this, wxID_ANY, wxString::FromUTF8(b.label));
    const int answer = b.answer;
    // Each button ends the dialog with its own answer, copied into the lambda, rather than its
    // window id.
    button->Bind(wxEVT_BUTTON, [this, answer](wxCommandEvent&) { EndModal(answer); });
    buttons->Add(button, 0, wxLEFT, kGap / 2);
    if (first == nullptr) first = button;
  }
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(body, 1, wxEXPAND | wxALL, kGap);
  column->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kGap);
  // Sizes the dialog to the sizer's minimum and records that as its minimum size.
  SetSizerAndFit(column);
  const wxRect area = ScreenWorkArea(this);
  // Asked of the sizer: the toolkit keeps the window's own size within the
  // screen, cutting off the text's end and the buttons. Before the
  // program's first window is shown the toolkit knows no frame yet.
  int frame = GetSize().y - GetClientSize().y;
  // A frame of 0 or less means the toolkit has no frame yet, so the window manager is asked. If
  // the query fails, max(0, frame) below counts the frame as 0.
  if (frame <= 0) {
    FrameExtents extents;
    if (QueryDialogFrameExtents(extents, kFrameQueryMs)) frame = extents.top + extents.bottom;
  }
  // For example, a sizer height of 700, a frame of 30 and a work area of 680 give over = 50. The
  // text's box then becomes 50 pixels shorter than the text, but never shorter than 48.
  const int over = column->GetMinSize().y + std::max(0, frame) - area.height;
  if (over > 0) {
    // Too long for the screen: the text scrolls in a box of the room there
    // is, so that the buttons stay on the screen.
    auto* scrolled = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(text), wxDefaultPosition,
                                    wxSize(kTextWidth, std::max(kIconSize, message->GetBestSize().y - over)),
                                    wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
    // Replace swaps the controls inside the sizer, and the static text is then destroyed. Clearing
    // the minimum set by SetSizerAndFit lets SetSizeHints set the new, smaller one.
    body->Replace(message, scrolled);
    message->Destroy();
    SetMinSize(wxDefaultSize);
    column->SetSizeHints(this);
  }
  if (first != nullptr) {
    first->SetDefault();
    first->SetFocus();
    // Only the id is kept; Run finds the button again when it restores focus.
    firstButton_ = first->GetId();
  }
  // The char hook sees Escape before any control does.
  Bind(wxEVT_CHAR_HOOK, &WxMessageBox::OnCharHook, this);
  Bind(wxEVT_CLOSE_WINDOW, &WxMessageBox::OnCloseWindow, this);
  CentreOnParent();
}

// ShowModal returns the value given to EndModal, which is a button's answer or the escape answer.
int WxMessageBox::Run() {
  // Asked for once shown: a window manager that has just handed the focus
  // back to the owner of a box that closed (a Retry) may keep it there.
  CallAfter([this] {
    Raise();
    if (wxWindow* button = FindWindow(firstButton_)) button->SetFocus();
  });
  return ShowModal();
}

void WxMessageBox::OnCharHook(wxKeyEvent& event) {
  // Other keys go on to their normal handling, so Enter and Tab still work on the buttons.
  if (event.GetKeyCode() != WXK_ESCAPE) {
    event.Skip();
    return;
  }
  // Escape is not skipped, so with an escape answer of 0 it is simply swallowed.
  if (escapeAnswer_ != 0) EndModal(escapeAnswer_);
}

void WxMessageBox::OnCloseWindow(wxCloseEvent& event) {
  if (escapeAnswer_ != 0) {
    EndModal(escapeAnswer_);
  } else if (event.CanVeto()) {
    event.Veto();
  }
}

}  // namespace Kel::Ui::Wx
