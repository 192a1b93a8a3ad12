// CommandLine.cpp: the saved arguments, or the kernel's copy of them.
#include "platform/CommandLine.h"

#include <cstdio>
#include <mutex>

namespace Kel::Sys {
namespace {

// Guards gSet and gArgs, which SetArgs and GetArgs may touch from different threads.
std::mutex gMutex;
bool gSet = false;
std::vector<std::string> gArgs;

std::vector<std::string> ReadProcCmdline() {
  std::vector<std::string> args;
  // The "e" mode flag opens the file close-on-exec, a glibc extension.
  FILE* file = std::fopen("/proc/self/cmdline", "re");
  if (file == nullptr) return args;
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  size_t pos = 0;
  // Each argument ends in a NUL. "a\0\0b\0" gives "a", "" and "b", and the final NUL adds no empty
  // argument.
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
  // Stops at argc or at the first null entry, whichever comes first.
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
  // Read again on each call, outside the lock, when SetArgs was never called.
  return ReadProcCmdline();
}

}  // namespace Kel::Sys
