// Package archives: the end record and central directory parsers, the
// rebuild scan over a damaged file, and an archive opened from disk (read
// only, then with repair and a check pass).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/KelMemoryStream.h"
#include "fuzz/FuzzSupport.h"
#include "packages/Zip.h"
#include "packages/ZipDirectory.h"
#include "packages/ZipRebuild.h"
#include "packages/ZipRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs above 1 MiB are skipped, so the size fits in 32 bits and each run stays small.
  if (size > (1u << 20)) return 0;
  const auto fileSize = static_cast<uint32_t>(size);
  // The end record is looked for in the file's tail, or in the whole file when the file is
  // shorter.
  const uint32_t tailLength = std::min<uint32_t>(fileSize, Kel::kZipEndSearchSize);
  Kel::ZipEndRecord end;
  if (!Kel::FindZipEndRecord(data + fileSize - tailLength, tailLength, fileSize, end)) {
    // The 64-bit sum keeps a large offset plus size from wrapping below the file size.
    if (uint64_t{end.directoryOffset} + end.directorySize <= fileSize) {
      for (bool forWriting : {false, true}) {
        // Each pass gets its own copy, so the writing pass starts from the same record as the
        // reading pass.
        Kel::ZipEndRecord copy = end;
        std::vector<Kel::ZipEntry> entries;
        Kel::ParseZipCentralDirectory(data + end.directoryOffset, end.directorySize, forWriting,
                                      copy, entries);
      }
    }
  }

  Kel::ZipRebuiltDirectory rebuilt;
  Kel::RebuildZipDirectory(
      fileSize,
      [&](uint64_t offset, void* buffer, size_t count) {
        // Checking the offset first keeps the subtraction from wrapping, so reads past the end are
        // refused.
        if (offset > fileSize || count > fileSize - offset) return false;
        std::memcpy(buffer, data + offset, count);
        return true;
      },
      rebuilt);

  const std::string path = Kel::Fuzz::ScratchDir() + "/input.pak";
  for (uint32_t mode : {0u, Kel::Zip::Repair | Kel::Zip::Write | Kel::Zip::Check}) {
    // The file is written again before each mode, since the repairing pass may change it on disk.
    Kel::Fuzz::WriteFile(path, data, size);
    try {
      Kel::Zip zip(path, mode);
      size_t read = 0;
      for (const Kel::Zip::Entry& entry : zip.ListEntries()) {
        if (++read > 64) break;
        zip.FindEntry(entry.name);
        zip.ReadEntry(entry);
      }
      if (mode & Kel::Zip::Write) zip.Verify(Kel::Zip::VerifyRepair | Kel::Zip::VerifyLocalHeaders);
    } catch (const Kel::Exception&) {
    }
  }
  return 0;
}
