// ServerEnvironment.h: the server environment named by "site.txt", and the
// endpoint hosts and addresses it selects.
//
// An empty site name and "pro01" mean production for hosts, the start-page
// argument and folders; for the registry key, window titles and the instance
// mutex every non-empty name counts, "pro01" included.
#pragma once

#include <string>

// Deployment constants: production hosts and the domain of test environments.
// Reserved ".example" names keep an unconfigured build off real hosts; the
// option overrides file points the program at real or local servers.
inline constexpr const char* kProductionSiteName = "pro01";
inline constexpr const char* kUpdateHost = "update.quorvane.example";
inline constexpr const char* kDownloadHost = "download.quorvane.example";
inline constexpr const char* kLoginHost = "login.quorvane.example";
inline constexpr const char* kCrashReportHost = "crashreport.quorvane.example";
inline constexpr const char* kTestEnvironmentDomain = "test.quorvane.example";

// Reads "site.txt" in the current directory once, at start-up. A missing,
// unreadable or invalid file means production; only an unreadable one (not a
// regular file, or larger than a line could be) is reported, on the error
// output.
void LoadSiteName();
// The site name (may be empty). Before LoadSiteName this is a fatal stop.
std::string GetSiteName();
// Letters, digits and "-" (ASCII) only; the empty text is valid.
bool IsValidSiteName(const std::string& text);

// The host of an endpoint kind in the current environment.
std::string MakeSiteHost(const std::string& prefix, const std::string& productionHost);
// Option "web.update.url", default "http://" + the update host.
std::string GetUpdateUrl();
// Option "web.download.url", default "http://" + the download host.
std::string GetDownloadUrl();
// The login-router host (no option).
std::string GetLoginHost();
// `separator` + "alternatesrv=" + the site name outside production, else "".
std::string GetAlternateServerArgument(char separator);
// The folder itself in production, else the folder without one trailing
// separator, then " ", the site name and "/".
std::string MakeSiteFolder(const std::string& folder);

// Test-only: sets the site name as if "site.txt" had held it.
void SetSiteNameForTesting(const std::string& name);
