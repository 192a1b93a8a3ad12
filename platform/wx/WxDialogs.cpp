// The templates of the program's dialogs: control ids, texts as in the
// resource templates (the models replace them with language strings) and
// fixed positions.
#include <wx/colour.h>

#include "platform/DialogTemplates.h"
#include "platform/wx/WxDialogView.h"
#include "platform/wx/WxProgram.h"
#include "platform/wx/WxPropertySheet.h"

namespace Kel::Ui::Wx {
namespace {

const wxColour kBackground(70, 70, 70);
const wxColour kText(231, 231, 231);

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

void BuildAbout(WxDialogView& d) {
  d.SetClientArea(360, 140);
  d.SetCaption("About Trailgate");
  d.AddText(kIdcAboutText, "", {12, 12, 336, 80});
  d.AddButton(kIdcAboutOk, "OK", {248, 100, 100, 30});
}

void BuildTerms(WxDialogView& d) {
  d.SetClientArea(760, 560);
  d.AddWebView(kIdcBrowser, {0, 0, 760, 500});
  d.AddButton(kIdcTermsAccept, "I &accept", {520, 514, 110, 34});
  d.AddButton(kIdcTermsDecline, "I &decline", {640, 514, 110, 34});
}

void BuildError(WxDialogView& d) {
  d.SetClientArea(460, 362);
  d.AddText(kIdcErrorMessageHeader, "Error message", {12, 12, 436, 20});
  d.AddEdit(kIdcErrorMessage, {12, 34, 436, 60}, true, true);
  d.AddText(kIdcErrorDescriptionHeader, "Error description", {12, 104, 436, 20});
  d.AddEdit(kIdcErrorDescription, {12, 126, 436, 80}, true, true);
  d.AddText(kIdcErrorSuggestionsHeader, "Suggestions", {12, 216, 436, 20});
  d.AddEdit(kIdcErrorSuggestions, {12, 238, 436, 70}, true, true);
  d.AddButton(kIdcErrorOk, "Try again", {236, 320, 100, 30});
  d.AddButton(kIdcErrorCancel, "Cancel", {348, 320, 100, 30});
}

void BuildLanguage(WxDialogView& d) {
  d.SetClientArea(300, 126);
  d.SetCaption("Quorvane Vuzizura");
  d.AddText(kIdcLanguageText, "Client language", {12, 12, 276, 20});
  d.AddChoice(kIdcLanguageCombo, {12, 40, 276, 30});
  d.AddButton(kIdcLanguageOk, "OK", {188, 84, 100, 30});
}

}  // namespace

void RegisterWxDialogs() {
  RegisterWxDialog(kIddMain, BuildMain);
  RegisterWxDialog(kIddAbout, BuildAbout);
  RegisterWxDialog(kIddTerms, BuildTerms);
  RegisterWxDialog(kIddError, BuildError);
  RegisterWxDialog(kIddLanguage, BuildLanguage);
  RegisterWxToolsSheet();
}

}  // namespace Kel::Ui::Wx
