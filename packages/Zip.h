// Zip.h: Kel::Zip, one open package archive (a single-disk PKZIP-layout
// ".pak" file).
//
// The archive keeps its central directory in memory, reads entries on
// request and knows the unused spans of the file. Opening with the Repair bit
// rebuilds a damaged directory from the local headers, or empties the package
// when even that fails. The layout, the checks and the rebuild scan live in
// their own files (ZipRecords, ZipDirectory, ZipConsistency, ZipRebuild);
// this class holds the state, takes the lock and turns defect reports into
// CorruptException.
//
// Every public operation takes the archive's lock for its whole duration, so
// an archive shared between threads may be used from all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/NamedLock.h"
#include "packages/PakFile.h"
#include "packages/ZipConsistency.h"
#include "packages/ZipDefect.h"
#include "packages/ZipRecords.h"

class KelMemoryStream;

namespace Kel {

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
    VerifyRepair = 1,
    VerifyDescs = 2,
    VerifyLocalHeaders = 4,  // every entry's local header must carry its signature
  };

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

  // Opens the archive at `path` (the file is created empty when the Write bit
  // is set and it does not exist). Throws FileException when the file cannot
  // be opened and CorruptException when it is damaged (without Repair).
  Zip(const std::string& path, uint32_t mode);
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

  static uint32_t GetLocalHeaderSize(uint16_t nameLength, uint16_t extraLength);
  static uint32_t GetCentralHeaderSize(uint16_t nameLength, uint16_t extraLength,
                                       uint16_t commentLength);

  const std::string& GetPath() const { return path_; }

 private:
  void Open();
  void CreateEmpty();
  void ReadArchive();
  void ReadEndOfCentralDirectory();
  void ReadCentralDirectory();
  void RebuildFromLocalHeaders();
  // Offsets below the directory and, with VerifyLocalHeaders, local header
  // signatures; the first fault throws.
  void VerifyUnlocked(uint32_t flags);
  std::shared_ptr<KelMemoryStream> ReadEntryUnlocked(const Entry& entry);
  void Commit();
  void EnsureWritable() const;
  void CheckFreeSpace(uint64_t bytes);
  void TrimTail(uint64_t end);
  [[noreturn]] void ThrowCorrupt(const ZipDefectReport& defect) const;
  [[noreturn]] void ThrowCorrupt(ZipDefect kind, uint64_t offset) const;

  const std::string path_;
  uint32_t mode_;
  std::vector<Entry> entries_;
  ZipEndRecord end_;
  bool modified_ = false;
  std::vector<FreeGap> freeGaps_;
  PakFile file_;
  NamedLock lock_{"Zip Mutex", true, true};
};

}  // namespace Kel
