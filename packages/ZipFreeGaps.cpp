// ZipFreeGaps.cpp: best-fit placement over the sorted gap list.
#include "packages/ZipFreeGaps.h"

#include <algorithm>

namespace Kel {

void SortZipFreeGaps(std::vector<ZipFreeGap>& gaps) {
  std::stable_sort(gaps.begin(), gaps.end(),
                   [](const ZipFreeGap& a, const ZipFreeGap& b) { return a.Length() < b.Length(); });
}

void AddZipFreeGap(std::vector<ZipFreeGap>& gaps, uint64_t start, uint64_t end) {
  gaps.push_back(ZipFreeGap{start, end});
  SortZipFreeGaps(gaps);
}

std::optional<uint64_t> AllocateZipFreeGap(std::vector<ZipFreeGap>& gaps, uint64_t need) {
  const auto it = std::find_if(gaps.begin(), gaps.end(),
                               [need](const ZipFreeGap& g) { return g.Length() >= need; });
  if (it == gaps.end()) return std::nullopt;
  const uint64_t position = it->start;
  if (it->Length() - need < kZipSmallestGapRemainder) {
    gaps.erase(it);
  } else {
    it->start += need;
  }
  SortZipFreeGaps(gaps);
  return position;
}

void ZipFreeGapList::Reset(std::vector<ZipFreeGap> gaps) {
  gaps_ = std::move(gaps);
  // Sorting a list already in order changes nothing.
  sorted_ = std::is_sorted(gaps_.begin(), gaps_.end(), [](const ZipFreeGap& a, const ZipFreeGap& b) {
    return a.Length() < b.Length();
  });
}

void ZipFreeGapList::Clear() {
  gaps_.clear();
  sorted_ = true;
}

std::optional<size_t> ZipFreeGapList::Find(uint64_t need) const {
  const auto longEnough = [need](const ZipFreeGap& g) { return g.Length() >= need; };
  // In a sorted list the first gap long enough is where the lengths reach `need`.
  const auto it = sorted_ ? std::partition_point(gaps_.begin(), gaps_.end(),
                                                 [need](const ZipFreeGap& g) {
                                                   return g.Length() < need;
                                                 })
                          : std::find_if(gaps_.begin(), gaps_.end(), longEnough);
  if (it == gaps_.end()) return std::nullopt;
  return static_cast<size_t>(it - gaps_.begin());
}

uint64_t ZipFreeGapList::Take(size_t index, uint64_t need) {
  const auto it = gaps_.begin() + static_cast<std::ptrdiff_t>(index);
  const uint64_t position = it->start;
  if (it->Length() - need < kZipSmallestGapRemainder) {
    gaps_.erase(it);
  } else {
    it->start += need;
    if (sorted_) {
      // Only this gap is out of place, and only towards the front: a stable
      // sort puts it after every earlier gap that is not longer.
      const uint64_t length = it->Length();
      const auto to = std::upper_bound(gaps_.begin(), it, length,
                                       [](uint64_t l, const ZipFreeGap& g) { return l < g.Length(); });
      std::rotate(to, it, it + 1);
    }
  }
  SortIfNeeded();
  return position;
}

void ZipFreeGapList::Add(uint64_t start, uint64_t end) {
  if (!sorted_) {
    gaps_.push_back(ZipFreeGap{start, end});
    SortIfNeeded();
    return;
  }
  // A stable sort leaves a gap added last after every gap that is not longer.
  const ZipFreeGap gap{start, end};
  const auto to = std::upper_bound(gaps_.begin(), gaps_.end(), gap.Length(),
                                   [](uint64_t l, const ZipFreeGap& g) { return l < g.Length(); });
  gaps_.insert(to, gap);
}

void ZipFreeGapList::SortIfNeeded() {
  if (!sorted_) SortZipFreeGaps(gaps_);
  sorted_ = true;
}

uint64_t TotalZipFreeGaps(const std::vector<ZipFreeGap>& gaps) {
  uint64_t total = 0;
  for (const ZipFreeGap& g : gaps) total += g.Length();
  return total;
}

}  // namespace Kel
