/*
 * Runs the launcher from start to end inside one call to InitInstance. It parses the switches with
 * program_options and then scans for the old quiet switches, waits for a parent process if asked,
 * and ends early after a launcher patch. It then holds one running copy at a time and settles the
 * language and the terms. Next it starts the background services through the AppServices table,
 * runs the main dialog, and shuts the services down before an optional restart. The static helpers
 * rebuild a raw command line, scan it for old switches and raise an already running copy's window.
 */
#include "app/CTrailgateApp.h"

#include <boost/program_options.hpp>

#include "app/AppServices.h"
#include "app/CTrailgateDlg.h"
#include "app/KelLanguageDlg.h"
#include "app/KelNDADlg.h"
#include "config/LangString.h"
#include "config/ProcessStartup.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "config/SingleInstance.h"
#include "net/Analytics.h"
#include "platform/CommandLine.h"
#include "platform/LastError.h"
#include "platform/ThreadLocale.h"
#include "platform/UiHost.h"

namespace Kel {
namespace {

namespace po = boost::program_options;

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kFolderSetupFlags = 3;
constexpr uint32_t kParentWaitMs = 10000;
constexpr uint32_t kStringTitle = 165;
constexpr uint32_t kStringUpdating = 1185;
constexpr uint32_t kStringTermsTitle = 1069;

// ASCII-only, whole-string comparison: "/q" matches "/Q", but "/qq" and "/" do not.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

}  // namespace

// Only ever sets quiet; a command line without the switches leaves the flag as it was.
void CTrailgateApp::ScanLegacyQuietSwitches(const std::string& commandLine, bool& quiet) {
  size_t i = 0;
  const size_t n = commandLine.size();
  while (i < n) {
    // Blanks, control characters and every byte from 0x80 up separate tokens.
    if (static_cast<signed char>(commandLine[i]) <= 32) {
      ++i;
      continue;
    }
    // Only space, tab and newline end a token, so "-Q" followed by a carriage return keeps that
    // byte inside the token and no longer matches.
    const size_t end = commandLine.find_first_of(" \t\n", i);
    const std::string token = commandLine.substr(i, end == std::string::npos ? std::string::npos : end - i);
    if (EqualsIgnoringCase(token, "-Q") || EqualsIgnoringCase(token, "/Q") || EqualsIgnoringCase(token, "-P") ||
        EqualsIgnoringCase(token, "/P")) {
      quiet = true;
    }
    i = end == std::string::npos ? n : end;
  }
}

std::string CTrailgateApp::BuildRawCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
    if (quote) line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        line.append(backslashes * 2 + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(quote ? backslashes * 2 : backslashes, '\\');
    if (quote) line += '"';
  }
  return line;
}

std::vector<std::string> CTrailgateApp::RunningInstanceTitles() {
  std::string main = LoadLangString(kStringTitle);
  const std::string site = GetSiteName();
  std::vector<std::string> titles;
  // With no site name, the first and last titles are the same text.
  titles.push_back(site.empty() ? main : main + " - " + site);
  titles.push_back(LoadLangString(kStringUpdating));
  titles.push_back(LoadLangString(kStringTermsTitle));
  titles.push_back(main);
  return titles;
}

void CTrailgateApp::ShowRunningInstance() {
  for (const std::string& title : RunningInstanceTitles()) {
    // The first title whose window is raised ends the search.
    if (GetAppServices().raiseWindowByTitle(title)) return;
  }
  Ui::ShowMessageBox("Trailgate is already running", "", Ui::kMbIconExclamation);
}

LanguageInfo CTrailgateApp::GetClientLanguage() { return LanguageTable::FindById(GetRegistryDword(Settings::Language)); }

LanguageInfo CTrailgateApp::GetEffectiveLanguage() {
  // Only the low 16 bits of the thread locale are passed.
  return LanguageTable::ChooseUiLanguage(GetRegistryDword(Settings::Language),
                                         static_cast<uint16_t>(Kel::Sys::GetThreadLocale() & 0xFFFF));
}

