// The Tools sheet's page templates: control ids, texts as in the resource
// templates (the models replace them with language strings), the template
// sizes as each control's least size, and sizers that let a page grow where
// a translated text needs more room.
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "platform/ToolsSheetTemplates.h"
#include "platform/wx/WxPropertySheet.h"

namespace Kel::Ui::Wx {
namespace {

namespace Opt = ClientOptionsIds;
namespace Fold = Kel::FolderOptionsIds;
namespace Dyn = Kel::DynamicContentIds;

// Pixels between controls and around groups; the folder grid uses half of it between rows.
constexpr int kGap = 8;
constexpr int kMiddle = wxALIGN_CENTER_VERTICAL;

// The group box takes the toolkit's own size ({-1, -1}), so it grows with whatever its sizer
// holds; the returned sizer stacks the box's children vertically.
wxStaticBoxSizer* Group(WxPropertyPage& p, int id, const std::string& label) {
  return new wxStaticBoxSizer(static_cast<wxStaticBox*>(p.AddGroup(id, label, {0, 0, -1, -1})), wxVERTICAL);
}

void BuildOptions(WxPropertyPage& p) {
  auto* page = new wxBoxSizer(wxVERTICAL);

  wxStaticBoxSizer* general = Group(p, Opt::kGeneral, "General");
  auto* language = new wxBoxSizer(wxHORIZONTAL);
  language->Add(p.AddText(Opt::kLanguageLabel, "Language", {0, 0, 120, -1}), 0, kMiddle | wxRIGHT, kGap);
  language->Add(p.AddChoice(Opt::kLanguage, {0, 0, 200, -1}), 0, kMiddle);
  general->Add(language, 0, wxALL, kGap);
  auto* generalRow = new wxBoxSizer(wxHORIZONTAL);
  auto* checks = new wxBoxSizer(wxVERTICAL);
  checks->Add(p.AddCheck(Opt::kUse64BitClient, "Use 64-bit client", {0, 0, 260, -1}), 0, wxBOTTOM, kGap);
  checks->Add(p.AddCheck(Opt::kAutoSendCrashes, "Automatically send crash reports", {0, 0, 300, -1}));
  // Proportion 1 gives the checks the row's spare width, pushing Reset to the right edge; bottom
  // alignment lines Reset up with the last check.
  generalRow->Add(checks, 1, wxALIGN_BOTTOM);
  generalRow->Add(p.AddButton(Opt::kReset, "&Reset", {0, 0, 100, 30}), 0, wxALIGN_BOTTOM | wxLEFT, kGap);
  general->Add(generalRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kGap);
  page->Add(general, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kGap);

  wxStaticBoxSizer* connection = Group(p, Opt::kConnectionGroup, "Connection");
  connection->Add(p.AddChoice(Opt::kConnection, {0, 0, 200, -1}), 0, wxALL, kGap);
  auto* threads = new wxBoxSizer(wxHORIZONTAL);
  threads->Add(p.AddText(Opt::kThreadsLabel, "Download thread count", {0, 0, 170, -1}), 0, kMiddle | wxRIGHT, kGap);
  // Only the slider takes the row's spare width; the label and the count keep their fitted sizes.
  threads->Add(p.AddSlider(Opt::kThreadSlider, {0, 0, 200, -1}), 1, kMiddle | wxRIGHT, kGap);
  // The 40-pixel least width keeps room for the count the model writes here.
  threads->Add(p.AddText(Opt::kThreadCountText, "12", {0, 0, 40, -1}), 0, kMiddle);
  connection->Add(threads, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kGap);
  page->Add(connection, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, kGap);

  auto* lower = new wxBoxSizer(wxHORIZONTAL);
  wxStaticBoxSizer* graphics = Group(p, Opt::kGraphics, "Graphics");
  graphics->Add(p.AddCheck(Opt::kWindowMode, "Window mode", {0, 0, 200, -1}), 0, wxALL, kGap);
  graphics->Add(p.AddCheck(Opt::kSafeMode, "Safe mode", {0, 0, 200, -1}), 0, wxLEFT | wxRIGHT | wxBOTTOM, kGap);
  // Graphics and Sound both have proportion 1, so they split the row equally, with the gap only
  // between them.
  lower->Add(graphics, 1, wxEXPAND | wxRIGHT, kGap);
  wxStaticBoxSizer* sound = Group(p, Opt::kSound, "Sound");
  sound->Add(p.AddCheck(Opt::kDisableSounds, "Disable sounds", {0, 0, 200, -1}), 0, wxALL, kGap);
  sound->Add(p.AddCheck(Opt::kDisableStreamingAudio, "Disable streaming audio", {0, 0, 200, -1}), 0,
             wxLEFT | wxRIGHT | wxBOTTOM, kGap);
  lower->Add(sound, 1, wxEXPAND);
  page->Add(lower, 0, wxEXPAND | wxALL, kGap);
  p.SetLayout(page);
}

void BuildFolders(WxPropertyPage& p) {
  // Shown and hidden warnings keep their room, so nothing moves.
  constexpr int kKeep = wxRESERVE_SPACE_EVEN_IF_HIDDEN;
  auto* page = new wxBoxSizer(wxVERTICAL);
  page->Add(p.AddText(Fold::kDescription, "", {0, 0, 480, -1}), 0, wxALL, kGap);
  auto* folder = new wxBoxSizer(wxHORIZONTAL);
  folder->Add(p.AddEdit(Fold::kFolder, {0, 0, 340, -1}), 1, kMiddle | wxRIGHT, kGap);
  folder->Add(p.AddButton(Fold::kBrowse, "Browse...", {0, 0, 100, 30}), 0, kMiddle);
  page->Add(folder, 0, wxEXPAND | wxLEFT | wxRIGHT, kGap);
  // Two columns, 4 pixels between rows and 8 between columns; only the value column, index 1,
  // grows.
  auto* space = new wxFlexGridSizer(2, kGap / 2, kGap);
  space->AddGrowableCol(1);
  const struct {
    int label, value;
    const char* text;
  } rows[] = {{Fold::kAvailableLabel, Fold::kSpaceAvailable, "Space left (on disk):"},
              {Fold::kUsedLabel, Fold::kSpaceUsed, "Space used (on disk):"},
              {Fold::kRecommendedLabel, Fold::kSpaceRecommended, "Recommended space left (on disk):"}};
  for (const auto& row : rows) {
    space->Add(p.AddText(row.label, row.text, {0, 0, 320, -1}), 0, kMiddle);
    // wxEXPAND makes each value fill its cell, so the grown value column widens the value texts
    // too.
    space->Add(p.AddText(row.value, "0", {0, 0, 140, -1}), 0, kMiddle | wxEXPAND);
  }
  page->Add(space, 0, wxEXPAND | wxALL, kGap);
  page->Add(p.AddText(Fold::kInvalidPathWarning, "Warning: Invalid path specified.", {0, 0, 480, -1}), 0,
            wxLEFT | wxRIGHT | kKeep, kGap);
  page->Add(p.AddText(Fold::kLowSpaceWarning, "", {0, 0, 480, -1}), 0, wxALL | kKeep, kGap);
  // The stretch spacer takes any height the sheet gives beyond the page's needs, keeping Verify at
  // the page's bottom.
  page->AddStretchSpacer();
  page->Add(p.AddButton(Fold::kVerify, "Verify local data", {0, 0, 160, 30}), 0, wxALL, kGap);
  p.SetLayout(page);
}

void BuildPlanets(WxPropertyPage& p) {
  auto* page = new wxBoxSizer(wxVERTICAL);
  page->Add(p.AddText(Dyn::kDescription, "", {0, 0, 480, -1}), 0, wxALL, kGap);
  // The list has proportion 1, so extra height goes to it while the description and buttons keep
  // theirs; the column widths 300+50+100 add up to the list's least width of 450.
  page->Add(p.AddList(Dyn::kList, {0, 0, 450, 218}, {{"Name", 300}, {"Status", 50}, {"To download", 100}}), 1,
            wxEXPAND | wxLEFT | wxRIGHT, kGap);
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->Add(p.AddButton(Dyn::kPrioritize, "Prioritize", {0, 0, 130, 30}), 0, wxRIGHT, kGap);
  buttons->Add(p.AddButton(Dyn::kDeprioritize, "Deprioritize", {0, 0, 130, 30}));
  page->Add(buttons, 0, wxALL, kGap);
  p.SetLayout(page);
}

}  // namespace

// Each template id is tied to its builder, which RegisterWxPropertyPage makes build that
// template's pages.
void RegisterToolsSheetPages() {
  RegisterWxPropertyPage(ToolsSheetTemplates::kOptionsPage, BuildOptions);
  RegisterWxPropertyPage(ToolsSheetTemplates::kFolderPage, BuildFolders);
  RegisterWxPropertyPage(ToolsSheetTemplates::kPlanetPage, BuildPlanets);
}

}  // namespace Kel::Ui::Wx
