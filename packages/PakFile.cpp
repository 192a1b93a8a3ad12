// PakFile.cpp: pread/pwrite loops with a sticky failed flag.
#include "packages/PakFile.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/FileSystem.h"
#include "platform/LastError.h"

namespace Kel {

PakFile::~PakFile() { Close(); }

bool PakFile::Open(const std::string& path, Access access) {
  Close();
  ClearError();
  uint32_t rights = Sys::kAccessRead;
  uint32_t disposition = Sys::kOpenExisting;
  if (access != Access::Read) rights |= Sys::kAccessWrite;
  if (access == Access::Create) disposition = Sys::kCreateAlways;
  fd_ = Sys::OpenFile(path, rights, Sys::kShareRead | Sys::kShareWrite | Sys::kShareDelete,
                      disposition, 0);
  if (fd_ < 0) failed_ = true;
  return fd_ >= 0;
}

void PakFile::Close() {
  if (fd_ < 0) return;
  Sys::CloseFile(fd_);
  fd_ = -1;
}

bool PakFile::Fail(int err) {
  Sys::SetLastErrorFromErrno(err);
  failed_ = true;
  return false;
}

bool PakFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
  if (fd_ < 0) return Fail(EBADF);
  auto* p = static_cast<char*>(buffer);
  while (count > 0) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return Fail(EINVAL);
    const ssize_t n = ::pread(fd_, p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno);
    if (n == 0) {  // end of file before the whole range
      Sys::SetLastError(Sys::kErrorHandleEof);
      failed_ = true;
      return false;
    }
    p += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool PakFile::WriteAt(uint64_t offset, const void* data, size_t count) {
  if (fd_ < 0) return Fail(EBADF);
  const auto* p = static_cast<const char*>(data);
  while (count > 0) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return Fail(EINVAL);
    const ssize_t n = ::pwrite(fd_, p, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno);
    if (n == 0) return Fail(ENOSPC);
    p += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return true;
}

bool PakFile::WriteAt(uint64_t offset, std::initializer_list<Span> spans) {
  if (fd_ < 0) return Fail(EBADF);
  constexpr size_t kMostSpans = 8;
  if (spans.size() > kMostSpans) {
    for (const Span& span : spans) {
      if (!WriteAt(offset, span.data, span.size)) return false;
      offset += span.size;
    }
    return true;
  }
  iovec pieces[kMostSpans];
  size_t count = 0;
  for (const Span& span : spans) {
    if (span.size == 0) continue;
    pieces[count++] = iovec{const_cast<void*>(span.data), span.size};
  }
  size_t first = 0;
  while (first < count) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return Fail(EINVAL);
    const ssize_t n =
        ::pwritev(fd_, pieces + first, static_cast<int>(count - first), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(errno);
    if (n == 0) return Fail(ENOSPC);
    offset += static_cast<uint64_t>(n);
    // A short write: go on from the first byte not written.
    auto left = static_cast<size_t>(n);
    while (left > 0) {
      const size_t step = std::min(left, pieces[first].iov_len);
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + step;
      pieces[first].iov_len -= step;
      left -= step;
      if (pieces[first].iov_len == 0) ++first;
    }
  }
  return true;
}

bool PakFile::GetSize(uint64_t& size) {
  if (fd_ < 0) return Fail(EBADF);
  if (Sys::GetFileSizeByHandle(fd_, &size)) return true;
  failed_ = true;
  return false;
}

bool PakFile::Resize(uint64_t size) {
  if (fd_ < 0) return Fail(EBADF);
  if (Sys::SeekFile(fd_, static_cast<int64_t>(size)) && Sys::TruncateFileAtPosition(fd_)) return true;
  failed_ = true;
  return false;
}

}  // namespace Kel
