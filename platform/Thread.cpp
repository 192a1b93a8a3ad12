// Thread.cpp: pthreads, gettid and the /proc name files.
#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <type_traits>

#include "platform/LastError.h"
#include "platform/Wait.h"

namespace Kel::Sys {
namespace {

// ThreadHandle must be exactly pthread_t, so handles pass to and from pthreads with no conversion;
// the build fails on a system where they differ.
static_assert(std::is_same_v<pthread_t, ThreadHandle>);

// When nonzero, this is the error CreateThread reports instead of starting a thread;
// FailThreadCreationForTesting sets it.
std::atomic<int> g_failCreation{0};

// pthread calls return their error instead of setting errno, so callers pass the code here; it
// becomes the last error and the result is false.
bool Fail(int err) {
  SetLastErrorFromErrno(err);
  return false;
}

// write may take only part of the text, so this loops until all of it is written; EINTR retries,
// and any other failure or a zero-byte write returns false.
bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool CreateThread(ThreadEntry entry, void* arg, ThreadHandle* handle) {
  if (const int err = g_failCreation.load(std::memory_order_relaxed); err != 0) return Fail(err);
  pthread_t thread;
  if (const int err = pthread_create(&thread, nullptr, entry, arg); err != 0) return Fail(err);
  *handle = thread;
  return true;
}

bool JoinThread(ThreadHandle handle) {
  if (const int err = pthread_join(handle, nullptr); err != 0) return Fail(err);
  return true;
}

bool DetachThread(ThreadHandle handle) {
  if (const int err = pthread_detach(handle); err != 0) return Fail(err);
  return true;
}

ThreadHandle GetCurrentThreadHandle() { return pthread_self(); }

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

std::string KernelThreadName(std::string_view name) {
  if (name.size() <= kMaxKernelThreadName) return std::string(name);
  // Example: 14 ASCII bytes followed by a two-byte "é" make 16 bytes. Byte 15 is a continuation
  // byte, so end backs off to 14 and the "é" is dropped whole.
  std::size_t end = kMaxKernelThreadName;
  // Back off over continuation bytes to the start of the cut sequence.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

bool SetThreadName(uint32_t threadId, std::string_view name) {
  const std::string kernelName = KernelThreadName(name);
  // The calling thread is named through pthreads; any other thread is named by writing its comm
  // file under this process's task folder.
  if (threadId == GetCurrentThreadId()) {
    if (const int err = pthread_setname_np(pthread_self(), kernelName.c_str()); err != 0) {
      return Fail(err);
    }
    return true;
  }
  const std::string path = "/proc/self/task/" + std::to_string(threadId) + "/comm";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return Fail(errno);
  const bool written = WriteAll(fd, kernelName);
  // errno is saved before close, because close may overwrite it.
  const int err = errno;
  ::close(fd);
  return written ? true : Fail(err);
}

void SleepMilliseconds(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  if (ms == kInfinite) {
    // pause returns after each caught signal, so the loop keeps the sleep endless.
    for (;;) ::pause();
  }
  // Example: 1500 ms gives 1 second and 500000000 nanoseconds.
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep writes the time still left into `left`, so after a signal the sleep resumes for the
  // rest instead of starting over.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Storing 0 lets CreateThread start threads normally again.
void FailThreadCreationForTesting(int err) { g_failCreation.store(err, std::memory_order_relaxed); }

}  // namespace Kel::Sys
