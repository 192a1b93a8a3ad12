// WebSiteHost.h: the web server of the start page, the terms of use and the
// patching page. Built in; the option "web.site.host" replaces it (a host
// with an optional ":port"), which is how tests and the demo point the
// launcher at a local server.
#pragma once

#include <string>

namespace Kel {

inline constexpr const char* kWebSiteHostOption = "web.site.host";
inline constexpr const char* kWebSiteHost = "www.quorvane.example";

std::string GetWebSiteHost();

}  // namespace Kel
