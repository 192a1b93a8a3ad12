/*
 * Returns the "web.site.host" option, or the built-in host when unset.
 */
#include "config/WebSiteHost.h"

#include "config/OptionStore.h"

namespace Kel {

std::string GetWebSiteHost() {
  std::string host;
  GetOptionString(host, kWebSiteHostOption, kWebSiteHost);
  return host;
}

}  // namespace Kel
