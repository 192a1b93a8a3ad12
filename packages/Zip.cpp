// Zip.cpp: opening, repairing, reading and committing a package archive.
#include "packages/Zip.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <unordered_map>

#include "core/Crc32.h"
#include "core/FilesAndPaths.h"
#include "core/KelMemoryStream.h"
#include "packages/DataFormat.h"
#include "packages/ZipDefragmenter.h"
#include "packages/ZipDirectory.h"
#include "packages/ZipFreeGaps.h"
#include "packages/ZipManager.h"
#include "packages/ZipRebuild.h"
#include "packages/ZipStoredCrcs.h"
#include "platform/LastError.h"

namespace Kel {
namespace {

// Negative: ask the volume.
std::atomic<int64_t> g_availableSpaceForTesting{-1};

// How long an open for writing waits for a writer in another process.
std::atomic<int64_t> g_writeWaitMs{10000};

// Finds and checks the end record in the last bytes of `file`; `position`
// receives where it starts.
std::optional<ZipDefectReport> ReadEndRecord(PakFile& file, ZipEndRecord& out,
                                             uint64_t* position = nullptr) {
  uint64_t size = 0;
  if (!file.GetSize(size)) return ZipDefectReport{ZipDefect::FileUnreadable, std::nullopt, 0};
  if (size < kZipEndRecordSize) return ZipDefectReport{ZipDefect::FileTooShort, std::nullopt, 0};
  const auto tailLength = static_cast<uint32_t>(std::min<uint64_t>(size, kZipEndSearchSize));
  std::vector<uint8_t> tail(tailLength);
  if (!file.ReadAt(size - tailLength, tail.data(), tailLength))
    return ZipDefectReport{ZipDefect::FileUnreadable, std::nullopt, size - tailLength};
  auto defect = FindZipEndRecord(tail.data(), tailLength, size, out);
  // The record and its comment end the file.
  if (!defect && position != nullptr) *position = size - kZipEndRecordSize - out.commentLength;
  return defect;
}

// A write refused for want of room, or cut short by a full volume.
bool LacksRoom(const Zip::CorruptException& e) {
  return e.GetDefect().kind == ZipDefect::NotEnoughSpace ||
         (e.GetDefect().kind == ZipDefect::WriteFailed && Sys::GetLastError() == Sys::kErrorDiskFull);
}

// The file system refused the write (no room, a quota, a size limit, an I/O
// error): the bytes already in the file are not at fault.
bool WriteRefused(const Zip::CorruptException& e) {
  return LacksRoom(e) || e.GetDefect().kind == ZipDefect::WriteFailed;
}

}  // namespace

Zip::CorruptException::CorruptException(const std::string& path, const ZipDefectReport& defect)
    : Exception(""), path_(path), defect_(defect) {}

Zip::CorruptException::CorruptException(const CorruptException& other)
    : Exception(other), path_(other.path_), defect_(other.defect_) {}

Zip::CorruptException::~CorruptException() = default;

Zip::Zip(const std::string& path, uint32_t mode, std::shared_ptr<OpenGate> gate)
    : path_(path), mode_(mode), gate_(std::move(gate)) {
  if (gate_) gate_->acquire();
  try {
    NamedLockGuard guard(lock_);
    Open();
  } catch (...) {
    if (gate_) gate_->release();
    throw;
  }
}

Zip::~Zip() {
  {
    NamedLockGuard guard(lock_);
    try {
      Commit();
    } catch (...) {
      // A failed commit leaves the file as the failed write left it; the next
      // open with the Repair bit rebuilds it.
    }
    file_.Close();
    writeLock_.Release();
  }
  if (gate_) gate_->release();
}

void Zip::ThrowCorrupt(const ZipDefectReport& defect) const {
  throw CorruptException(path_, defect);
}

void Zip::ThrowCorrupt(ZipDefect kind, uint64_t offset) const {
  ThrowCorrupt(ZipDefectReport{kind, std::nullopt, offset});
}

void Zip::Open() {
  if ((mode_ & Write) != 0) TakeWriteLock();
  if (!FileExists(path_)) {
    CreateEmpty();
    return;
  }
  // An empty file under the write lock is a package no writer has committed
  // yet (the lock itself creates the file): it starts empty.
  uint64_t size = 0;
  if ((mode_ & Write) != 0 && writeLock_.GetSize(size) && size == 0) {
    CreateEmpty();
    return;
  }
  if ((mode_ & Repair) == 0) {
    ReadArchive();
    return;
  }
  try {
    ReadArchive();
    return;
  } catch (const CorruptException&) {
  }

  if (!writeLock_.HoldsCurrent(path_)) {
    // A writer in another process leaves no valid end record until it
    // commits: wait for it, then judge the archive again.
    TakeWriteLock();
    try {
      Open();
    } catch (...) {
      if ((mode_ & Write) == 0) writeLock_.Release();
      throw;
    }
    if ((mode_ & Write) == 0) writeLock_.Release();
    return;
  }

  const uint32_t remembered = mode_ & ~uint32_t{Repair};
  mode_ = remembered | Write;
  bool rebuilt = false;
  try {
    RebuildFromLocalHeaders();
    rebuilt = true;
  } catch (const Exception&) {
  }
  if (rebuilt) {
    try {
      Commit();
    } catch (const CorruptException& e) {
      if (WriteRefused(e)) {
        // The entries were found, only their directory could not be
        // written: the file stays as it is for a later repair, instead of
        // losing every entry to the emptying below.
        const uint32_t error = LacksRoom(e) ? Sys::kErrorDiskFull : Sys::GetLastError();
        mode_ = remembered;
        ForgetNames();
        entries_.clear();
        freeGaps_.Clear();
        modified_ = false;
        file_.Close();
        Sys::SetLastError(error);
        throw CommitException(path_);
      }
      rebuilt = false;
    } catch (const Exception&) {
      rebuilt = false;
    }
  }
  if (rebuilt) {
    mode_ = remembered;
    try {
      Open();
      return;
    } catch (const CorruptException&) {
    }
  }

  // Nothing could be saved: the package loses its entries (an archive
  // without entries is deleted by its commit).
  try {
    mode_ |= Write;
    file_.Close();
    CreateEmpty();
    Commit();
    mode_ = remembered;
    Open();
  } catch (const Exception&) {
    // A package that cannot even be emptied (read-only file or folder) is a
    // file fault, not a corrupt archive: a repair would fail the same way.
    mode_ = remembered;
    ForgetNames();
    entries_.clear();
    file_.Close();
    throw FileException(path_, true);
  }
}

void Zip::TakeWriteLock() {
  if (writeLock_.HoldsCurrent(path_)) return;
  if (!writeLock_.Acquire(path_, std::chrono::milliseconds(g_writeWaitMs.load())))
    throw FileException(path_, true);
}

void Zip::SetWriteWaitForTesting(std::chrono::milliseconds wait) { g_writeWaitMs = wait.count(); }

void Zip::CreateEmpty() {
  endOnDisk_.reset();
  ForgetNames();
  entries_.clear();
  freeGaps_.Clear();
  end_ = ZipEndRecord{};
  if ((mode_ & Write) == 0) return;
  file_.Close();
  uint64_t size = 0;
  if (!writeLock_.HoldsCurrent(path_) || !writeLock_.GetSize(size) || size != 0) {
    // What the file holds is given up: it is deleted and made anew, under a
    // lock of its own (the lock went with the deleted file).
    RemoveFile(path_);
    TakeWriteLock();
    if (!writeLock_.GetSize(size)) throw FileException(path_, true);
    if (size != 0) {
      // Another writer stored a package under the name while it was free;
      // that one stands.
      ReadArchive();
      return;
    }
  }
  if (!OpenFile(PakFile::Access::ReadWrite)) throw FileException(path_, true);
  modified_ = true;
}

void Zip::ReadArchive() {
  const auto access = (mode_ & Write) != 0 ? PakFile::Access::ReadWrite : PakFile::Access::Read;
  if (!OpenFile(access)) throw FileException(path_, true);
  try {
    ReadEndOfCentralDirectory();
    ReadCentralDirectory();
    if ((mode_ & Check) != 0) VerifyUnlocked(0);
    if (entries_.size() != end_.totalEntries || file_.HasFailed())
      ThrowCorrupt(ZipDefect::FileUnreadable, 0);
  } catch (const Exception&) {
    // No partial directory is kept.
    endOnDisk_.reset();
    ForgetNames();
  entries_.clear();
    freeGaps_.Clear();
    file_.Close();
    throw;
  }
}

void Zip::ReadEndOfCentralDirectory() {
  ZipEndRecord end;
  uint64_t position = 0;
  if (auto defect = ReadEndRecord(file_, end, &position)) ThrowCorrupt(*defect);
  end_ = end;
  endOnDisk_ = position;
}

std::optional<uint16_t> Zip::ReadEntryCountOnDisk(const std::string& path) {
  PakFile file;
  if (!file.Open(path, PakFile::Access::Read)) return std::nullopt;
  ZipEndRecord end;
  if (ReadEndRecord(file, end)) return std::nullopt;
  return end.totalEntries;
}

void Zip::ReadCentralDirectory() {
  ForgetNames();
  entries_.clear();
  freeGaps_.Clear();
  // Filled by the read: not cleared first.
  const std::unique_ptr<uint8_t[]> directory(new uint8_t[std::max<uint32_t>(end_.directorySize, 1)]);
  if (!file_.ReadAt(end_.directoryOffset, directory.get(), end_.directorySize))
    ThrowCorrupt(ZipDefect::DirectoryUnreadable, end_.directoryOffset);
  const bool writing = (mode_ & Write) != 0;
  if (auto defect = ParseZipCentralDirectory(directory.get(), end_.directorySize, writing, end_,
                                             entries_))
    ThrowCorrupt(*defect);
  if ((mode_ & (Write | Check)) != 0) RefreshFreeGaps();
}

void Zip::RefreshFreeGaps() {
  std::vector<FreeGap> found;
  if (auto defect = ComputeZipFreeGaps(entries_, end_.directoryOffset, found)) {
    freeGaps_.Clear();
    ThrowCorrupt(*defect);
  }
  if ((mode_ & Write) == 0) {
    freeGaps_.Reset(std::move(found));
    return;
  }
  // Archives made by other tools may carry a local extra field that the
  // directory does not show. New data is written into the gaps, so each gap
  // starts where the data before it really ends; the last entry must end
  // before the directory, where appended data goes.
  std::vector<FreeGap> gaps;
  try {
    uint64_t end = 0;
    for (uint32_t k = 0; k < entries_.size(); ++k) {
      const Entry& entry = entries_[k];
      const uint64_t offset = entry.localHeaderOffset;
      if (offset > end && offset - end > kZipSmallestKeptGap) gaps.push_back(FreeGap{end, offset});
      const bool last = k + 1 == entries_.size();
      const uint64_t next = last ? end_.directoryOffset : entries_[k + 1].localHeaderOffset;
      end = offset + entry.SpanLength();
      if (!last && next - end <= kZipSmallestKeptGap) continue;
      end = offset + ReadLocalSpanLength(entry, k);
      if (end > next)
        ThrowCorrupt(ZipDefectReport{last ? ZipDefect::SpanPastDirectory : ZipDefect::SpansOverlap,
                                     k, offset});
    }
  } catch (...) {
    freeGaps_.Clear();
    throw;
  }
  freeGaps_.Reset(std::move(gaps));
}

uint64_t Zip::ReadLocalSpanLength(const Entry& entry, uint32_t index) {
  uint8_t bytes[kZipLocalHeaderSize];
  if (!file_.ReadAt(entry.localHeaderOffset, bytes, sizeof bytes))
    ThrowCorrupt(ZipDefectReport{ZipDefect::LocalHeaderUnreadable, index, entry.localHeaderOffset});
  const ZipLocalHeader header = ParseZipLocalHeader(bytes);
  if (header.signature != kZipLocalHeaderSignature)
    ThrowCorrupt(ZipDefectReport{ZipDefect::BadLocalSignature, index, entry.localHeaderOffset});
  return uint64_t{kZipLocalHeaderSize} + header.nameLength + header.extraLength +
         std::max(header.compressedSize, entry.compressedSize);
}

void Zip::RebuildFromLocalHeaders() {
  file_.Close();
  if (!OpenFile(PakFile::Access::ReadWrite)) ThrowCorrupt(ZipDefect::FileUnreadable, 0);
  endOnDisk_.reset();
  ForgetNames();
  entries_.clear();
  freeGaps_.Clear();
  end_ = ZipEndRecord{};
  uint64_t size = 0;
  if (!file_.GetSize(size)) ThrowCorrupt(ZipDefect::FileUnreadable, 0);
  ZipRebuiltDirectory rebuilt;
  const ZipReadAt readAt = [this](uint64_t offset, void* buffer, size_t count) {
    return file_.ReadAt(offset, buffer, count);
  };
  if (!RebuildZipDirectory(size, readAt, rebuilt)) throw Exception("");
  entries_ = std::move(rebuilt.entries);
  end_ = rebuilt.end;
  VerifyUnlocked(VerifyLocalHeaders);
  DropEarlierCopies();
  modified_ = true;
}

void Zip::DropEarlierCopies() {
  // One name found twice is an entry whose replacement or move was cut short
  // after the new copy was whole and before the old one was voided: either
  // copy is the entry. The one furthest into the file stays; the others are
  // voided, so that no later rebuild finds them again.
  std::unordered_map<std::string, uint32_t> last;
  for (const Entry& e : entries_) {
    uint32_t& offset = last[e.name];
    offset = std::max(offset, e.localHeaderOffset);
  }
  for (size_t k = 0; k < entries_.size();) {
    if (entries_[k].localHeaderOffset != last[entries_[k].name]) {
      RemoveEntryAt(k);
    } else {
      ++k;
    }
  }
}

void Zip::Verify(uint32_t flags) {
  NamedLockGuard guard(lock_);
  VerifyUnlocked(flags);
}

std::vector<std::optional<uint32_t>> Zip::SumStoredBytes() {
  std::vector<uint8_t> wanted(entries_.size(), 0);
  bool any = false;
  for (size_t k = 0; k < entries_.size(); ++k) {
    const FileDesc* desc = ZipManager::FindFileDesc(entries_[k].name);
    wanted[k] = desc != nullptr && desc->crc32 == entries_[k].crc32 ? 1 : 0;
    any = any || wanted[k] != 0;
  }
  if (!any) return {};
  const ZipReadAt readAt = [this](uint64_t offset, void* buffer, size_t count) {
    return file_.ReadAt(offset, buffer, count);
  };
  // Nothing may be held back while several threads read.
  if (!file_.Flush()) return {};
  auto sums = ComputeZipStoredCrcs(entries_, wanted, end_.directoryOffset, readAt);
  // An entry that could not be read is read again on its own, which fails
  // the same way and is judged then.
  file_.ClearError();
  return sums;
}

void Zip::VerifyUnlocked(uint32_t flags) {
  const bool repair = (flags & VerifyRepair) != 0;
  // The stored bytes of all entries summed ahead, unless the file has
  // already failed (then every entry goes the way of one at a time).
  std::vector<std::optional<uint32_t>> sums;
  std::vector<uint32_t> summedAt;
  if ((flags & VerifyDescs) != 0 && !file_.HasFailed()) {
    sums = SumStoredBytes();
    for (const Entry& e : entries_) summedAt.push_back(e.localHeaderOffset);
  }
  // Corrupt entries are noted by offset, not by name: a rebuilt archive may
  // hold two entries of one name, and the sound one must stay.
  std::vector<uint32_t> noted;
  for (size_t k = 0; k < entries_.size();) {
    const size_t count = entries_.size();
    const uint32_t offset = entries_[k].localHeaderOffset;
    // A sum belongs to the entry that was at this place when it was made.
    std::optional<uint32_t> sum;
    if (k < sums.size() && summedAt[k] == offset) sum = sums[k];
    try {
      VerifyEntry(k, flags, sum);
    } catch (const CorruptException&) {
      if (!repair) throw;
      noted.push_back(offset);
      file_.ClearError();
    }
    // A failed rewrite may already have dropped the entry.
    if (entries_.size() == count) ++k;
  }
  if (!repair) return;
  for (uint32_t offset : noted) {
    EnsureWritable();
    const auto it = std::find_if(entries_.begin(), entries_.end(), [offset](const Entry& e) {
      return e.localHeaderOffset == offset;
    });
    if (it != entries_.end()) RemoveEntryAt(static_cast<size_t>(it - entries_.begin()));
  }
}

void Zip::VerifyEntry(size_t index, uint32_t flags, std::optional<uint32_t> storedCrc) {
  const Entry entry = entries_[index];
  const auto k = static_cast<uint32_t>(index);
  if (auto defect = CheckZipEntryBelowDirectory(entry, k, end_.directoryOffset))
    ThrowCorrupt(*defect);
  // A sum is only made over a sound local header.
  if ((flags & VerifyLocalHeaders) != 0 && !storedCrc) {
    uint8_t header[kZipLocalHeaderSize];
    if (!file_.ReadAt(entry.localHeaderOffset, header, sizeof header))
      ThrowCorrupt(ZipDefectReport{ZipDefect::LocalHeaderUnreadable, k, entry.localHeaderOffset});
    if (LoadLE32(header) != kZipLocalHeaderSignature)
      ThrowCorrupt(ZipDefectReport{ZipDefect::BadLocalSignature, k, entry.localHeaderOffset});
  }
  if ((flags & VerifyDescs) == 0) return;
  const FileDesc* desc = ZipManager::FindFileDesc(entry.name);
  if (desc == nullptr)
    ThrowCorrupt(ZipDefectReport{ZipDefect::NoFileDesc, k, entry.localHeaderOffset});
  // Another version of the file than the descriptor describes: not judged.
  if (desc->crc32 != entry.crc32) return;
  if (storedCrc == desc->storedCrc32) return;
  const std::shared_ptr<KelMemoryStream> stored = ReadEntryUnlocked(entry);
  if (!storedCrc && Crc32(*stored) == desc->storedCrc32) return;
  if ((flags & VerifyRepair) != 0 && entry.method != 0 && ReencodeEntry(index, *desc, *stored))
    return;
  ThrowCorrupt(ZipDefectReport{ZipDefect::ChecksumMismatch, k, entry.localHeaderOffset});
}

bool Zip::ReencodeEntry(size_t index, const FileDesc& desc, const KelMemoryStream& stored) {
  const Entry entry = entries_[index];
  try {
    const auto plain = ConvertDataFormat(stored.GetData(), stored.GetSize(), entry.method, 0,
                                         entry.crc32, desc.size);
    const auto again =
        ConvertDataFormat(plain->GetData(), plain->GetSize(), 0, entry.method, entry.crc32);
    if (Crc32(*again) != desc.storedCrc32) return false;
    AddEntryUnlocked(entry.name, desc, again->GetData(), again->GetSize(), index);
    return true;
  } catch (const Exception&) {
    // Bytes that cannot be re-encoded, or written, leave the entry bad.
    return false;
  }
}

std::shared_ptr<KelMemoryStream> Zip::ReadEntry(const Entry& entry) {
  NamedLockGuard guard(lock_);
  return ReadEntryUnlocked(entry);
}

std::shared_ptr<KelMemoryStream> Zip::ReadEntryUnlocked(const Entry& entry) {
  const uint64_t offset = entry.localHeaderOffset;
  uint8_t bytes[kZipLocalHeaderSize];
  if (!file_.ReadAt(offset, bytes, sizeof bytes))
    ThrowCorrupt(ZipDefect::LocalHeaderUnreadable, offset);
  const ZipLocalHeader header = ParseZipLocalHeader(bytes);
  // The local header's size is only trusted once it agrees with the
  // directory and the data ends before the directory.
  if (auto defect = CheckZipLocalHeader(header, entry, end_.directoryOffset)) ThrowCorrupt(*defect);
  const uint32_t size = header.compressedSize;
  void* buffer = std::malloc(size == 0 ? 1 : size);
  if (buffer == nullptr) throw std::bad_alloc();
  auto stream = std::make_shared<KelMemoryStream>(buffer, size, size);
  const uint64_t dataOffset = offset + kZipLocalHeaderSize + header.nameLength + header.extraLength;
  if (!file_.ReadAt(dataOffset, stream->GetData(), size))
    ThrowCorrupt(ZipDefect::EntryDataUnreadable, dataOffset);
  return stream;
}

std::optional<Zip::Entry> Zip::FindEntry(const std::string& name) {
  NamedLockGuard guard(lock_);
  const std::optional<size_t> index = FindEntryIndex(name);
  if (!index) return std::nullopt;
  return entries_[*index];
}

void Zip::ForgetNames() {
  nameCounts_.Clear();
  nameCountsValid_ = false;
}

std::optional<size_t> Zip::FindEntryIndex(const std::string& name) {
  if (!nameCountsValid_) {
    nameCounts_.Clear();
    nameCounts_.Reserve(entries_.size());
    for (const Entry& e : entries_) nameCounts_.Add(e.name);
    nameCountsValid_ = true;
  }
  if (!nameCounts_.MayHold(name)) return std::nullopt;
  for (size_t k = 0; k < entries_.size(); ++k) {
    if (entries_[k].name == name) return k;
  }
  return std::nullopt;
}

std::vector<Zip::Entry> Zip::ListEntries() {
  NamedLockGuard guard(lock_);
  return entries_;
}

bool Zip::IsModified() {
  NamedLockGuard guard(lock_);
  return modified_;
}

size_t Zip::GetEntryCount() {
  NamedLockGuard guard(lock_);
  return entries_.size();
}

void Zip::AddEntry(const std::string& name, const FileDesc& desc, const void* data, uint32_t size) {
  NamedLockGuard guard(lock_);
  AddEntryUnlocked(name, desc, data, size);
}

void Zip::AddEntryUnlocked(const std::string& name, const FileDesc& desc, const void* data,
                           uint32_t size, std::optional<size_t> replaced) {
  const uint16_t method = GetDataFormat(desc.compressed, desc.cipherKind);
  WriteEntry(name, method, desc.crc32, desc.storedSize, desc.size, data, size, replaced);
}

void Zip::CopyEntry(Zip& source, const Entry& entry, const std::string& name) {
  // Read under the source's lock alone: no thread ever holds two archive
  // locks, and the source's readers never see its file moved under them.
  const std::shared_ptr<KelMemoryStream> data = source.ReadEntry(entry);
  NamedLockGuard guard(lock_);
  WriteEntry(name, entry.method, entry.crc32, entry.compressedSize, entry.uncompressedSize,
             data->GetData(), data->GetSize(), std::nullopt);
}

void Zip::RemoveEntry(const std::string& name) {
  NamedLockGuard guard(lock_);
  RemoveEntryUnlocked(name);
}

void Zip::RemoveEntryUnlocked(const std::string& name) {
  EnsureWritable();
  const std::optional<size_t> index = FindEntryIndex(name);
  if (!index) throw Exception("");
  RemoveEntryAt(*index);
}

void Zip::RemoveEntryAt(size_t index) {
  const uint32_t offset = entries_[index].localHeaderOffset;
  // A failure leaves the file failed, which stops the commit; the header
  // found again by a repair is then the one this session started with. An
  // entry that claims a place past the entry data has no header to void.
  if (uint64_t{offset} + 4 <= end_.directoryOffset) VoidLocalHeader(offset);
  freeGaps_.Add(offset, FreedSpanEnd(index));
  uint64_t directorySize = end_.directorySize;
  std::erase_if(entries_, [&](const Entry& e) {
    if (e.localHeaderOffset != offset) return false;
    directorySize -= e.DirectoryLength();
    if (nameCountsValid_) nameCounts_.Remove(e.name);
    return true;
  });
  end_.directorySize = static_cast<uint32_t>(directorySize);
  end_.totalEntries = static_cast<uint16_t>(entries_.size());
  end_.entriesOnDisk = end_.totalEntries;
  modified_ = true;
}

bool Zip::IsFragmented(uint64_t threshold) {
  NamedLockGuard guard(lock_);
  EnsureWritable();
  return freeGaps_.Total() >= threshold;
}

void Zip::Defragment(ZipJobControl* job) {
  NamedLockGuard guard(lock_);
  ZipDefragmenter(*this, job).Run();
}

void Zip::AdjustMode(uint32_t mode) {
  // Read before the lock: an archive that already writes is handed out
  // without waiting for whatever long operation holds its lock.
  if ((mode & Write) == 0 || (mode_.load() & Write) != 0) return;
  NamedLockGuard guard(lock_);
  if ((mode_.load() & Write) != 0) return;
  // Taken before anything changes: when another process keeps writing the
  // file, the archive goes on as it was, for reading.
  TakeWriteLock();
  mode_ |= Write;
  Commit();
  Open();
}

void Zip::WriteEntry(const std::string& name, uint16_t method, uint32_t crc32,
                     uint32_t compressedSize, uint32_t uncompressedSize, const void* data,
                     uint32_t size, std::optional<size_t> replaced) {
  EnsureWritable();
  if (size != compressedSize || name.size() > 0xFFFF) throw Exception("");
  if (!file_.IsOpen() || file_.HasFailed())
    ThrowCorrupt(ZipDefect::WriteFailed, end_.directoryOffset);
  if (!replaced) replaced = FindEntryIndex(name);
  // A 65536th entry would wrap the 16-bit counts and the next open would
  // find an empty package: the archive is full.
  if (!replaced && entries_.size() >= kZipMaxEntries) throw Exception("");
  const auto nameLength = static_cast<uint16_t>(name.size());
  const Entry* old = replaced ? &entries_[*replaced] : nullptr;

  // Planned first: nothing changes unless the bytes are written.
  std::optional<FreeGap> freed;
  if (old) freed = FreeGap{old->localHeaderOffset, FreedSpanEnd(*replaced)};
  const SpacePlan plan = AllocateSpace(nameLength, size);
  const uint64_t position = plan.position;
  uint64_t directorySize = uint64_t{end_.directorySize} + kZipCentralRecordSize + nameLength;
  if (old) directorySize -= old->DirectoryLength();
  if (!SpanFits(plan.dataEnd, directorySize + kZipEndRecordSize, kZipPositionLimit - 1))
    throw Exception("");
  // The room asked for includes the directory the commit writes after the
  // entry data, so that storing an entry never leaves a package that cannot
  // be committed.
  const uint64_t tail = directorySize + kZipEndRecordSize;
  const uint64_t room = fileEnd_ ? GrowthTo(std::max(position + plan.need, plan.dataEnd + tail))
                                 : plan.need + tail;
  if (room > 0) CheckFreeSpace(room);

  Entry entry = old ? *old : Entry{};
  entry.name = name;
  entry.nameLength = nameLength;
  entry.localHeaderOffset = static_cast<uint32_t>(position);
  entry.method = method;
  entry.crc32 = crc32;
  entry.compressedSize = compressedSize;
  entry.uncompressedSize = uncompressedSize;
  if (!WriteLocalHeader(entry, data) || (old && !VoidLocalHeader(old->localHeaderOffset)))
    ThrowCorrupt(ZipDefect::WriteFailed, position);
  TakeSpace(plan);
  // The replaced bytes stay whole until the new ones are: a crash in between
  // leaves the one or the other, never neither.
  if (freed) freeGaps_.Add(freed->start, freed->end);
  end_.directorySize = static_cast<uint32_t>(directorySize);
  if (nameCountsValid_) {
    if (old) nameCounts_.Remove(old->name);
    nameCounts_.Add(name);
  }
  if (old) {
    entries_[*replaced] = std::move(entry);
  } else {
    entries_.push_back(std::move(entry));
    end_.totalEntries = static_cast<uint16_t>(entries_.size());
    end_.entriesOnDisk = end_.totalEntries;
  }
  modified_ = true;
}

uint64_t Zip::FreedSpanEnd(size_t index) const {
  // An inconsistent archive may claim more than lies before the next entry;
  // the freed span never reaches into it, nor into the directory.
  const uint64_t start = entries_[index].localHeaderOffset;
  uint64_t end = std::min<uint64_t>(start + entries_[index].SpanLength(), end_.directoryOffset);
  for (const Entry& e : entries_) {
    if (e.localHeaderOffset > start && e.localHeaderOffset < end) end = e.localHeaderOffset;
  }
  return std::max(end, start);
}

Zip::SpacePlan Zip::AllocateSpace(uint16_t nameLength, uint32_t size) const {
  SpacePlan plan;
  plan.need = uint64_t{kZipLocalHeaderSize} + nameLength + size;
  plan.dataEnd = end_.directoryOffset;
  plan.gap = freeGaps_.Find(plan.need);
  if (plan.gap) {
    plan.position = freeGaps_.Gaps()[*plan.gap].start;
  } else {
    plan.position = plan.dataEnd;
    plan.dataEnd += plan.need;
  }
  return plan;
}

void Zip::TakeSpace(const SpacePlan& plan) {
  if (plan.gap) freeGaps_.Take(*plan.gap, plan.need);
  end_.directoryOffset = static_cast<uint32_t>(plan.dataEnd);
}

bool Zip::VoidEndRecord() {
  // Data written into a gap or moved down leaves the old directory intact
  // but wrong, and a removed entry's header is voided below: once the file
  // no longer ends in a valid end record, an open after a crash rebuilds the
  // directory from the local headers instead of trusting it.
  if (!endOnDisk_) return true;
  const uint8_t none[4] = {0, 0, 0, 0};
  if (!file_.WriteAt(*endOnDisk_, none, sizeof none)) return false;
  endOnDisk_.reset();
  return true;
}

bool Zip::VoidLocalHeader(uint64_t offset) {
  const uint8_t none[4] = {0, 0, 0, 0};
  return VoidEndRecord() && file_.WriteAt(offset, none, sizeof none);
}

bool Zip::WriteLocalHeader(const Entry& entry, const void* data) {
  if (!VoidEndRecord()) return false;
  ZipLocalHeader header;
  header.method = entry.method;
  header.crc32 = entry.crc32;
  header.compressedSize = entry.compressedSize;
  header.uncompressedSize = entry.uncompressedSize;
  header.nameLength = entry.nameLength;
  uint8_t head[kZipLocalHeaderSize];
  WriteZipLocalHeader(header, head);
  const uint64_t offset = entry.localHeaderOffset;
  const uint64_t length = sizeof head + entry.name.size() + entry.compressedSize;
  // The rebuild after a crash takes every header it finds whose data lies
  // within the file. Past the end of the file, bytes arrive in file order,
  // so a cut-short write leaves a header whose data passes the end: all can
  // go in one write, together with the entries that follow (held back until
  // then). Inside the file the old bytes would complete the data,
  // so the signature is written only once the rest is whole, and stays void
  // until then even where an old header sat at the same place.
  const bool appended = fileEnd_ && offset >= *fileEnd_;
  uint8_t signature[4];
  std::copy(head, head + 4, signature);
  if (!appended) std::fill(head, head + 4, uint8_t{0});
  const std::initializer_list<PakFile::Span> spans = {
      {head, sizeof head}, {entry.name.data(), entry.name.size()}, {data, entry.compressedSize}};
  const bool written = appended ? file_.AppendAt(offset, spans)
                                : file_.WriteAt(offset, spans) &&
                                      file_.WriteAt(offset, signature, sizeof signature);
  NoteWrite(offset + length, written);
  space_.Charge(length);
  return written;
}

uint32_t Zip::GetLocalHeaderSize(uint16_t nameLength, uint16_t extraLength) {
  return kZipLocalHeaderSize + nameLength + extraLength;
}

uint32_t Zip::GetCentralHeaderSize(uint16_t nameLength, uint16_t extraLength,
                                   uint16_t commentLength) {
  return kZipCentralRecordSize + nameLength + extraLength + commentLength;
}

void Zip::EnsureWritable() const {
  if ((mode_ & Write) == 0) throw Exception("");
}

void Zip::SetAvailableSpaceForTesting(std::optional<uint64_t> bytes) {
  g_availableSpaceForTesting = bytes ? static_cast<int64_t>(*bytes) : -1;
}

void Zip::CheckFreeSpace(uint64_t bytes) {
  const int64_t forTesting = g_availableSpaceForTesting.load();
  if (forTesting >= 0) {
    if (static_cast<uint64_t>(forTesting) < bytes)
      ThrowCorrupt(ZipDefect::NotEnoughSpace, end_.directoryOffset);
    return;
  }
  const auto now = ZipSpaceBudget::Clock::now();
  if (space_.Covers(bytes, now)) return;
  uint64_t capacity = 0;
  uint64_t free = 0;
  uint64_t available = 0;
  space_.Forget();
  GetSpaceInfo(GetDirectoryPart(MakeAbsolutePath(path_)), capacity, free, available);
  space_.Reset(available, now);
  if (available < bytes) ThrowCorrupt(ZipDefect::NotEnoughSpace, end_.directoryOffset);
}

void Zip::Flush() {
  NamedLockGuard guard(lock_);
  if (!modified_) return;
  if (entries_.empty()) {
    // The package goes; a later entry starts it anew.
    Commit();
    Open();
    return;
  }
  WriteDirectory();
}

void Zip::Commit() {
  if (!modified_) {
    file_.Close();
    return;
  }
  EnsureWritable();
  if (entries_.empty()) {
    file_.Close();
    RemoveFile(path_);
    modified_ = false;
    return;
  }
  WriteDirectory();
  file_.Close();
}

void Zip::WriteDirectory() {
  EnsureWritable();
  // Held-back entry data must be on disk, written whole, before a directory names it.
  file_.Flush();
  if (!file_.IsOpen() || file_.HasFailed()) ThrowCorrupt(ZipDefect::WriteFailed, end_.directoryOffset);
  std::string directory;
  if (auto defect = LayOutZipDirectory(entries_, end_, directory)) ThrowCorrupt(*defect);
  const uint64_t end = uint64_t{end_.directoryOffset} + directory.size();
  // Only the growth of the file needs room: a directory that fits where the
  // file already has bytes (entries were only dropped or rewritten in place)
  // is written on a full volume too.
  const uint64_t room = fileEnd_ ? GrowthTo(end) : directory.size();
  if (room > 0) CheckFreeSpace(room);
  if (!VoidEndRecord()) ThrowCorrupt(ZipDefect::WriteFailed, end_.directoryOffset);
  space_.Charge(directory.size());
  const bool written = file_.WriteAt(end_.directoryOffset, directory.data(), directory.size());
  NoteWrite(end, written);
  if (!written) ThrowCorrupt(ZipDefect::WriteFailed, end_.directoryOffset);
  // As an open would find it: the next change voids this end record first.
  end_.commentLength = 0;
  endOnDisk_ = end - kZipEndRecordSize;
  TrimTail(end);
  modified_ = false;
}

uint64_t Zip::GrowthTo(uint64_t end) const {
  return fileEnd_ && end > *fileEnd_ ? end - *fileEnd_ : 0;
}

void Zip::NoteWrite(uint64_t end, bool written) {
  // A failed write may have grown the file by any part of its bytes.
  if (!written) {
    fileEnd_.reset();
  } else if (fileEnd_) {
    fileEnd_ = std::max(*fileEnd_, end);
  }
}

bool Zip::OpenFile(PakFile::Access access) {
  fileEnd_.reset();
  if (!file_.Open(path_, access)) return false;
  uint64_t size = 0;
  if (file_.GetSize(size)) fileEnd_ = size;
  file_.ClearError();
  return true;
}

void Zip::Save() {
  NamedLockGuard guard(lock_);
  if (!modified_) return;
  try {
    Commit();
  } catch (const CorruptException& e) {
    if (e.GetDefect().kind == ZipDefect::NotEnoughSpace) Sys::SetLastError(Sys::kErrorDiskFull);
    throw CommitException(path_);
  } catch (const FileException&) {
    throw CommitException(path_);
  }
  Open();
}

void Zip::TrimTail(uint64_t end) {
  uint64_t size = 0;
  if (!file_.GetSize(size)) throw FileException(path_, true);
  if (size <= end) return;
  if (!file_.Resize(end)) throw FileException(path_, true);
  fileEnd_ = end;
  file_.Close();
  // Read back what was just written: the directory and the gaps come from
  // the file again.
  Open();
}

}  // namespace Kel
