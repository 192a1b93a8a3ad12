// OptionKeys.h: the option keys the program reads, and the readers whose
// built-in defaults live in this folder.
//
//   key                                       type  built-in default
//   web.update.url                            text  "http://" + update host (GetUpdateUrl)
//   web.update.list                           text  GetUpdateUrl()
//   web.download.url                          text  "http://" + download host (GetDownloadUrl)
//   download.password                         text  registry setting DownloadPassword
//   crash.report_url                          text  "http://" + crash-report host + "/crashreport.xml"
//   host.index                                int   0
//   system.dispatcher.catch_exception         bool  true
//   system.low_spec_warning_threshold         int   1
//   trailgate.maintenanceMode                 bool  the router's maintenance flag
//   client.store_public_user_files_locally    bool  false
//   client.store_private_user_files_locally   bool  false
#pragma once

#include <string>

inline constexpr const char* kOptionUpdateUrl = "web.update.url";
inline constexpr const char* kOptionUpdateList = "web.update.list";
inline constexpr const char* kOptionDownloadUrl = "web.download.url";
inline constexpr const char* kOptionDownloadPassword = "download.password";
inline constexpr const char* kOptionCrashReportUrl = "crash.report_url";
inline constexpr const char* kOptionHostIndex = "host.index";
inline constexpr const char* kOptionCatchDispatcherExceptions = "system.dispatcher.catch_exception";
inline constexpr const char* kOptionLowSpecWarningThreshold = "system.low_spec_warning_threshold";
inline constexpr const char* kOptionMaintenanceMode = "trailgate.maintenanceMode";
inline constexpr const char* kOptionStorePublicUserFilesLocally =
    "client.store_public_user_files_locally";
inline constexpr const char* kOptionStorePrivateUserFilesLocally =
    "client.store_private_user_files_locally";

// Address of the client file list.
std::string GetUpdateListUrl();
// Password of the password download server (reads the registry each time).
std::string GetDownloadPassword();
// Address the crash reports are posted to.
std::string GetCrashReportUrl();
