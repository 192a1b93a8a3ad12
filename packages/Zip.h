// Zip.h: Kel::Zip, one open package archive (a single-disk PKZIP-layout
// ".pak" file).
//
// The archive keeps its central directory in memory, reads entries on
// request and knows the unused spans of the file. Opening with the Repair bit
// rebuilds a damaged directory from the local headers, or empties the package
// when even that fails. Entries are added, replaced and removed in place: new
// data fills freed gaps (best fit) or goes to the end of the entry data, and
// the central directory is written once, by the commit (when the archive is
// destroyed or raised to writing). The layout, the checks, the gap list, the
// rebuild scan and the defragmentation live in their own files; this class
// holds the state, takes the lock and turns defect reports into
// CorruptException.
//
// Every public operation takes the archive's lock for its whole duration, so
// an archive shared between threads may be used from all of them. Between a
// change and its commit the directory on disk is stale: an open with the
// Repair bit rebuilds it from the local headers. Writes are ordered so that
// this rebuild, after a crash at any moment, finds each entry as the last
// commit left it or as the crashed session wrote it: inside the file a
// header's signature is written after its data (past its end, data cut short
// runs past the end and is not taken), replaced and moved bytes stay whole
// until their new copy is, and the header of every entry that leaves the
// archive is voided.
// One archive object at a time, in any process, writes a given file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/NamedLock.h"
#include "packages/FileDesc.h"
#include "packages/PakFile.h"
#include "packages/PakWriteLock.h"
#include "packages/ZipConsistency.h"
#include "packages/ZipDefect.h"
#include "packages/ZipFreeGaps.h"
#include "packages/ZipFreeSpace.h"
#include "packages/ZipNameCounts.h"
#include "packages/ZipRecords.h"

class KelMemoryStream;

namespace Kel {

class ZipJobControl;

class Zip {
 public:
  using Entry = ZipEntry;
  using FreeGap = ZipFreeGap;

  // Bits of the mode an archive is opened with.
  enum Mode : uint32_t {
    Repair = 1,  // rebuild the directory when reading it fails
    Write = 2,   // the file is open for writing; changes and commits are allowed
    Check = 4,   // a check pass runs at open
  };

  // Flags of the check pass.
  enum VerifyFlags : uint32_t {
    VerifyRepair = 1,        // re-encode entries that do not match, drop those that stay bad
    VerifyDescs = 2,         // compare every entry with its file descriptor
    VerifyLocalHeaders = 4,  // every entry's local header must carry its signature
  };

  // Held by an archive from before its open until its destructor's commit
  // has ended, so that a second archive on the same file never reads what
  // the first is still writing. Any thread may release it.
  using OpenGate = std::binary_semaphore;

  // Thrown for every format fault; its message is empty. The workers that
  // catch it queue a repair of the archive at GetPath().
  class CorruptException : public Exception {
   public:
    CorruptException(const std::string& path, const ZipDefectReport& defect);
    CorruptException(const CorruptException& other);
    ~CorruptException() override;
    const std::string& GetPath() const { return path_; }
    // What was found wrong, and where.
    const ZipDefectReport& GetDefect() const { return defect_; }

   private:
    std::string path_;
    ZipDefectReport defect_;
  };

  // Thrown by Save when the changes cannot be written: a file fault, not a
  // damaged archive (a repair would fail the same way). The system error is
  // 112 when the volume lacks the room.
  class CommitException : public FileException {
   public:
    explicit CommitException(const std::string& path) : FileException(path, true) {}
  };

  // Opens the archive at `path` (the file is created empty when the Write bit
  // is set and it does not exist). Throws FileException when the file cannot
  // be opened and CorruptException when it is damaged (without Repair).
  // With a `gate`, waits for it first and holds it for the archive's life.
  // With the Write bit (or when a repair has to write) the archive holds the
  // file against writers in other processes until it is destroyed; an open
  // that finds another writer waits for it, for at most 10 seconds, then
  // throws FileException with error 32 (sharing violation).
  Zip(const std::string& path, uint32_t mode, std::shared_ptr<OpenGate> gate = nullptr);
  // Commits; never throws.
  ~Zip();
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;

  // The entry's stored bytes (still compressed and ciphered), cursor at 0.
  std::shared_ptr<KelMemoryStream> ReadEntry(const Entry& entry);
  // The first entry whose name equals `name` byte for byte.
  std::optional<Entry> FindEntry(const std::string& name);
  std::vector<Entry> ListEntries();
  bool IsModified();
  size_t GetEntryCount();
  uint32_t GetMode() const { return mode_.load(); }

