// ScenariosRegistry.cpp: registry writers run as processes of their own.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/RegistryStore.h"
#include "tools/testhelper/Scenario.h"

namespace {

using Kel::Sys::RegistryRoot;
using Kel::Sys::RegistryStore;

std::string DwordBytes(uint32_t v) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return bytes;
}

RegistryStore::WriteStage g_killStage;

void KillAtStage(RegistryStore::WriteStage stage) {
  if (stage == g_killStage) std::raise(SIGKILL);
}

}  // namespace

// registry_paths: prints the user and machine store files.
KEL_SCENARIO(registry_paths) {
  std::printf("%s\n%s\n", RegistryStore::FilePath(RegistryRoot::CurrentUser).c_str(),
              RegistryStore::FilePath(RegistryRoot::LocalMachine).c_str());
  return 0;
}

// registry_set_dword <key> <name> <value>: one user-scope write.
KEL_SCENARIO(registry_set_dword) {
  if (args.size() != 3) return 64;
  const uint32_t value = static_cast<uint32_t>(std::strtoul(args[2].c_str(), nullptr, 10));
  return RegistryStore::SetValue(RegistryRoot::CurrentUser, args[0], args[1],
                                 Kel::Sys::kRegDword, DwordBytes(value))
             ? 0
             : 1;
}

// registry_write_many <prefix> <count>: values <prefix>0.. under one key.
KEL_SCENARIO(registry_write_many) {
  if (args.size() != 2) return 64;
  const int count = std::atoi(args[1].c_str());
  for (int i = 0; i < count; ++i) {
    if (!RegistryStore::SetValue(RegistryRoot::CurrentUser, "SOFTWARE\\Tallisk\\Test",
                                 args[0] + std::to_string(i), Kel::Sys::kRegDword,
                                 DwordBytes(static_cast<uint32_t>(i)))) {
      std::fprintf(stderr, "write %d failed\n", i);
      return 1;
    }
  }
  return 0;
}

// registry_killed_write <partly|synced|renamed> <text>: sets "v" of
// SOFTWARE\K and dies by SIGKILL at that point of the write.
KEL_SCENARIO(registry_killed_write) {
  if (args.size() != 2) return 64;
  if (args[0] == "partly") {
    g_killStage = RegistryStore::WriteStage::TempPartlyWritten;
  } else if (args[0] == "synced") {
    g_killStage = RegistryStore::WriteStage::TempSynced;
  } else {
    g_killStage = RegistryStore::WriteStage::Renamed;
  }
  RegistryStore::SetWriteHookForTesting(KillAtStage);
  RegistryStore::SetValue(RegistryRoot::CurrentUser, "SOFTWARE\\K", "v", Kel::Sys::kRegSz,
                          args[1] + std::string(1, '\0'));
  return 3;  // not reached
}
