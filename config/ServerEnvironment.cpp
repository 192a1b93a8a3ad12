// ServerEnvironment.cpp: site name and endpoint composition.
#include "config/ServerEnvironment.h"

#include <atomic>

#include "config/OptionStore.h"
#include "core/FatalStop.h"
#include "core/FilesAndPaths.h"

namespace {

// Written once on the main thread at start-up, read afterwards without a lock.
std::string g_siteName;
// The writers set this with release after g_siteName is written, and readers check it with
// acquire. A reader that sees true therefore also sees the finished name.
std::atomic<bool> g_siteNameLoaded{false};

const char* const kSiteFile = "site.txt";
// A site name is one short line; a file past this is not one.
constexpr uint64_t kMaxSiteFileSize = 1024;

// An empty name also counts as production, so a missing or rejected site file leaves the
// production endpoints in use.
bool IsProduction(const std::string& site) { return site.empty() || site == kProductionSiteName; }

}  // namespace

// Only ASCII letters, digits and "-" pass, because the name is spliced into host names, folder
// names and a command-line argument. The loop accepts the empty text.
bool IsValidSiteName(const std::string& text) {
  for (char c : text) {
    const bool valid = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '-';
    if (!valid) return false;
  }
  return true;
}

std::string GetSiteName() {
  if (!g_siteNameLoaded.load(std::memory_order_acquire)) KEL_FATAL_STOP("");
  return g_siteName;
}

void SetSiteNameForTesting(const std::string& name) {
  g_siteName = name;
  g_siteNameLoaded.store(true, std::memory_order_release);
}

// Example: prefix "update" and site "qa2" give "update.qa2." followed by kTestEnvironmentDomain.
// The site "localhost" is returned bare, without the prefix.
std::string MakeSiteHost(const std::string& prefix, const std::string& productionHost) {
  const std::string site = GetSiteName();
  if (IsProduction(site)) return productionHost;
  if (site == "localhost") return "localhost";
  return prefix + "." + site + "." + kTestEnvironmentDomain;
}

std::string GetUpdateUrl() {
  std::string url;
  // The composed host is only the default; a "web.update.url" option replaces the whole URL,
  // scheme included.
  GetOptionString(url, "web.update.url", "http://" + MakeSiteHost("update", kUpdateHost));
  return url;
}

std::string GetDownloadUrl() {
  std::string url;
  GetOptionString(url, "web.download.url", "http://" + MakeSiteHost("download", kDownloadHost));
  return url;
}

std::string GetLoginHost() { return MakeSiteHost("login", kLoginHost); }

std::string GetAlternateServerArgument(char separator) {
  const std::string site = GetSiteName();
  if (IsProduction(site)) return {};
  // Example: separator '?' and site "qa2" give "?alternatesrv=qa2".
  return std::string(1, separator) + "alternatesrv=" + site;
}

void LoadSiteName() {
  std::string site;
  std::string text;
  if (ReadSmallFile(kSiteFile, kMaxSiteFileSize, text, "the production servers are used")) {
    const size_t nul = text.find('\0');  // the name ends at a NUL byte
    if (nul != std::string::npos) text.resize(nul);
    // A name with any other character is dropped whole, which leaves production rather than a
    // partial name.
    if (IsValidSiteName(text)) site = std::move(text);
  }
  // This also runs when the file was missing, so from here on GetSiteName no longer stops the
  // program.
  g_siteName = std::move(site);
  g_siteNameLoaded.store(true, std::memory_order_release);
}

std::string MakeSiteFolder(const std::string& folder) {
  const std::string site = GetSiteName();
  if (IsProduction(site)) return folder;
  // Example: "Saves/" under site "qa2" becomes "Saves qa2/".
  return StripTrailingSlash(folder) + " " + site + "/";
}
