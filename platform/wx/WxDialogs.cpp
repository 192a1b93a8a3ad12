// The templates of the program's dialogs: control ids, texts as in the
// resource templates (the models replace them with language strings), and
// places: fixed for the main dialog, which lays itself out for small
// screens; sizers for the others, which grow where a translated text needs
// more room.
#include <wx/colour.h>
#include <wx/sizer.h>

#include <initializer_list>
#include <utility>

#include "platform/DialogTemplates.h"
#include "platform/wx/WxDialogView.h"
#include "platform/wx/WxProgram.h"
#include "platform/wx/WxPropertySheet.h"

namespace Kel::Ui::Wx {
namespace {

// Dark grey background and light grey text; only the main dialog is given colours here, so the
// sizer-built dialogs keep whatever colours the view starts with.
const wxColour kBackground(70, 70, 70);
const wxColour kText(231, 231, 231);

// Every control gets an absolute rectangle inside an 860 x 620 client area and no sizer is set.
// The status controls form a 200-pixel column at x 20. The web view spans x 240 to 860 (240 + 620)
// from the top to y 540. Launch sits at x 660 to 840 and y 552 to 608, leaving 12 pixels below it.
// The two icon ids of each custom button are cases of GetButtonIcon in WxImages.cpp.
void BuildMain(WxDialogView& d) {
  d.SetClientArea(860, 620);
  d.SetColours(kBackground, kText);
  d.AddCustomButton(kIdcTools, "Tools", 198, 201, {20, 20, 200, 36});
  d.AddText(kIdcStatus, "Downloading...", {20, 80, 200, 40});
  d.AddCustomProgress(kIdcProgress, {20, 130, 200, 20});
  d.AddText(kIdcTimeRemaining, "Time remaining 00:00:00", {20, 160, 200, 20});
  d.AddText(kIdcSpeed, "0.0 kB/s", {20, 185, 200, 20});
  d.AddText(kIdcSizes, "0 MB / 0 MB", {20, 210, 200, 20});
  d.AddWebView(kIdcBrowser, {240, 0, 620, 540});
  d.AddCustomButton(kIdcLaunch, "&Launch", 196, 199, {660, 552, 180, 56});
}

// Space between controls and around each sizer-built dialog's content.
constexpr int kGap = 12;

// Buttons in a row at the right.
wxSizer* ButtonRow(WxDialogView& d, std::initializer_list<std::pair<int, const char*>> buttons, const Rect& size) {
  // The stretch spacer takes all free width, so the buttons are pushed to the right edge. Every
  // button gets the same `size`, and only buttons after the first get kGap on their left. For
  // example, two 110-wide buttons need 110 + 12 + 110 = 232 pixels. The returned sizer is owned by
  // whichever sizer it is added to.
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  row->AddStretchSpacer();
  bool first = true;
  for (const auto& [id, label] : buttons) {
    row->Add(d.AddButton(id, label, size), 0, first ? 0 : wxLEFT, kGap);
    first = false;
  }
  return row;
}

// The about text starts empty in a fixed 336 x 80 box. It is the only sizer-built dialog besides
// the language one that sets its caption here.
void BuildAbout(WxDialogView& d) {
  d.SetCaption("About Trailgate");
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(d.AddText(kIdcAboutText, "", {0, 0, 336, 80}), 0, wxALL, kGap);
  // wxEXPAND lets the row span the column, so the spacer can push OK to the right. There is no top
  // border because the text already has kGap below it.
  column->Add(ButtonRow(d, {{kIdcAboutOk, "OK"}}, {0, 0, 100, 30}), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kGap);
  d.SetLayout(column);
}

void BuildTerms(WxDialogView& d) {
  auto* column = new wxBoxSizer(wxVERTICAL);
  // The web view is only laid out when AddWebView returns a window; otherwise the dialog holds
  // just the button row. Proportion 1 gives the view all spare height.
  if (wxWindow* web = d.AddWebView(kIdcBrowser, {0, 0, 760, 500})) {
    column->Add(web, 1, wxEXPAND);
    d.SetFlexible(web);  // the buttons must stay on a small screen
  }
  column->Add(ButtonRow(d, {{kIdcTermsAccept, "I &accept"}, {kIdcTermsDecline, "I &decline"}}, {0, 0, 110, 34}), 0,
              wxEXPAND | wxALL, kGap);
  d.SetLayout(column);
}

void BuildError(WxDialogView& d) {
  auto* column = new wxBoxSizer(wxVERTICAL);
  // One entry per header and read-only box pair, in display order, with the box heights 60, 80 and
  // 70.
  const struct {
    int header, box;
    const char* text;
    int height;
  } parts[] = {{kIdcErrorMessageHeader, kIdcErrorMessage, "Error message", 60},
               {kIdcErrorDescriptionHeader, kIdcErrorDescription, "Error description", 80},
               {kIdcErrorSuggestionsHeader, kIdcErrorSuggestions, "Suggestions", 70}};
  for (const auto& part : parts) {
    // A height of -1 leaves the header's height to the toolkit. The header has kGap above it while
    // its box has only kGap / 2 (6), so each box sits close to its header.
    column->Add(d.AddText(part.header, part.text, {0, 0, 436, -1}), 0, wxLEFT | wxRIGHT | wxTOP, kGap);
    column->Add(d.AddEdit(part.box, {0, 0, 436, part.height}, true, true), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP,
                kGap / 2);
  }
  column->Add(ButtonRow(d, {{kIdcErrorOk, "Try again"}, {kIdcErrorCancel, "Cancel"}}, {0, 0, 100, 30}), 0,
              wxEXPAND | wxALL, kGap);
  d.SetLayout(column);
}

void BuildLanguage(WxDialogView& d) {
  d.SetCaption("Quorvane Vuzizura");
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(d.AddText(kIdcLanguageText, "Client language", {0, 0, 276, -1}), 0, wxLEFT | wxRIGHT | wxTOP, kGap);
  // The choice starts with no entries.
  column->Add(d.AddChoice(kIdcLanguageCombo, {0, 0, 276, -1}), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kGap);
  column->Add(ButtonRow(d, {{kIdcLanguageOk, "OK"}}, {0, 0, 100, 30}), 0, wxEXPAND | wxALL, kGap);
  d.SetLayout(column);
}

}  // namespace

// Each build function is stored under its template id. RegisterWxToolsSheet then registers the
// Tools sheet's pages and the factory that creates property sheets.
void RegisterWxDialogs() {
  RegisterWxDialog(kIddMain, BuildMain);
  RegisterWxDialog(kIddAbout, BuildAbout);
  RegisterWxDialog(kIddTerms, BuildTerms);
  RegisterWxDialog(kIddError, BuildError);
  RegisterWxDialog(kIddLanguage, BuildLanguage);
  RegisterWxToolsSheet();
}

}  // namespace Kel::Ui::Wx
