// OptionKeys.cpp: readers of option keys with defaults from this folder.
#include "config/OptionKeys.h"

#include "config/OptionStore.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"

std::string GetUpdateListUrl() {
  std::string url;
  // The list key defaults to the update address itself.
  GetOptionString(url, kOptionUpdateList, GetUpdateUrl());
  return url;
}

std::string GetDownloadPassword() {
  std::string password;
  // The registry is read even when the option key is present, because the default is built before
  // the lookup.
  GetOptionString(password, kOptionDownloadPassword,
                  GetRegistryString(Kel::Settings::DownloadPassword));
  return password;
}

std::string GetCrashReportUrl() {
  std::string url;
  GetOptionString(url, kOptionCrashReportUrl,
                  std::string("http://") + kCrashReportHost + "/crashreport.xml");
  return url;
}