bool CTrailgateApp::EnsureClientLanguage() {
  if (!GetClientLanguage().IsSupported()) {
    KelLanguageDlg dialog;
    if (dialog.DoModal() != Ui::kIdOk) return false;
  }
  // ApplyUiLanguage reads the stored language anew after the dialog has run.
  ApplyUiLanguage();
  return true;
}

void CTrailgateApp::ApplyUiLanguage() { Kel::Sys::SetThreadLocale(GetClientLanguage().lcid); }

int CTrailgateApp::InitInstance() {
  AppServices& s = GetAppServices();
  Options o;
  po::options_description options("Launcher options", 80, 40);
  options.add_options()
      ("quiet,q", po::bool_switch(&o.quiet), "start without asking for the terms of use")
      ("allow-mutiple-instances", po::bool_switch(&o.allowMultipleInstances), "allow a second copy to run")
      ("change-public-users-dir", po::value<std::string>(&o.newPublicUsersDir), "move the public users-data folder")
      ("after-patch", po::bool_switch(&o.afterPatch), "end after an update of the launcher")
      ("wait-for-parent", po::value<uint32_t>(&o.parentProcessId), "wait for this process to end first");
  InitProcess(kInitFromCurrentDirectory, options);
  options_ = o;

  // Waits up to 10 seconds; whether the parent actually ended is not checked.
  if (o.parentProcessId != 0) s.waitForProcessExit(static_cast<pid_t>(o.parentProcessId), kParentWaitMs);
  // After a launcher patch only the message is shown: no lock is taken and no service starts.
  if (o.afterPatch) {
    Ui::ShowMessageBox("New update system installed!\r\nPlease restart Quorvane Vuzizura.", "",
                       Ui::kMbIconInformation | Ui::kMbSystemModal);
    return 0;
  }
  std::vector<std::string> args = Kel::Sys::GetArgs();
  // The first argument is the program itself and takes no part in the old-switch scan.
  if (!args.empty()) args.erase(args.begin());
  ScanLegacyQuietSwitches(BuildRawCommandLine(args), o.quiet);
  // Stored again because TermsSkipped reads options_, and the old switches may have set quiet.
  options_ = o;
  const bool skipTerms = TermsSkipped();

  if (!o.allowMultipleInstances && !AcquireSingleInstance(false, "", kInfinite, true, true)) {
    // Read straight after the failed call, before another call can change it. Only the
    // already-exists error means another copy is running.
    const uint32_t error = Kel::Sys::GetLastError();
    if (error == Kel::Sys::kErrorAlreadyExists) {
      ShowRunningInstance();
    } else {
      Ui::ShowMessageBox(DescribeInstanceLockFailure(error), "", Ui::kMbIconError);
    }
    return 0;
  }
  if (!EnsureClientLanguage()) return 0;
  if (!skipTerms) {
    KelNDADlg terms;
    if (terms.DoModal() != KelNDADlg::kAccepted) return 0;
  }

  // The services start in this order, and the block below shuts them down in nearly the reverse
  // order, with the worker controller last.
  s.setupFolders(kFolderSetupFlags);
  s.initWorkers();
  s.initAnalytics();
  s.initRouter();
  s.initUpdateManager();
  s.sendHit(Analytics::TermsAcceptedHit(), false, Analytics::kKeepAliveLeave);

  bool restart = false;
  {
    CTrailgateDlg dialog;
    dialog.DoModal();
    restart = dialog.GetRestartFlag();
  }

  s.shutdownTimerQueue();
  s.shutdownUpdateManager();
  s.shutdownRouter();
  s.shutdownAnalytics();
  // A running content download is aborted before content shuts down.
  if (s.contentDownloadThreadRunning()) s.contentAbortDownloadRun();
  s.contentShutdown();
  s.clearDownloadConnections();
  s.shutdownWorkers();

  // The restart runs only after every service has been shut down.
  if (restart && !s.restartSelf()) {
    Ui::ShowMessageBox("Failed to restart Trailgate after update\r\nPlease try restarting it manually", "",
                       Ui::kMbIconError);
  }
  return 0;
}

int CTrailgateApp::ExitInstance() {
  ShutdownProcess();
  return 0;
}

}  // namespace Kel
