// PakFolderTurn.cpp: a flock for the turn, an OFD read lock for the notice.
#include "packages/PakFolderTurn.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/CaseResolver.h"
#include "platform/LastError.h"

namespace Kel {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(2);

int OpenFolder(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

struct flock NoticeRange(short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 1;
  return range;
}

// A descriptor holding the notice, or -1 when none could be posted (the wait
// then goes on unannounced).
int PostNotice(const std::string& path) {
  const int fd = OpenFolder(path);
  if (fd < 0) return -1;
  struct flock range = NoticeRange(F_RDLCK);
  if (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A notice posted by any descriptor but `fd`.
bool NoticeSeen(int fd) {
  struct flock range = NoticeRange(F_WRLCK);
  return ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
}

}  // namespace

PakFolderTurn::~PakFolderTurn() { Release(); }

bool PakFolderTurn::Take(const std::string& folder, std::chrono::milliseconds wait,
                         const std::function<bool()>& cancelled) {
  if (fd_ >= 0 && folder == folder_) return true;
  Release();
  const std::string path = Sys::ResolvePath(folder.empty() ? "." : folder);
  const int fd = OpenFolder(path);
  if (fd < 0) {
    Sys::SetLastErrorFromErrno(errno);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int notice = -1;
  bool posted = false;
  bool held = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      held = true;
      break;
    }
    const int err = errno;
    if (err != EWOULDBLOCK && err != EINTR) {
      Sys::SetLastErrorFromErrno(err);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline || (cancelled && cancelled())) {
      Sys::SetLastError(Sys::kErrorSharingViolation);
      break;
    }
    if (!posted) {
      notice = PostNotice(path);
      posted = true;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // Taken down once the turn is held, so that the writer who gave way sees
  // that it has arrived.
  if (notice >= 0) ::close(notice);
  if (!held) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  folder_ = folder;
  return true;
}

bool PakFolderTurn::IsContested() const { return fd_ >= 0 && NoticeSeen(fd_); }

void PakFolderTurn::Release(std::chrono::milliseconds grace) {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (NoticeSeen(fd_) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
  }
  ::close(fd_);
  fd_ = -1;
  folder_.clear();
}

}  // namespace Kel
