// PakFile.cpp: pread/pwrite loops with a sticky failed flag.
#include "packages/PakFile.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/LastError.h"

namespace Kel {
namespace {

// Every page of the page cache a write fills is a fresh page, and where the
// memory behind it must first be fetched back (a virtual machine whose host
// takes free memory away), a lone writer waits for each one in turn. Whole
// blocks of a large write skip the page cache and go to the disk from a
// buffer that stays warm.
constexpr uint64_t kDirectBlock = 4096;
// Below this, the page cache costs less than waiting for the disk.
constexpr uint64_t kDirectLeast = uint64_t{1} << 20;
constexpr size_t kBounceSize = size_t{8} << 20;
// Appends held back and written together: one system call, and every page
// of the page cache filled once, for many small entries. Larger ones cost
// more to copy than their own system call.
constexpr size_t kHeldSize = size_t{256} << 10;
constexpr size_t kHeldLargest = size_t{32} << 10;

struct FreeAligned {
  void operator()(uint8_t* p) const { std::free(p); }
};

// Kept by each writing thread, so that the copy into it never meets a fresh page.
uint8_t* Bounce() {
  thread_local const std::unique_ptr<uint8_t, FreeAligned> buffer(
      static_cast<uint8_t*>(std::aligned_alloc(kDirectBlock, kBounceSize)));
  return buffer.get();
}

// The bytes of `pieces` from `from` to `to`, counted from their first byte.
std::vector<iovec> Slice(const iovec* pieces, size_t count, uint64_t from, uint64_t to) {
  std::vector<iovec> out;
  uint64_t at = 0;
  for (size_t k = 0; k < count && at < to; ++k) {
    const uint64_t start = at;
    const uint64_t end = at + pieces[k].iov_len;
    at = end;
    const uint64_t first = std::max(start, from);
    const uint64_t last = std::min(end, to);
    if (first >= last) continue;
    out.push_back(iovec{static_cast<char*>(pieces[k].iov_base) + (first - start), static_cast<size_t>(last - first)});
  }
  return out;
}

}  // namespace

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
  Flush();
  held_.reset();
  if (directFd_ >= 0) ::close(directFd_);
  directFd_ = -1;
  directTried_ = false;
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
  if (heldSize_ != 0 && !Flush()) return false;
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
  if (heldSize_ != 0 && !Flush()) return false;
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

bool PakFile::AppendAt(uint64_t offset, std::initializer_list<Span> spans) {
  size_t total = 0;
  for (const Span& span : spans) total += span.size;
  if (heldSize_ != 0 && (offset != heldAt_ + heldSize_ || heldSize_ + total > kHeldSize) && !Flush())
    return false;
  if (total > kHeldLargest || fd_ < 0) return WriteAt(offset, spans);
  if (!held_) held_.reset(new uint8_t[kHeldSize]);
  if (heldSize_ == 0) heldAt_ = offset;
  for (const Span& span : spans) {
    if (span.size == 0) continue;
    std::memcpy(held_.get() + heldSize_, span.data, span.size);
    heldSize_ += span.size;
  }
  return true;
}

bool PakFile::Flush() {
  if (heldSize_ == 0) return true;
  const size_t size = heldSize_;
  heldSize_ = 0;
  return WriteAt(heldAt_, {{held_.get(), size}});
}

bool PakFile::WriteAt(uint64_t offset, std::initializer_list<Span> spans) {
  if (heldSize_ != 0 && !Flush()) return false;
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
  uint64_t total = 0;
  for (const Span& span : spans) {
    if (span.size == 0) continue;
    pieces[count++] = iovec{const_cast<void*>(span.data), span.size};
    total += span.size;
  }
  const uint64_t first = (offset + kDirectBlock - 1) / kDirectBlock * kDirectBlock;
  const uint64_t last = (offset + total) / kDirectBlock * kDirectBlock;
  if (last <= first || last - first < kDirectLeast || !OpenDirect()) return WriteBuffered(offset, pieces, count);
  // In ascending order: the partial blocks at either end through the page cache.
  std::vector<iovec> head = Slice(pieces, count, 0, first - offset);
  const std::vector<iovec> middle = Slice(pieces, count, first - offset, last - offset);
  std::vector<iovec> tail = Slice(pieces, count, last - offset, total);
  return WriteBuffered(offset, head.data(), head.size()) && WriteDirect(first, middle.data(), middle.size()) &&
         WriteBuffered(last, tail.data(), tail.size());
}

bool PakFile::WriteBuffered(uint64_t offset, iovec* pieces, size_t count) {
  size_t first = 0;
  while (first < count) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return Fail(EINVAL);
    const ssize_t n =
        ::pwritev(fd_, pieces + first, static_cast<int>(std::min<size_t>(count - first, IOV_MAX)),
                  static_cast<off_t>(offset));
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

bool PakFile::WriteDirect(uint64_t offset, const iovec* pieces, size_t count) {
  uint64_t total = 0;
  for (size_t k = 0; k < count; ++k) total += pieces[k].iov_len;
  uint8_t* const bounce = Bounce();
  uint64_t done = 0;
  size_t piece = 0;
  size_t within = 0;
  while (bounce != nullptr && done < total) {
    if (offset + done > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return Fail(EINVAL);
    const auto chunk = static_cast<size_t>(std::min<uint64_t>(kBounceSize, total - done));
    for (size_t filled = 0; filled < chunk;) {
      const size_t step = std::min(pieces[piece].iov_len - within, chunk - filled);
      std::memcpy(bounce + filled, static_cast<const char*>(pieces[piece].iov_base) + within, step);
      filled += step;
      within += step;
      if (within == pieces[piece].iov_len) {
        ++piece;
        within = 0;
      }
    }
    ssize_t n = 0;
    do {
      n = ::pwrite(directFd_, bounce, chunk, static_cast<off_t>(offset + done));
    } while (n < 0 && errno == EINTR);
    if (n > 0) done += static_cast<uint64_t>(n);
    if (n == static_cast<ssize_t>(chunk)) continue;
    // Refused or cut short: the rest goes through the page cache, which
    // writes it or reports the fault as any write would.
    if (n < 0) {
      ::close(directFd_);
      directFd_ = -1;
    }
    break;
  }
  if (done == total) return true;
  std::vector<iovec> rest = Slice(pieces, count, done, total);
  return WriteBuffered(offset + done, rest.data(), rest.size());
}

bool PakFile::OpenDirect() {
  if (directTried_) return directFd_ >= 0;
  directTried_ = true;
  // A file opened for reading is never written through a second way in.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return false;
  // On a memory file system the page cache is the file.
  struct statfs volume {};
  if (::fstatfs(fd_, &volume) != 0 || volume.f_type == TMPFS_MAGIC) return false;
  // Through the descriptor, not the name: the same file even when its name has gone.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  directFd_ = ::open(self.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
  return directFd_ >= 0;
}

bool PakFile::GetSize(uint64_t& size) {
  if (heldSize_ != 0 && !Flush()) return false;
  if (fd_ < 0) return Fail(EBADF);
  if (Sys::GetFileSizeByHandle(fd_, &size)) return true;
  failed_ = true;
  return false;
}

bool PakFile::Resize(uint64_t size) {
  if (heldSize_ != 0 && !Flush()) return false;
  if (fd_ < 0) return Fail(EBADF);
  if (Sys::SeekFile(fd_, static_cast<int64_t>(size)) && Sys::TruncateFileAtPosition(fd_)) return true;
  failed_ = true;
  return false;
}

}  // namespace Kel
