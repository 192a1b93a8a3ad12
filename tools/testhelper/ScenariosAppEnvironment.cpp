// ScenariosAppEnvironment.cpp: the application environment and folders set up
// in a process of its own, so that the program file name, HOME and the user's
// folders are the child's.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/AppEnvironment.h"
#include "config/AppFolders.h"
#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "tools/testhelper/Scenario.h"

// app_names: prints the program file, name, base name and suffix, one a line.
KEL_SCENARIO(app_names) {
  InitAppEnvironment();
  std::printf("%s\n%s\n%s\n%s\n", GetProgramFilePath().c_str(), GetProgramName().c_str(),
              GetProgramBaseName().c_str(), GetProgramNameSuffix().c_str());
  return 0;
}

// app_folders <flags> [key=value ...]: loads "site.txt", applies the options,
// runs the folder setup and prints every folder as name=text.
KEL_SCENARIO(app_folders) {
  if (args.empty()) return 64;
  LoadSiteName();
  InitAppEnvironment();
  ApplyOptionOverrides(std::vector<std::string>(args.begin() + 1, args.end()));
  AppFolders::Setup(static_cast<uint32_t>(std::strtoul(args[0].c_str(), nullptr, 10)));
  const std::pair<const char*, std::string> lines[] = {
      {"program", AppFolders::GetProgramDataFolder()},
      {"parent", AppFolders::GetPublicUsersDataParentFolder()},
      {"private", AppFolders::GetPrivateUserDataFolder()},
      {"public", AppFolders::GetPublicUsersDataFolder()},
      {"dynamic", AppFolders::GetDynamicContentFolder()},
      {"participant", AppFolders::GetParticipantContentFolder()},
      {"package", AppFolders::GetPackageFolder()},
      {"userdata", GetUserDataFolder()},
  };
  for (const auto& [name, value] : lines) std::printf("%s=%s\n", name, value.c_str());
  return 0;
}
