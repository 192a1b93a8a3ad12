// The Tools sheet's page templates: control ids, texts as in the resource
// templates (the models replace them with language strings) and fixed
// positions.
#include "platform/ToolsSheetTemplates.h"
#include "platform/wx/WxPropertySheet.h"

namespace Kel::Ui::Wx {
namespace {

namespace Opt = ClientOptionsIds;
namespace Fold = Kel::FolderOptionsIds;
namespace Dyn = Kel::DynamicContentIds;

void BuildOptions(WxPropertyPage& p) {
  p.SetMinSize(wxSize(470, 350));
  p.AddGroup(Opt::kGeneral, "General", {8, 6, 454, 120});
  p.AddText(Opt::kLanguageLabel, "Language", {20, 32, 120, 20});
  p.AddChoice(Opt::kLanguage, {150, 26, 200, 30});
  p.AddCheck(Opt::kUse64BitClient, "Use 64-bit client", {20, 62, 260, 22});
  p.AddCheck(Opt::kAutoSendCrashes, "Automatically send crash reports", {20, 90, 300, 22});
  p.AddButton(Opt::kReset, "&Reset", {350, 84, 100, 30});

  p.AddGroup(Opt::kConnectionGroup, "Connection", {8, 132, 454, 96});
  p.AddChoice(Opt::kConnection, {20, 154, 200, 30});
  p.AddText(Opt::kThreadsLabel, "Download thread count", {20, 194, 170, 20});
  p.AddSlider(Opt::kThreadSlider, {190, 188, 200, 30});
  p.AddText(Opt::kThreadCountText, "12", {400, 194, 40, 20});

  p.AddGroup(Opt::kGraphics, "Graphics", {8, 234, 222, 84});
  p.AddCheck(Opt::kWindowMode, "Window mode", {20, 258, 200, 22});
  p.AddCheck(Opt::kSafeMode, "Safe mode", {20, 286, 200, 22});

  p.AddGroup(Opt::kSound, "Sound", {240, 234, 222, 84});
  p.AddCheck(Opt::kDisableSounds, "Disable sounds", {252, 258, 200, 22});
  p.AddCheck(Opt::kDisableStreamingAudio, "Disable streaming audio", {252, 286, 200, 22});
}

void BuildFolders(WxPropertyPage& p) {
  p.SetMinSize(wxSize(470, 350));
  p.AddText(Fold::kDescription, "", {10, 8, 450, 92});
  p.AddEdit(Fold::kFolder, {10, 106, 340, 30});
  p.AddButton(Fold::kBrowse, "Browse...", {360, 106, 100, 30});
  p.AddText(Fold::kAvailableLabel, "Space left (on disk):", {10, 150, 250, 20});
  p.AddText(Fold::kSpaceAvailable, "0", {270, 150, 190, 20});
  p.AddText(Fold::kUsedLabel, "Space used (on disk):", {10, 174, 250, 20});
  p.AddText(Fold::kSpaceUsed, "0", {270, 174, 190, 20});
  p.AddText(Fold::kRecommendedLabel, "Recommended space left (on disk):", {10, 198, 250, 20});
  p.AddText(Fold::kSpaceRecommended, "0", {270, 198, 190, 20});
  p.AddText(Fold::kInvalidPathWarning, "Warning: Invalid path specified.", {10, 226, 450, 20});
  p.AddText(Fold::kLowSpaceWarning, "", {10, 250, 450, 50});
  p.AddButton(Fold::kVerify, "Verify local data", {10, 308, 160, 30});
}

void BuildPlanets(WxPropertyPage& p) {
  p.SetMinSize(wxSize(470, 350));
  p.AddText(Dyn::kDescription, "", {10, 8, 450, 70});
  p.AddList(Dyn::kList, {10, 82, 450, 218}, {{"Name", 300}, {"Status", 50}, {"To download", 100}});
  p.AddButton(Dyn::kPrioritize, "Prioritize", {10, 308, 130, 30});
  p.AddButton(Dyn::kDeprioritize, "Deprioritize", {150, 308, 130, 30});
}

}  // namespace

void RegisterToolsSheetPages() {
  RegisterWxPropertyPage(ToolsSheetTemplates::kOptionsPage, BuildOptions);
  RegisterWxPropertyPage(ToolsSheetTemplates::kFolderPage, BuildFolders);
  RegisterWxPropertyPage(ToolsSheetTemplates::kPlanetPage, BuildPlanets);
}

}  // namespace Kel::Ui::Wx
