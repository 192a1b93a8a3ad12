// HandledPackageRecord.h: the planet-data packages that the background
// download has already dealt with in this chain of download workers: their
// download finished, or there was nothing to fetch. The next download worker
// skips them; the validation and the repair start the chain afresh.
//
// One lock guards the record: the UI thread reads and fills it while a
// download worker starts, the content download thread when a run finishes.
#pragma once

#include <cstdint>
#include <set>

namespace Kel::HandledPackageRecord {

void Add(uint16_t packageId);
bool Contains(uint16_t packageId);
void Clear();
// A copy of the whole record, in ascending order.
std::set<uint16_t> Get();

}  // namespace Kel::HandledPackageRecord
