// ZipFreeGaps.h: the unused spans of a package that new entry data may fill.
//
// Placement is best fit over a list kept sorted by length (shortest first),
// with no merging of neighbours; a remainder too short for a local header is
// dropped. Right after an archive is opened the list is in file order, so
// the first placement is first fit in file order. Pure: no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "packages/ZipConsistency.h"

namespace Kel {

// Remainders of a gap shorter than this are dropped rather than kept.
inline constexpr uint64_t kZipSmallestGapRemainder = kZipLocalHeaderSize;

// Sorts by length, shortest first; equal lengths keep their order.
void SortZipFreeGaps(std::vector<ZipFreeGap>& gaps);

// Adds [start, end) and sorts.
void AddZipFreeGap(std::vector<ZipFreeGap>& gaps, uint64_t start, uint64_t end);

// Takes `need` bytes from the first gap, in list order, at least that long,
// and returns where they start. The gap keeps what follows, unless fewer
// than kZipSmallestGapRemainder bytes remain; the list is then sorted. No
// gap fits: nothing changes.
std::optional<uint64_t> AllocateZipFreeGap(std::vector<ZipFreeGap>& gaps, uint64_t need);

// Sum of all lengths.
uint64_t TotalZipFreeGaps(const std::vector<ZipFreeGap>& gaps);

}  // namespace Kel
