// NotificationScope.cpp: raw system calls and a fixed path buffer.
#include "core/NotificationScope.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "core/SignalSafeText.h"
#include "platform/Clock.h"

namespace Kel::CrashHandler {
namespace {

// The folder prefix read by the constructor, which may run in a signal handler; it is valid only
// while g_folderSet is true.
char g_folder[2048];
std::atomic<bool> g_folderSet{false};

// Retries interrupted writes, continues after partial ones, and stops silently on an error or a
// zero-byte write.
void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace

// The flag drops first, so a scope opened meanwhile skips the half-written folder; an empty or
// overlong folder leaves the flag false.
void SetNotificationFolder(const std::string& folder) {
  g_folderSet.store(false);
  SignalSafeText text(g_folder, sizeof g_folder);
  text.Append(folder);
  g_folderSet.store(!folder.empty() && !text.Truncated());
}

const char* NotificationScope::TypeWord(uint32_t type) {
  switch (type) {
    case kNotifyShutdown: return "SHUTDOWN";
    case kNotifyCrash: return "CRASH";
    case kNotifyMonitorDisable: return "MONITOR_DISABLE";
    case kNotifyMonitorEnable: return "MONITOR_ENABLE";
    default: return "UNKNOWN";
  }
}

NotificationScope::NotificationScope(uint32_t type) : type_(type) {
  path_[0] = '\0';
  if (!g_folderSet.load()) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  SignalSafeText path(path_, sizeof path_);
  path.Append(g_folder).Append("notifications/notification.");
  path.AppendUnsigned(static_cast<uint64_t>(getpid())).AppendChar('.');
  path.AppendUnsigned(static_cast<uint64_t>(now.tv_sec)).AppendChar('.');
  path.Append(TypeWord(type)).Append(".an");
  // A path that does not fit leaves path_ empty, so no file is written and the destructor deletes
  // nothing.
  if (path.Truncated()) {
    path_[0] = '\0';
    return;
  }
  const int fd = ::open(path_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    char line[64];
    SignalSafeText content(line, sizeof line);
    // These are file-time ticks of 100 ns: a tv_nsec of 250000000 adds 2500000 ticks to the whole
    // seconds before the epoch offset is added.
    const uint64_t ticks = static_cast<uint64_t>(now.tv_sec) * Kel::Sys::kFileTimeTicksPerSecond +
                           static_cast<uint64_t>(now.tv_nsec) / 100 + Kel::Sys::kUnixEpochFileTime;
    content.Append("Time : ").AppendDateTime(ticks).Append("\r\n");
    WriteAll(fd, content.Data(), content.Size());
    ::close(fd);
  }
  // nanosleep leaves the time still owed in pause, so an interrupted sleep resumes for only the
  // rest of the 100 ms.
  timespec pause{0, 100 * 1000 * 1000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

NotificationScope::~NotificationScope() {
  if (path_[0] == '\0') return;
  if (type_ == kNotifyShutdown || type_ == kNotifyCrash) ::unlink(path_);
}

}  // namespace Kel::CrashHandler
