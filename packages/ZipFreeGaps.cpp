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

uint64_t TotalZipFreeGaps(const std::vector<ZipFreeGap>& gaps) {
  uint64_t total = 0;
  for (const ZipFreeGap& g : gaps) total += g.Length();
  return total;
}

}  // namespace Kel
