// ZipConsistency.h: checks of an archive's entries against each other, the
// directory and their local headers, each returning a defect report. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "packages/ZipDefect.h"
#include "packages/ZipRecords.h"

namespace Kel {

// An unused span of the file, [start, end).
struct ZipFreeGap {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t Length() const { return end - start; }
};

// Spans of this length or less are not worth keeping as free gaps: not even a
// local header fits in one.
inline constexpr uint64_t kZipSmallestKeptGap = kZipLocalHeaderSize;

// Sorts the entries by local header offset (stable) and walks them from the
// start of the file: an entry that starts inside the one before it, data that
// reaches 4 GiB, or data that runs into the directory at `directoryOffset` is
// a defect. Unused spans longer than 30 bytes between entries, in file order,
// become `gaps`; the span after the last entry is not one.
std::optional<ZipDefectReport> ComputeZipFreeGaps(std::vector<ZipEntry>& entries,
                                                  uint64_t directoryOffset,
                                                  std::vector<ZipFreeGap>& gaps);

// The check pass: the entry's local header lies before the directory.
std::optional<ZipDefectReport> CheckZipEntryBelowDirectory(const ZipEntry& entry, uint32_t index,
                                                           uint64_t directoryOffset);

// Before an entry's stored bytes are read: the local header carries its
// signature and the directory's compressed size, and name, extra field and
// data end before the directory.
std::optional<ZipDefectReport> CheckZipLocalHeader(const ZipLocalHeader& header,
                                                   const ZipEntry& entry,
                                                   uint64_t directoryOffset);

}  // namespace Kel
