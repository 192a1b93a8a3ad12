// ProcessStartup.cpp
#include "config/ProcessStartup.h"

#include <csignal>
#include <exception>

#include <boost/filesystem/operations.hpp>
#include <boost/program_options/parsers.hpp>

#include "config/AppEnvironment.h"
#include "config/CrashHandler.h"
#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "core/FatalStop.h"
#include "core/FilesAndPaths.h"
#include "core/KelThread.h"
#include "core/Random48.h"
#include "core/TerminateHandler.h"
#include "core/TextUtils.h"
#include "core/Win32File.h"
#include "platform/CommandLine.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/OptionOverridesFile.h"

namespace po = boost::program_options;

namespace {

// One byte, set before anything is started and never cleared.
unsigned char gProcessStarted = 0;
// InitProcess sets this to the attached main thread; ShutdownProcess leaves it as it is.
KelThread* gMainThread = nullptr;

po::variables_map& Variables() {
  // There is one map for the process: InitProcess fills it through LoadOptions, and
  // GetCommandLineVariables hands out a read-only view.
  static po::variables_map variables;
  return variables;
}

}  // namespace

po::options_description& GetProcessOptionsDescription() {
  // 80 is the line length and 40 the column where descriptions start in the printed help.
  static po::options_description description(80, 40);
  return description;
}

const po::variables_map& GetCommandLineVariables() { return Variables(); }

bool IsProcessStarted() { return gProcessStarted != 0; }

std::string ChooseInstallRoot(const std::string& folder) {
  std::string root = folder;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const size_t slash = root.rfind('/');
  // For example, "/opt/game/Bin32" gives "bin32" and returns "/opt/game", "/bin64" returns "/",
  // and a bare "bin64" returns ".".
  const std::string last = ToLower(slash == std::string::npos ? root : root.substr(slash + 1));
  if (last != "bin32" && last != "bin64") return root;
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : root.substr(0, slash);
}

std::string SetInstallRoot(uint32_t flags) {
  std::string start;
  if ((flags & kInitFromCurrentDirectory) != 0) {
    start = GetWorkingDirectory(false, false);
  } else {
    const std::string program = GetModuleFilePath();
    const size_t slash = program.rfind('/');
    // The start is the program's folder: the path up to the last "/", "/" for a file at the root,
    // or "." for a bare name.
    start = slash == std::string::npos ? std::string(".")
                                       : (slash == 0 ? std::string("/") : program.substr(0, slash));
  }
  const std::string root = ChooseInstallRoot(start);
  // Throws filesystem_error, which ends start-up.
  boost::filesystem::current_path(boost::filesystem::path(root));
  return root;
}

void LoadOptions(const std::string& baseName, std::vector<std::string>& overrides,
                 const po::options_description& options, po::variables_map& variables) {
  const std::string file = baseName + ".cfg";
  // The error code decides the reaction. A missing file or folder is silent, anything else is
  // reported, and in both cases any partly read content is discarded.
  if (!Kel::Sys::ReadOptionOverridesFile(file, overrides)) {
    const uint32_t error = Kel::Sys::GetLastError();
    if (error != Kel::Sys::kErrorFileNotFound && error != Kel::Sys::kErrorPathNotFound) {
      Kel::Sys::ReportUnreadableFile(file, error, Kel::Sys::kMaxOptionOverridesFileSize,
                                     "no option overrides are applied");
    }
    overrides.clear();
  }
  try {
    po::options_description group("options", 80, 40);
    po::options_description& all = GetProcessOptionsDescription();
    // Every call appends to the same process-wide description: first the empty "options" group,
    // then the caller's options.
    all.add(group);
    all.add(options);
    // The program name goes in too, as an unnamed positional entry that
    // storing skips.
    const std::vector<std::string> args = Kel::Sys::GetArgs();
    const po::parsed_options parsed =
        po::command_line_parser(args).options(all).allow_unregistered().run();
    po::store(parsed, variables);
    // notify runs after store so that bound variables see the stored values. A missing required
    // option throws here and is dropped below.
    po::notify(variables);
  } catch (const std::exception&) {
    // Command-line mistakes never stop the start.
  }
}

void InitProcess(uint32_t flags, const po::options_description& options) {
  // A second call stops before any start-up step runs again.
  if (gProcessStarted != 0) KEL_FATAL_STOP("1");  // the flag, written as a number
  gProcessStarted = 1;
  // A write to a closed pipe or socket must fail with an error, not end the
  // process; started programs get the default action back.
  std::signal(SIGPIPE, SIG_IGN);
  Random48::BuildJumpTables();
  // The root becomes the current directory before the relative names below are used: "<base>.cfg"
  // in LoadOptions and the .log and .dmp deletions.
  SetInstallRoot(flags);
  InitAppEnvironment();
  InstallCrashHandler();
  std::vector<std::string> overrides;
  LoadOptions(GetProgramBaseName(), overrides, options, Variables());
  // The overrides go to the process-wide store, which exists only after InitAppEnvironment, so
  // this call must follow it.
  ApplyOptionOverrides(overrides);
  LoadSiteName();
  // This runs on the calling thread, which the header requires to be the only thread so far.
  gMainThread = KelThread::AttachCurrentThread("", KelThread::kMainKind);
  InstallTerminateHandlers();
  // Files of the previous run are deleted only after the crash handler is installed and the root
  // is current.
  Win32File(GetProgramBaseName() + ".log").Delete();
  Win32File(GetProgramBaseName() + ".dmp").Delete();
}

void ShutdownProcess() {
  if (gProcessStarted == 0) KEL_FATAL_STOP("0");
  // gProcessStarted stays 1, so a repeated call also passes the check above.
  Kel::CrashHandler::ShutdownCrashHandler();
}
