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

// An archive's gap list with the same placement as the functions above, at
// the cost of one search and one short move per change instead of a copy
// and a sort of the whole list: once sorted, the list is kept sorted in
// place, each change putting its gap where a stable sort would.
class ZipFreeGapList {
 public:
  // Gaps in file order, as found at open; sorted by the first change.
  void Reset(std::vector<ZipFreeGap> gaps);
  void Clear();
  const std::vector<ZipFreeGap>& Gaps() const { return gaps_; }
  uint64_t Total() const { return TotalZipFreeGaps(gaps_); }

  // The gap the next `need` bytes would take (first in list order that is
  // long enough), by its index; nothing changes.
  std::optional<size_t> Find(uint64_t need) const;
  // Takes `need` bytes from the gap Find gave and returns where they start;
  // as AllocateZipFreeGap.
  uint64_t Take(size_t index, uint64_t need);
  // As AddZipFreeGap.
  void Add(uint64_t start, uint64_t end);

 private:
  void SortIfNeeded();

  std::vector<ZipFreeGap> gaps_;
  // Shortest first, equal lengths in the order a stable sort leaves them.
  bool sorted_ = true;
};

}  // namespace Kel
