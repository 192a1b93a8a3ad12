// CommandLine.cpp: the saved arguments, or the kernel's copy of them.
#include "platform/CommandLine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace Kel::Sys {
namespace {

std::mutex gMutex;
bool gSet = false;
std::vector<std::string> gArgs;

std::vector<std::string> ReadProcCmdline() {
  std::vector<std::string> args;
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return args;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\0', pos);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return args;
}

}  // namespace

void SetArgs(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
  std::lock_guard<std::mutex> lock(gMutex);
  gArgs = std::move(args);
  gSet = true;
}

std::vector<std::string> GetArgs() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gSet) return gArgs;
  }
  return ReadProcCmdline();
}

}  // namespace Kel::Sys
