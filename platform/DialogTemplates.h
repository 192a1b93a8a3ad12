// DialogTemplates.h: template and control ids of the program's dialogs, shared
// by the dialog models (app/) and the toolkit's templates (platform/wx/).
// The numbers are those of the resource templates the dialogs were designed on.
#pragma once

namespace Kel::Ui {

// The program's icon, on the main and the terms windows.
inline constexpr int kIdiApp = 128;

// Main dialog.
inline constexpr int kIddMain = 102;
inline constexpr int kIdcLaunch = 1;  // IDOK
inline constexpr int kIdcBrowser = 1112;
inline constexpr int kIdcProgress = 1204;
inline constexpr int kIdcStatus = 1006;
inline constexpr int kIdcTimeRemaining = 1221;
inline constexpr int kIdcSpeed = 1222;
inline constexpr int kIdcSizes = 1223;
inline constexpr int kIdcTools = 1243;
inline constexpr int kIdcMainExtra = 1053;  // optional; moves with Launch

// About box.
inline constexpr int kIddAbout = 100;
inline constexpr int kIdcAboutOk = 1066;
inline constexpr int kIdcAboutText = 1065;

// Terms-of-use dialog (uses kIdcBrowser too).
inline constexpr int kIddTerms = 130;
inline constexpr int kIdcTermsAccept = 1002;
inline constexpr int kIdcTermsDecline = 1003;

// Error dialog.
inline constexpr int kIddError = 140;
inline constexpr int kIdcErrorOk = 1;      // "Try again"
inline constexpr int kIdcErrorCancel = 2;
inline constexpr int kIdcErrorMessageHeader = 1061;
inline constexpr int kIdcErrorDescriptionHeader = 1059;
inline constexpr int kIdcErrorSuggestionsHeader = 1060;
inline constexpr int kIdcErrorMessage = 1058;
inline constexpr int kIdcErrorDescription = 1056;
inline constexpr int kIdcErrorSuggestions = 1057;

// Language dialog.
inline constexpr int kIddLanguage = 141;
inline constexpr int kIdcLanguageCombo = 1062;
inline constexpr int kIdcLanguageText = 1063;
inline constexpr int kIdcLanguageOk = 1064;

}  // namespace Kel::Ui