  // Stores `size` bytes under `name`, replacing the first entry of that name:
  // method from the descriptor's compressed flag and cipher kind, CRC-32 and
  // sizes from its fields. Throws Kel::Exception (empty message) without the
  // Write bit, when `size` differs from the stored size, when the name is
  // longer than 65535 bytes, and when the archive is full: 65535 entries, or
  // data or directory that would pass 4 GiB. Throws CorruptException when
  // the volume lacks the room for the entry and the directory behind it, or
  // the write fails; nothing is changed then. A small entry appended at the
  // end may be written later, with the next ones: when that write fails, the
  // commit does (see Save).
  void AddEntry(const std::string& name, const FileDesc& desc, const void* data, uint32_t size);
  // Stores `entry`'s bytes from `source` (which may be this archive) under
  // `name`, with its method, CRC-32 and sizes. The source is read under its
  // own lock, released before this archive's lock is taken.
  void CopyEntry(Zip& source, const Entry& entry, const std::string& name);
  // Removes the first entry named exactly `name` (and any entry sharing its
  // offset); its span becomes a free gap. Throws Kel::Exception when there is
  // none or without the Write bit.
  void RemoveEntry(const std::string& name);
  // True when the free gaps add up to at least `threshold` bytes. Write bit only.
  bool IsFragmented(uint64_t threshold);
  // Moves every entry down so that no gap remains, reporting each entry's
  // bytes to `job` and stopping between two entries when it is aborted
  // (`job` may be null). However it ends, the directory the commit writes
  // matches the entries' offsets; an entry is lost only when a failed write
  // of its move ran over its own old bytes. Write bit only.
  void Defragment(ZipJobControl* job);
  // Checks every entry (see VerifyFlags); without VerifyRepair the first
  // corrupt entry throws CorruptException, with it corrupt entries are
  // removed after the walk.
  void Verify(uint32_t flags);
  // Commits the changes made so far and stays open for more. Throws
  // CorruptException (or FileException) when the commit fails; the file is
  // then left for the repair of a later open, as after a crash.
  void Flush();
  // Adds the Write bit when `mode` asks for it and the archive lacks it,
  // committing and opening again; any other difference is ignored. When
  // another process keeps writing the file past the wait, throws
  // FileException (error 32) and stays open for reading.
  void AdjustMode(uint32_t mode);
  // Commits the changes now, as the destructor would, and opens the file
  // again, so that a caller learns whether they reached the disk. Throws
  // CommitException when they did not; they then stay in memory, and the
  // destructor tries once more.
  void Save();

  // The total entries of the end record of the package at `path`, as its
  // last commit wrote them; nullopt when no consistent end record is found.
  static std::optional<uint16_t> ReadEntryCountOnDisk(const std::string& path);

  // Test-only: the free bytes every space check sees; nullopt asks the volume again.
  static void SetAvailableSpaceForTesting(std::optional<uint64_t> bytes);
  // Test-only: how long an open for writing waits for another writer.
  static void SetWriteWaitForTesting(std::chrono::milliseconds wait);

  static uint32_t GetLocalHeaderSize(uint16_t nameLength, uint16_t extraLength);
  static uint32_t GetCentralHeaderSize(uint16_t nameLength, uint16_t extraLength,
                                       uint16_t commentLength);

  const std::string& GetPath() const { return path_; }

 private:
  friend class ZipDefragmenter;

