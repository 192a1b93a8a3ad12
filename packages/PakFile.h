// PakFile.h: the open file of a package archive.
//
// Positional, full-length reads and writes over one descriptor: a read that
// finds fewer bytes than asked fails like an I/O error. Any failure sets a
// sticky failed flag (and the thread's last error) that stays until
// ClearError(), so a sequence of operations can be checked once at its end.
// Bytes appended at the end of the file may be held back and written later
// with the ones that follow them (see AppendAt). ReadAt may be called from
// several threads at once while nothing is held back; the other operations
// expect their caller to hold the archive's lock.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace Kel {

class PakFile {
 public:
  enum class Access {
    Read,       // an existing file, read only
    ReadWrite,  // an existing file
    Create,     // a new, empty file (an existing one is cut to 0 bytes)
  };

  PakFile() = default;
  ~PakFile();
  PakFile(const PakFile&) = delete;
  PakFile& operator=(const PakFile&) = delete;

  // Opens through the platform file layer (names differing in case resolve;
  // close-on-exec; shared with other readers and writers). An open file is
  // closed first. False with the last error set.
  bool Open(const std::string& path, Access access);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Bytes to write, one piece of several that go to the file back to back.
  struct Span {
    const void* data;
    size_t size;
  };

  bool ReadAt(uint64_t offset, void* buffer, size_t count);
  bool WriteAt(uint64_t offset, const void* data, size_t count);
  // Writes the spans one after the other from `offset`, in one system call
  // where the sizes allow. Bytes reach the file in ascending order, so a
  // process killed in the middle leaves a prefix of them.
  bool WriteAt(uint64_t offset, std::initializer_list<Span> spans);
  // Writes the spans from `offset`, which the caller knows to be the end of
  // the file (or of the bytes held back): small ones are held back and go to
  // the file with those that follow, in one write, in file order, before
  // anything else is done with the file. False only when a write failed now;
  // a held write that fails later leaves the file failed.
  bool AppendAt(uint64_t offset, std::initializer_list<Span> spans);
  // Writes what is held back.
  bool Flush();
  bool GetSize(uint64_t& size);
  // Cuts or extends the file to `size` bytes.
  bool Resize(uint64_t size);

  bool HasFailed() const { return failed_.load(std::memory_order_relaxed); }
  void ClearError() { failed_.store(false, std::memory_order_relaxed); }

 private:
  struct Range {
    uint64_t start;
    uint64_t end;
  };

  bool Fail(int err);
  bool WriteBuffered(uint64_t offset, iovec* pieces, size_t count);
  // Written bytes go to the disk soon after they are written, and leave the
  // page cache once on it: a large download neither leaves hundreds of
  // megabytes for the kernel to write later nor fills the memory with pages
  // nobody reads again. None of it is needed for the bytes to be right.
  void NoteWritten(uint64_t offset, uint64_t count);
  bool WritesBehind();
  void StartWriteback();
  void SyncRange(const Range& range, unsigned int flags);
  // Drops the oldest ranges sent from the cache until at most `keepSent`
  // bytes remain, and lets go of the oldest dropped ones until at most
  // `keepDropped` remain, after their writeback has ended when `wait`.
  void DropBehind(uint64_t keepSent, uint64_t keepDropped, bool wait);

  // Bytes held back, to be written at heldAt_.
  std::unique_ptr<uint8_t[]> held_;
  size_t heldSize_ = 0;
  uint64_t heldAt_ = 0;
  int fd_ = -1;
  // Written ranges not yet sent to the disk, the ones sent, and the ones
  // dropped from the cache whose writeback may not have ended, oldest first.
  std::vector<Range> unsent_;
  uint64_t unsentBytes_ = 0;
  std::deque<Range> sent_;
  uint64_t sentBytes_ = 0;
  std::deque<Range> dropped_;
  uint64_t droppedBytes_ = 0;
  // Whether this file writes behind: decided on the first write.
  enum class Behind : uint8_t { Unknown, Yes, No } behind_ = Behind::Unknown;
  std::atomic<bool> failed_{false};
};

}  // namespace Kel
