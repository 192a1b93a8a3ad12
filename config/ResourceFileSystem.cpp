// ResourceFileSystem.cpp: provider list, mounts and per-thread active paths.
#include "config/ResourceFileSystem.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "config/AppEnvironment.h"
#include "core/FilesAndPaths.h"

namespace Kel::ResourceFileSystem {

namespace {

using PathHook = std::function<std::string(const std::string&)>;

struct Registry {
  std::shared_mutex providersLock;
  std::vector<std::shared_ptr<IProvider>> providers;  // guarded by providersLock
  PathHook pathHook;                                  // guarded by providersLock

  std::mutex mountsLock;
  std::vector<std::string> mounts;  // guarded by mountsLock
};

Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

// Created on a thread's first use, freed when the thread ends.
thread_local std::deque<ActivePath> t_activePaths;

bool IsMounted(const std::string& mount) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.mountsLock);
  return std::find(registry.mounts.begin(), registry.mounts.end(), mount) !=
         registry.mounts.end();
}

std::string WithoutLeadingSlash(std::string path) {
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  return path;
}

// The path inside the user-data folder when it lies there, "/" in front or
// not; both sides are normalised, so letter case does not matter.
std::string RelativeToUserDataFolder(const std::string& path) {
  const std::string folder = WithoutLeadingSlash(GetNormalizedDirectory(GetUserDataFolder()));
  if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return path;
  return path.substr(folder.size());
}

}  // namespace

ScopedActivePath::ScopedActivePath(ActivePath active) {
  t_activePaths.push_back(std::move(active));
}

ScopedActivePath::~ScopedActivePath() { t_activePaths.pop_back(); }

std::optional<ActivePath> GetCurrentActivePath() {
  if (t_activePaths.empty()) return std::nullopt;
  return t_activePaths.back();
}

bool XMLParser_Impl::LoadFile(const std::string& path, void* arg) {
  if (!t_activePaths.empty()) {
    const std::string& mount = t_activePaths.back().mount;
    if (!mount.empty() && !IsMounted(mount)) return false;
  }
  std::string normalized = NormalizePath(path);
  if (normalized.empty() || normalized.front() != '!')
    normalized = RelativeToUserDataFolder(WithoutLeadingSlash(std::move(normalized)));
  return ResolveResource(normalized, arg);
}

XMLParser_Impl& GetXMLParserImpl() {
  static constinit XMLParser_Impl instance;
  return instance;
}

bool ResolveResource(const std::string& path, void* arg) {
  // A nested request stays confined to the mount of the one that made it.
  std::string mount = t_activePaths.empty() ? std::string() : t_activePaths.back().mount;
  ScopedActivePath active({"$r/" + path, mount});

  // Copies, so that no lock is held while providers run: they may come back
  // here for nested files or register others.
  std::vector<std::shared_ptr<IProvider>> providers;
  PathHook hook;
  {
    Registry& registry = GetRegistry();
    std::shared_lock<std::shared_mutex> hold(registry.providersLock);
    providers = registry.providers;
    hook = registry.pathHook;
  }
  const std::string resolved = hook ? hook(path) : path;
  for (const std::shared_ptr<IProvider>& provider : providers) {
    if (!mount.empty() && provider->GetIdentity() != mount) continue;
    if (provider->Load(resolved, arg)) return true;
  }
  return false;
}

void RegisterProvider(std::shared_ptr<IProvider> provider) {
  Registry& registry = GetRegistry();
  std::unique_lock<std::shared_mutex> hold(registry.providersLock);
  registry.providers.push_back(std::move(provider));
}

void AddMount(const std::string& mount) {
  Registry& registry = GetRegistry();
  std::lock_guard<std::mutex> hold(registry.mountsLock);
  registry.mounts.push_back(mount);
}

void SetPathHook(std::function<std::string(const std::string&)> hook) {
  Registry& registry = GetRegistry();
  std::unique_lock<std::shared_mutex> hold(registry.providersLock);
  registry.pathHook = std::move(hook);
}

void ResetForTesting() {
  Registry& registry = GetRegistry();
  {
    std::unique_lock<std::shared_mutex> hold(registry.providersLock);
    registry.providers.clear();
    registry.pathHook = nullptr;
  }
  std::lock_guard<std::mutex> hold(registry.mountsLock);
  registry.mounts.clear();
}

}  // namespace Kel::ResourceFileSystem
