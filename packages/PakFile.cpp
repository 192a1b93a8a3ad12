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
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/LastError.h"

namespace Kel {
namespace {

// Appends held back and written together: one system call, and every page
// of the page cache filled once, for many small entries. Larger ones cost
// more to copy than their own system call.
constexpr size_t kHeldSize = size_t{256} << 10;
constexpr size_t kHeldLargest = size_t{32} << 10;
// Writes smaller than this (headers, voided signatures) are left to the
// kernel: sending them on their own costs more than the few pages they dirty.
constexpr uint64_t kBehindLeast = 4096;
// Sent to the disk in steps of this many bytes, each step a request the
// disk takes while the next step is written.
constexpr uint64_t kSendStep = uint64_t{4} << 20;
constexpr size_t kMostUnsent = 64;
// Bytes sent that stay cached behind the writes. Further back their
// writeback has mostly ended, and dropping them frees pages that the next
// writes take again while the memory behind them is still warm: fresh pages
// cost a writer far more than the copy into them where a virtual machine's
// host takes unused memory back.
constexpr uint64_t kCachedBehind = uint64_t{16} << 20;
// Bytes dropped while still on their way to the disk, which stay cached
// until their writeback ends; this far back the writer waits for it, so that
// a disk slower than the writes holds the writer back rather than let
// written data pile up in memory.
constexpr uint64_t kWritebackBehind = uint64_t{48} << 20;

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
  if (fd_ >= 0 && behind_ == Behind::Yes) {
    StartWriteback();
    // Without waiting: what is still on its way to the disk stays cached,
    // clean once written.
    DropBehind(0, 0, false);
  }
  unsent_.clear();
  unsentBytes_ = 0;
  sent_.clear();
  sentBytes_ = 0;
  dropped_.clear();
  droppedBytes_ = 0;
  behind_ = Behind::Unknown;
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
  const uint64_t start = offset;
  const uint64_t length = count;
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
  NoteWritten(start, length);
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
  if (!WriteBuffered(offset, pieces, count)) return false;
  NoteWritten(offset, total);
  return true;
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

void PakFile::NoteWritten(uint64_t offset, uint64_t count) {
  if (count < kBehindLeast || !WritesBehind()) return;
  const uint64_t end = offset + count;
  if (!unsent_.empty() && offset <= unsent_.back().end && end >= unsent_.back().start) {
    unsent_.back().start = std::min(unsent_.back().start, offset);
    unsent_.back().end = std::max(unsent_.back().end, end);
  } else {
    unsent_.push_back(Range{offset, end});
  }
  unsentBytes_ += count;
  if (unsentBytes_ >= kSendStep || unsent_.size() >= kMostUnsent) StartWriteback();
}

bool PakFile::WritesBehind() {
  if (behind_ == Behind::Unknown) {
    // On a memory file system the page cache is the file.
    struct statfs volume {};
    behind_ = ::fstatfs(fd_, &volume) == 0 && volume.f_type != TMPFS_MAGIC ? Behind::Yes : Behind::No;
  }
  return behind_ == Behind::Yes;
}

void PakFile::SyncRange(const Range& range, unsigned int flags) {
  // Advice only, but a writeback that failed fails the file as a failed write
  // would; a file system that does not take the advice writes the pages later.
  if (::sync_file_range(fd_, static_cast<off_t>(range.start), static_cast<off_t>(range.end - range.start),
                        flags) != 0 &&
      (errno == EIO || errno == ENOSPC || errno == EDQUOT))
    Fail(errno);
}

void PakFile::StartWriteback() {
  for (const Range& range : unsent_) {
    SyncRange(range, SYNC_FILE_RANGE_WRITE);
    sent_.push_back(range);
    sentBytes_ += range.end - range.start;
  }
  unsent_.clear();
  unsentBytes_ = 0;
  DropBehind(kCachedBehind, kWritebackBehind, true);
}

void PakFile::DropBehind(uint64_t keepSent, uint64_t keepDropped, bool wait) {
  auto drop = [this](const Range& range) {
    ::posix_fadvise(fd_, static_cast<off_t>(range.start), static_cast<off_t>(range.end - range.start),
                    POSIX_FADV_DONTNEED);
  };
  while (sentBytes_ > keepSent && !sent_.empty()) {
    const Range range = sent_.front();
    sent_.pop_front();
    sentBytes_ -= range.end - range.start;
    drop(range);
    dropped_.push_back(range);
    droppedBytes_ += range.end - range.start;
  }
  while (droppedBytes_ > keepDropped && !dropped_.empty()) {
    const Range range = dropped_.front();
    dropped_.pop_front();
    droppedBytes_ -= range.end - range.start;
    if (wait) SyncRange(range, SYNC_FILE_RANGE_WAIT_BEFORE);
    // Again: pages whose writeback had not ended the first time.
    drop(range);
  }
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
