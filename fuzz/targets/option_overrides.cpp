// The option-override file and the site file: the override list, applied to
// the option store, and a site name with the hosts and folders made from it.
#include <memory>
#include <string>
#include <vector>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/ServerEnvironment.h"
#include "platform/OptionOverridesFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> list = Kel::Sys::ParseOptionOverrides(text);
  // The store is process-wide: without a fresh one per input it keeps every
  // key ever fuzzed and the run ends out of memory.
  ReplaceOptionStore(std::make_unique<OptionStore>());
  ApplyOptionOverrides(list);
  if (IsValidSiteName(text)) {
    SetSiteNameForTesting(text);
    MakeSiteHost("update", "update.example");
    MakeSiteFolder("content/");
    GetAlternateServerArgument(',');
  }
  return 0;
}