  void Open();
  void CreateEmpty();
  void ReadArchive();
  void ReadEndOfCentralDirectory();
  void ReadCentralDirectory();
  void RebuildFromLocalHeaders();
  // Keeps one entry per name after a rebuild: the copy furthest into the file.
  void DropEarlierCopies();
  void VerifyUnlocked(uint32_t flags);
  // Checks entry `index`; `storedCrc`, when given, is the CRC-32 of its
  // stored bytes as read behind a sound local header.
  void VerifyEntry(size_t index, uint32_t flags, std::optional<uint32_t> storedCrc);
  // The CRC-32 of the stored bytes of every entry a descriptor describes, by
  // index; empty where an entry must be read on its own.
  std::vector<std::optional<uint32_t>> SumStoredBytes();
  // Re-encodes a mismatching entry through its plain bytes and stores the
  // result in its place when that matches the descriptor.
  bool ReencodeEntry(size_t index, const FileDesc& desc, const KelMemoryStream& stored);
  std::shared_ptr<KelMemoryStream> ReadEntryUnlocked(const Entry& entry);
  void AddEntryUnlocked(const std::string& name, const FileDesc& desc, const void* data,
                        uint32_t size, std::optional<size_t> replaced = std::nullopt);
  // Stores an entry; `replaced` names the entry to replace by its index,
  // else the first entry called `name` is replaced, if any.
  void WriteEntry(const std::string& name, uint16_t method, uint32_t crc32,
                  uint32_t compressedSize, uint32_t uncompressedSize, const void* data,
                  uint32_t size, std::optional<size_t> replaced);
  // Where `need` bytes go: a free gap, or the end of entry data.
  struct SpacePlan {
    uint64_t position = 0;
    uint64_t need = 0;
    std::optional<size_t> gap;  // index in the gap list; none: appended
    uint64_t dataEnd = 0;       // the end of entry data once the bytes are in
  };
  // Plans the place of `size` bytes under a name of `nameLength`; nothing
  // changes until TakeSpace, once the bytes are written. The span of an
  // entry being replaced joins the gaps only afterwards: its bytes must stay
  // whole until the new ones are.
  SpacePlan AllocateSpace(uint16_t nameLength, uint32_t size) const;
  void TakeSpace(const SpacePlan& plan);
  // Where the span that entry `index` frees ends.
  uint64_t FreedSpanEnd(size_t index) const;
  // The local header of `entry` (extra length 0), its name and `data`; the
  // signature goes last, so that a header is only found once its data is
  // whole. Voids the end record on disk first (see VoidEndRecord).
  bool WriteLocalHeader(const Entry& entry, const void* data);
  // The first change on disk after an open makes the end record read there
  // unfindable, so that an open after a crash rebuilds the directory from the
  // local headers instead of trusting the stale one.
  bool VoidEndRecord();
  // Zeroes the signature of a local header whose entry left the archive, so
  // that no rebuild can find it again.
  bool VoidLocalHeader(uint64_t offset);
  // Holds the file against other writers (see the constructor); throws
  // FileException when it cannot.
  void TakeWriteLock();
  void RemoveEntryUnlocked(const std::string& name);
  // The index of the first entry called exactly `name`.
  std::optional<size_t> FindEntryIndex(const std::string& name);
  void ForgetNames();
  // Removes entry `index` and every entry sharing its offset.
  void RemoveEntryAt(size_t index);
  // The free gaps from the entries, with the spans of entries whose local
  // header carries an extra field measured from that header.
  void RefreshFreeGaps();
  // Bytes the entry occupies from its local header, read from that header.
  uint64_t ReadLocalSpanLength(const Entry& entry, uint32_t index);
  void Commit();
  // The directory and end record of a non-empty archive, at the end of the
  // entry data; the file stays open.
  void WriteDirectory();
  void EnsureWritable() const;
  void CheckFreeSpace(uint64_t bytes);
  // The bytes by which the file grows when something is written up to `end`.
  uint64_t GrowthTo(uint64_t end) const;
  // Keeps fileEnd_ after a write of the bytes up to `end`.
  void NoteWrite(uint64_t end, bool written);
  // Opens the file as it stands and learns its size.
  bool OpenFile(PakFile::Access access);
  void TrimTail(uint64_t end);
  [[noreturn]] void ThrowCorrupt(const ZipDefectReport& defect) const;
  [[noreturn]] void ThrowCorrupt(ZipDefect kind, uint64_t offset) const;

  const std::string path_;
  // Atomic so that the archive manager can see whether a raise is needed
  // without waiting for the lock; it changes only under the lock.
  std::atomic<uint32_t> mode_;
  std::vector<Entry> entries_;
  ZipEndRecord end_;
  bool modified_ = false;
  ZipFreeGapList freeGaps_;
  // The volume's free space as last asked, less what was written since.
  ZipSpaceBudget space_;
  PakFile file_;
  NamedLock lock_{"Zip Mutex", true, true};
  std::shared_ptr<OpenGate> gate_;
  // How many entries carry each name, so that storing a name the archive
  // does not hold yet (the common case) needs no scan of every entry. Built
  // on the first look-up after the entries were replaced wholesale.
  ZipNameCounts nameCounts_;
  bool nameCountsValid_ = false;
  // Where the end record read at open sits while it is still intact on disk.
  std::optional<uint64_t> endOnDisk_;
  // The size of the file as this archive left it; none when a failed write
  // may have left it anywhere. Writes ask the volume only for the room by
  // which they, and the commit after them, grow the file.
  std::optional<uint64_t> fileEnd_;
  PakWriteLock writeLock_;
};

}  // namespace Kel
