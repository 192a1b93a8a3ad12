// ResourceFileSystem.h: resource paths (which may start with the resource
// root "$r/") served by an ordered list of file providers.
//
// A request is normalised, then the providers are asked in the order they
// were registered; the first that loads the file ends the walk. While a
// request runs, its "$r/" path is the thread's active path. An active path may
// be confined to a mount: then only providers whose identity is that mount
// are asked, and only while the mount is listed.
//
// Registration may happen from any thread, even from inside a provider:
// providers and the path hook run with no lock held, so a provider may load
// nested files or register others.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "config/XMLParser.h"

namespace Kel::ResourceFileSystem {

// A source of resource files.
class IProvider {
 public:
  virtual ~IProvider() = default;
  // Loads `path` for the caller's `arg`; true when this provider supplied it.
  virtual bool Load(const std::string& path, void* arg) = 0;
  // The mount this provider serves, matched against a confined request's mount.
  virtual std::string GetIdentity() const = 0;
};

// Where a thread's request runs: its resource path and the mount it is
// confined to ("" for none).
struct ActivePath {
  std::string path;
  std::string mount;
};

// Makes `active` the thread's current active path until destroyed.
class ScopedActivePath {
 public:
  explicit ScopedActivePath(ActivePath active);
  ~ScopedActivePath();
  ScopedActivePath(const ScopedActivePath&) = delete;
  ScopedActivePath& operator=(const ScopedActivePath&) = delete;
};

// The thread's current active path, if a request or a scope set one.
std::optional<ActivePath> GetCurrentActivePath();

// The XML reader's way to files named in a document.
class XMLParser_Impl final : public Kel::XMLParser::IFileProvider {
 public:
  constexpr XMLParser_Impl() = default;
  // Refused (false) when the thread is confined to a mount that is not
  // listed. Otherwise the path is normalised; unless it starts with "!", the
  // user-data folder in front of it and a leading "/" are dropped; then it is
  // resolved.
  bool LoadFile(const std::string& path, void* arg) override;
};

// The one instance, for whoever wires the XML reader to resource files.
XMLParser_Impl& GetXMLParserImpl();

// Asks the providers for "$r/" + `path`'s file (see above). A provider's
// exception passes through, with the active path restored.
bool ResolveResource(const std::string& path, void* arg);

// Appends a provider to the list.
void RegisterProvider(std::shared_ptr<IProvider> provider);
// Lists a mount; requests confined to it are allowed from then on.
void AddMount(const std::string& mount);
// Sets the function that rewrites a path before the providers see it; an
// empty function removes it.
void SetPathHook(std::function<std::string(const std::string&)> hook);

// Test-only: no providers, mounts or hook.
void ResetForTesting();

}  // namespace Kel::ResourceFileSystem
