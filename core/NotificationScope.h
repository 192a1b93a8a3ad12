// NotificationScope.h: files that tell an outside monitor about a shut-down,
// a crash or a pause of monitoring.
//
// Written only while a notification folder is set, which the program itself
// never does; a test sets one. The scope allocates nothing, so the crash
// handler opens one from its signal handler.
#pragma once

#include <cstdint>
#include <string>

namespace Kel::CrashHandler {

enum NotificationType : uint32_t {
  kNotifyShutdown = 0,
  kNotifyCrash = 1,
  kNotifyMonitorDisable = 2,
  kNotifyMonitorEnable = 3,
};

// The folder the files go to (ending in "/"); "" = no files. Test-only setter.
void SetNotificationFolder(const std::string& folder);

class NotificationScope {
 public:
  // Writes <folder>notifications/notification.<pid>.<seconds since 1970>.<TYPE>.an
  // holding "Time : YYYY-MM-DD HH:MM:SS\r\n" (UTC), then waits 100 ms.
  explicit NotificationScope(uint32_t type);
  // Deletes the file again for a shut-down or a crash; the other files stay.
  ~NotificationScope();
  NotificationScope(const NotificationScope&) = delete;
  NotificationScope& operator=(const NotificationScope&) = delete;

  // The file's path; "" when no folder was set.
  const char* GetPath() const { return path_; }

  // "SHUTDOWN", "CRASH", "MONITOR_DISABLE", "MONITOR_ENABLE", else "UNKNOWN".
  static const char* TypeWord(uint32_t type);

 private:
  uint32_t type_;
  char path_[4096];
};

}  // namespace Kel::CrashHandler
