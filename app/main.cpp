// main.cpp: the launcher program.
//
// Until the windows exist, the launcher starts the process as the full program
// will (options, installation root, single instance, language), then reports
// what it knows of the installation and checks the local package archives.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "config/AppEnvironment.h"
#include "config/AppFolders.h"
#include "config/LanguageTable.h"
#include "config/ProcessStartup.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "config/SingleInstance.h"
#include "config/XMLParser.h"
#include "core/Exception.h"
#include "core/SystemInfo.h"
#include "core/TextUtils.h"
#include "packages/Zip.h"
#include "update/ClientHandover.h"
#include "platform/CommandLine.h"
#include "platform/FileSystem.h"

namespace {

namespace po = boost::program_options;

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

struct CommandLineOptions {
  bool quiet = false;
  bool allowMultipleInstances = false;
  std::string newPublicUsersDir;
  bool afterPatch = false;
  uint32_t parentProcessId = 0;
};

po::options_description DeclareOptions(CommandLineOptions& o) {
  po::options_description options("Launcher options", 80, 40);
  options.add_options()
      ("quiet,q", po::bool_switch(&o.quiet), "start without asking for the terms of use")
      ("allow-mutiple-instances", po::bool_switch(&o.allowMultipleInstances),
       "allow a second copy to run")
      ("change-public-users-dir", po::value<std::string>(&o.newPublicUsersDir),
       "move the public users-data folder")
      ("after-patch", po::bool_switch(&o.afterPatch), "end after an update of the launcher")
      ("wait-for-parent", po::value<uint32_t>(&o.parentProcessId),
       "wait for this process to end first");
  return options;
}

// The old switches, in any argument.
bool HasLegacyQuietSwitch(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-Q" || arg == "/Q" || arg == "-P" || arg == "/P") return true;
  }
  return false;
}

// Opens every package archive with the check pass; a damaged one is named.
int CheckPackages() {
  std::vector<std::string> paks;
  AppFolders::ListPakFiles(paks);
  int damaged = 0;
  uint64_t entries = 0;
  for (const std::string& pak : paks) {
    try {
      Kel::Zip zip(pak, Kel::Zip::Check);
      entries += zip.ListEntries().size();
    } catch (const Kel::Zip::CorruptException& e) {
      ++damaged;
      std::printf("  damaged package: %s\n", e.GetPath().c_str());
    } catch (const Kel::Exception& e) {
      ++damaged;
      std::printf("  unreadable package: %s (%s)\n", pak.c_str(), e.what());
    }
  }
  std::printf("packages:           %zu (%s entries, %d damaged)\n", paks.size(),
              ToString(entries).c_str(), damaged);
  return damaged;
}

void ReportInstallation() {
  SystemInfo::Collect();
  const LanguageInfo language = LanguageTable::ChooseUiLanguage();
  std::printf("program:            %s\n", GetProgramName().c_str());
  std::printf("installation root:  %s\n", Kel::Sys::GetCurrentDirectory().c_str());
  std::printf("installed version:  %s\n", GetLoaderVersion().c_str());
  std::printf("server environment: %s\n",
              GetSiteName().empty() ? "(production)" : GetSiteName().c_str());
  std::printf("update address:     %s\n", GetUpdateUrl().c_str());
  std::printf("download address:   %s\n", GetDownloadUrl().c_str());
  std::printf("login router:       %s\n", GetLoginHost().c_str());
  std::printf("language:           %s\n", language.englishName.c_str());
  std::printf("content folder:     %s\n", AppFolders::GetDynamicContentFolder().c_str());
  std::printf("package folder:     %s\n", AppFolders::GetPackageFolder().c_str());
  std::printf("system:             %s, %u processors, %s MB memory\n",
              SystemInfo::GetOsName().c_str(), SystemInfo::GetProcessorCount(),
              ToString(SystemInfo::GetSystemMemoryMB()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Kel::Sys::SetArgs(argc, argv);
  Kel::XMLParser::InitLibrary();  // before any thread exists
  CommandLineOptions o;
  const po::options_description options = DeclareOptions(o);
  InitProcess(kInitFromCurrentDirectory, options);
  int result = 0;
  try {
    // A launcher that restarts itself passes its own id: let it end first.
    if (o.parentProcessId != 0) {
      Kel::UpdateManager::WaitForProcessExit(static_cast<pid_t>(o.parentProcessId),
                                             Kel::UpdateManager::kParentWaitMs);
    }
    if (o.afterPatch) {
      std::puts("New update system installed!\r\nPlease restart Quorvane Vuzizura.");
    } else if (!o.allowMultipleInstances &&
               !AcquireSingleInstance(false, "", kInfinite, true, true)) {
      std::puts("The launcher is already running.");
      result = 1;
    } else {
      o.quiet = o.quiet || HasLegacyQuietSwitch(argc, argv);
      AppFolders::Setup(0);
      AppFolders::RecordFolders();
      ReportInstallation();
      result = CheckPackages() == 0 ? 0 : 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "launcher: %s\n", e.what());
    result = 1;
  }
  ShutdownProcess();
  return result;
}
