// Zip.cpp: opening, repairing, reading and committing a package archive.
#include "packages/Zip.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "core/FilesAndPaths.h"
#include "core/KelMemoryStream.h"
#include "packages/ZipDirectory.h"
#include "packages/ZipRebuild.h"

namespace Kel {

Zip::CorruptException::CorruptException(const std::string& path, const ZipDefectReport& defect)
    : Exception(""), path_(path), defect_(defect) {}

Zip::CorruptException::CorruptException(const CorruptException& other)
    : Exception(other), path_(other.path_), defect_(other.defect_) {}

Zip::CorruptException::~CorruptException() = default;

Zip::Zip(const std::string& path, uint32_t mode) : path_(path), mode_(mode) {
  NamedLockGuard guard(lock_);
  Open();
}

Zip::~Zip() {
  NamedLockGuard guard(lock_);
  try {
    Commit();
  } catch (...) {
    // A failed commit leaves the file as the failed write left it; the next
    // open with the Repair bit rebuilds it.
  }
  file_.Close();
}

void Zip::ThrowCorrupt(const ZipDefectReport& defect) const {
  throw CorruptException(path_, defect);
}

void Zip::ThrowCorrupt(ZipDefect kind, uint64_t offset) const {
  ThrowCorrupt(ZipDefectReport{kind, std::nullopt, offset});
}

void Zip::Open() {
  if (!FileExists(path_)) {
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

  const uint32_t remembered = mode_ & ~uint32_t{Repair};
  mode_ = remembered | Write;
  bool rebuilt = false;
  try {
    RebuildFromLocalHeaders();
    Commit();
    rebuilt = true;
  } catch (const Exception&) {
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
    entries_.clear();
    file_.Close();
    throw FileException(path_, true);
  }
}

void Zip::CreateEmpty() {
  entries_.clear();
  freeGaps_.clear();
  end_ = ZipEndRecord{};
  if ((mode_ & Write) == 0) return;
  RemoveFile(path_);
  if (!file_.Open(path_, PakFile::Access::Create)) throw FileException(path_, true);
  modified_ = true;
}

void Zip::ReadArchive() {
  const auto access = (mode_ & Write) != 0 ? PakFile::Access::ReadWrite : PakFile::Access::Read;
  if (!file_.Open(path_, access)) throw FileException(path_, true);
  try {
    ReadEndOfCentralDirectory();
    ReadCentralDirectory();
    if ((mode_ & Check) != 0) VerifyUnlocked(0);
    if (entries_.size() != end_.totalEntries || file_.HasFailed())
      ThrowCorrupt(ZipDefect::FileUnreadable, 0);
  } catch (const Exception&) {
    // No partial directory is kept.
    entries_.clear();
    freeGaps_.clear();
    file_.Close();
    throw;
  }
}

void Zip::ReadEndOfCentralDirectory() {
  uint64_t size = 0;
  if (!file_.GetSize(size)) ThrowCorrupt(ZipDefect::FileUnreadable, 0);
  if (size < kZipEndRecordSize) ThrowCorrupt(ZipDefect::FileTooShort, 0);
  const auto tailLength = static_cast<uint32_t>(std::min<uint64_t>(size, kZipEndSearchSize));
  std::vector<uint8_t> tail(tailLength);
  if (!file_.ReadAt(size - tailLength, tail.data(), tailLength))
    ThrowCorrupt(ZipDefect::FileUnreadable, size - tailLength);
  ZipEndRecord end;
  if (auto defect = FindZipEndRecord(tail.data(), tailLength, size, end)) ThrowCorrupt(*defect);
  end_ = end;
}

void Zip::ReadCentralDirectory() {
  entries_.clear();
  freeGaps_.clear();
  std::vector<uint8_t> directory(end_.directorySize);
  if (!file_.ReadAt(end_.directoryOffset, directory.data(), directory.size()))
    ThrowCorrupt(ZipDefect::DirectoryUnreadable, end_.directoryOffset);
  const bool writing = (mode_ & Write) != 0;
  if (auto defect = ParseZipCentralDirectory(directory.data(), end_.directorySize, writing, end_,
                                             entries_))
    ThrowCorrupt(*defect);
  if ((mode_ & (Write | Check)) != 0) {
    if (auto defect = ComputeZipFreeGaps(entries_, end_.directoryOffset, freeGaps_))
      ThrowCorrupt(*defect);
  }
}

void Zip::RebuildFromLocalHeaders() {
  file_.Close();
  if (!file_.Open(path_, PakFile::Access::ReadWrite)) ThrowCorrupt(ZipDefect::FileUnreadable, 0);
  entries_.clear();
  freeGaps_.clear();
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
  modified_ = true;
}

void Zip::VerifyUnlocked(uint32_t flags) {
  for (uint32_t k = 0; k < entries_.size(); ++k) {
    const Entry& entry = entries_[k];
    if (auto defect = CheckZipEntryBelowDirectory(entry, k, end_.directoryOffset))
      ThrowCorrupt(*defect);
    if ((flags & VerifyLocalHeaders) != 0) {
      uint8_t header[kZipLocalHeaderSize];
      if (!file_.ReadAt(entry.localHeaderOffset, header, sizeof header))
        ThrowCorrupt(ZipDefectReport{ZipDefect::LocalHeaderUnreadable, k, entry.localHeaderOffset});
      if (LoadLE32(header) != kZipLocalHeaderSignature)
        ThrowCorrupt(ZipDefectReport{ZipDefect::BadLocalSignature, k, entry.localHeaderOffset});
    }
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
  for (const Entry& entry : entries_) {
    if (entry.name == name) return entry;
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

void Zip::CheckFreeSpace(uint64_t bytes) {
  uint64_t capacity = 0;
  uint64_t free = 0;
  uint64_t available = 0;
  GetSpaceInfo(GetDirectoryPart(MakeAbsolutePath(path_)), capacity, free, available);
  if (available < bytes) ThrowCorrupt(ZipDefect::NotEnoughSpace, end_.directoryOffset);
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
  if (!file_.IsOpen() || file_.HasFailed()) ThrowCorrupt(ZipDefect::WriteFailed, end_.directoryOffset);
  CheckFreeSpace(uint64_t{72} * entries_.size());
  std::string directory;
  if (auto defect = LayOutZipDirectory(entries_, end_, directory)) ThrowCorrupt(*defect);
  if (!file_.WriteAt(end_.directoryOffset, directory.data(), directory.size()))
    ThrowCorrupt(ZipDefect::WriteFailed, end_.directoryOffset);
  TrimTail(uint64_t{end_.directoryOffset} + directory.size());
  file_.Close();
  modified_ = false;
}

void Zip::TrimTail(uint64_t end) {
  uint64_t size = 0;
  if (!file_.GetSize(size)) throw FileException(path_, true);
  if (size <= end) return;
  if (!file_.Resize(end)) throw FileException(path_, true);
  file_.Close();
  // Read back what was just written: the directory and the gaps come from
  // the file again.
  Open();
}

}  // namespace Kel
