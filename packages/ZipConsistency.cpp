// ZipConsistency.cpp: span, overlap and local-header checks.
#include "packages/ZipConsistency.h"

#include <algorithm>

namespace Kel {

std::optional<ZipDefectReport> ComputeZipFreeGaps(std::vector<ZipEntry>& entries,
                                                  uint64_t directoryOffset,
                                                  std::vector<ZipFreeGap>& gaps) {
  // Cleared first so that a defect return leaves no gaps; the found gaps are moved in only after
  // the whole walk passes.
  gaps.clear();
  const auto byOffset = [](const ZipEntry& a, const ZipEntry& b) {
    return a.localHeaderOffset < b.localHeaderOffset;
  };
  // Directories this system writes are mostly in offset order already; a
  // stable sort of them would only move every entry through a buffer.
  if (!std::is_sorted(entries.begin(), entries.end(), byOffset))
    std::stable_sort(entries.begin(), entries.end(), byOffset);
  std::vector<ZipFreeGap> found;
  uint64_t end = 0;
  // The entries stay sorted even when a defect is returned, and each report's index k is the
  // position after the sort, not in directory order.
  for (uint32_t k = 0; k < entries.size(); ++k) {
    const ZipEntry& e = entries[k];
    const uint64_t offset = e.localHeaderOffset;
    if (offset < end) return ZipDefectReport{ZipDefect::SpansOverlap, k, offset};
    // Worked: an entry at 0 spanning 100 and the next at 200 leave a gap [100, 200) that is kept;
    // a next entry at 120 leaves 20 bytes, which are dropped; one at 90 reports SpansOverlap
    // above.
    if (offset - end > kZipSmallestKeptGap) found.push_back(ZipFreeGap{end, offset});
    end = offset + e.SpanLength();  // at most 2^32 - 1 + 30 + 2^16 + 2^32: no wrap
    if (end >= kZipPositionLimit) return ZipDefectReport{ZipDefect::OffsetOverflow, k, offset};
  }
  // Data past the directory offset would be overwritten by the next append.
  if (end > directoryOffset) {
    // Only reached with at least one entry: with none, end stays 0 and cannot exceed the directory
    // offset.
    const auto last = static_cast<uint32_t>(entries.size() - 1);
    return ZipDefectReport{ZipDefect::SpanPastDirectory, last, entries.back().localHeaderOffset};
  }
  gaps = std::move(found);
  return std::nullopt;
}

std::optional<ZipDefectReport> CheckZipEntryBelowDirectory(const ZipEntry& entry, uint32_t index,
                                                           uint64_t directoryOffset) {
  if (entry.localHeaderOffset < directoryOffset) return std::nullopt;
  return ZipDefectReport{ZipDefect::EntryPastDirectory, index, entry.localHeaderOffset};
}

std::optional<ZipDefectReport> CheckZipLocalHeader(const ZipLocalHeader& header,
                                                   const ZipEntry& entry,
                                                   uint64_t directoryOffset) {
  const uint64_t offset = entry.localHeaderOffset;
  // Checked in this order, so a header without its signature reports that before any size
  // mismatch; these reports carry no entry index because none is passed in.
  if (header.signature != kZipLocalHeaderSignature)
    return ZipDefectReport{ZipDefect::BadLocalSignature, std::nullopt, offset};
  if (header.compressedSize != entry.compressedSize)
    return ZipDefectReport{ZipDefect::LocalSizeMismatch, std::nullopt, offset};
  // Built from the local header's own name and extra lengths, which can differ from the
  // directory's; the 64-bit first term keeps the sum from wrapping.
  const uint64_t length =
      uint64_t{kZipLocalHeaderSize} + header.nameLength + header.extraLength + header.compressedSize;
  if (!SpanFits(offset, length, directoryOffset))
    return ZipDefectReport{ZipDefect::SpanPastDirectory, std::nullopt, offset};
  return std::nullopt;
}

}  // namespace Kel

