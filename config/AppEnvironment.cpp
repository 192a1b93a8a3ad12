// AppEnvironment.cpp: program names, launcher version, option store and the
// user-data folder.
#include "config/AppEnvironment.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "config/OptionStore.h"
#include "core/FilesAndPaths.h"
#include "core/TextUtils.h"
#include "core/Version.h"

namespace {

const char* const kVersionFile = "version.txt";
// A version is one line; a version file past this holds something else.
constexpr uint64_t kMaxVersionFileSize = 4096;

std::unique_ptr<OptionStore> g_store = std::make_unique<OptionStore>();

// The program's names are written once during start-up, before any other
// thread exists; the rest may change later and is guarded.
std::string g_programFilePath;
std::string g_programName;
std::string g_programBaseName;
std::string g_programNameSuffix;

std::mutex g_lock;
std::string g_versionText = "0.0.0.0";
bool g_versionFromFile = false;
std::string g_userDataFolder;

// Every text handed to the crash path stays allocated for the life of the
// process: a handler may still be reading an older one. Only start-up and a
// content move write it, so the few copies cost nothing worth reclaiming.
std::atomic<const char*> g_crashUserDataFolder{""};
auto* const g_crashTexts = new std::vector<std::unique_ptr<char[]>>();

// Caller holds g_lock.
void PublishForCrashLocked(const std::string& folder) {
  if (folder == g_crashUserDataFolder.load(std::memory_order_relaxed)) return;
  auto copy = std::make_unique<char[]>(folder.size() + 1);
  std::memcpy(copy.get(), folder.c_str(), folder.size() + 1);
  g_crashUserDataFolder.store(copy.get(), std::memory_order_release);
  g_crashTexts->push_back(std::move(copy));
}

// The file is read outside the lock; only the result is stored under it.
void ReadVersionFile() {
  Version version;
  const bool fromFile = ReadFirstLineVersion(kVersionFile, version);
  std::string text = version.ToString();
  std::lock_guard<std::mutex> hold(g_lock);
  g_versionFromFile = fromFile;
  g_versionText = std::move(text);
}

}  // namespace

bool InitAppEnvironment() {
  ReplaceOptionStore(std::make_unique<OptionStore>());
  g_programFilePath = GetModuleFilePath();
  g_programName = RemoveExtension(GetFileName(g_programFilePath));
  SplitAtFirstUnderscore(g_programName, g_programBaseName, g_programNameSuffix);
  ReadVersionFile();
  return true;
}

std::string GetProgramFilePath() { return g_programFilePath; }
std::string GetProgramName() { return g_programName; }
std::string GetProgramBaseName() { return g_programBaseName; }
std::string GetProgramNameSuffix() { return g_programNameSuffix; }

void SplitAtFirstUnderscore(const std::string& text, std::string& prefix, std::string& rest) {
  const size_t at = text.find('_');
  if (at == std::string::npos) {
    prefix = text;
    rest.clear();
    return;
  }
  // `text` may be one of the outputs.
  std::string before = text.substr(0, at);
  rest = text.substr(at);
  prefix = std::move(before);
}

std::string GetOutFolder() { return kOutFolder; }

std::string GetUserDataFolder() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_userDataFolder;
}

void SetUserDataFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_userDataFolder = folder;
  PublishForCrashLocked(folder);
}

const char* GetUserDataFolderForCrash() {
  return g_crashUserDataFolder.load(std::memory_order_acquire);
}

OptionStore* GetOptionStore() { return g_store.get(); }

void ReplaceOptionStore(std::unique_ptr<OptionStore> store) { g_store = std::move(store); }

std::string GetLoaderVersion() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_versionFromFile) return g_versionText;
  }
  return GetBuiltInVersion();
}

std::string ReloadLoaderVersion() {
  ReadVersionFile();
  return GetLoaderVersion();
}

std::string GetBuiltInVersion() { return ReplaceAll(kBuiltInVersion, ",", "."); }

bool ReadFirstLineVersion(const std::string& path, Version& out) {
  out = Version();
  std::string line;
  if (!ReadSmallFile(path, kMaxVersionFileSize, line, "no version is read from it")) return false;
  const size_t nul = line.find('\0');
  if (nul != std::string::npos) line.resize(nul);
  const size_t end = line.find('\n');
  if (end != std::string::npos) line.resize(end);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) return false;
  if (!out.Parse(line)) return false;
  return !out.IsNull();
}
