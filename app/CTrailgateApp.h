// CTrailgateApp.h: the launcher program: its command line, the process
// services, one copy at a time, the client language and the terms of use,
// the background services, the main dialog, and the shut-down in a fixed
// order, with a restart after an update.
//
// InitInstance runs the whole program on the UI thread inside the windowing
// shell and always returns 0 (the shell runs no loop of its own);
// ExitInstance ends the process services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/LanguageTable.h"

namespace Kel {

class CTrailgateApp {
 public:
  struct Options {
    bool quiet = false;
    bool allowMultipleInstances = false;
    std::string newPublicUsersDir;
    bool afterPatch = false;
    uint32_t parentProcessId = 0;
  };

  int InitInstance();
  int ExitInstance();

  // The options as parsed by the last InitInstance (after the old switches).
  const Options& GetOptions() const { return options_; }
  bool TermsSkipped() const { return options_.quiet || !options_.newPublicUsersDir.empty(); }

  // The old quiet switches "-Q", "/Q", "-P", "/P" (any letter case) as whole
  // tokens of the raw command line.
  static void ScanLegacyQuietSwitches(const std::string& commandLine, bool& quiet);
  // The arguments as one Windows-style command line (the C runtime's quoting
  // rules), the form the old switches are looked for in.
  static std::string BuildRawCommandLine(const std::vector<std::string>& args);
  // Raises the window of the copy that runs already, or says it runs.
  static void ShowRunningInstance();
  // The titles looked for, in order.
  static std::vector<std::string> RunningInstanceTitles();

  static LanguageInfo GetClientLanguage();
  static LanguageInfo GetEffectiveLanguage();
  // The language dialog when the stored language is not supported; false
  // when it was not completed.
  static bool EnsureClientLanguage();
  static void ApplyUiLanguage();

 private:
  Options options_;
};

}  // namespace Kel
