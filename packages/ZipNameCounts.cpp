// ZipNameCounts.cpp: open addressing with linear probing over name digests.
#include "packages/ZipNameCounts.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace Kel {

// Zero marks an unused slot, so a zero hash is filed under 1; names sharing a digest share one
// count.
uint64_t ZipNameCounts::Key(std::string_view name) {
  const uint64_t key = std::hash<std::string_view>{}(name);
  return key == 0 ? 1 : key;
}

void ZipNameCounts::Clear() {
  slots_.clear();
  used_ = 0;
}

void ZipNameCounts::Reserve(size_t names) {
  // At most half full.
  const size_t wanted = std::bit_ceil(names * 2 + 2);
  if (wanted > slots_.size()) Grow(wanted);
}

size_t ZipNameCounts::Probe(uint64_t key) const {
  const size_t mask = slots_.size() - 1;
  // The walk wraps at the end and stops at the key or an empty slot; Add keeps at least half the
  // slots empty, so one is reached.
  size_t i = static_cast<size_t>(key) & mask;
  while (slots_[i].key != 0 && slots_[i].key != key) i = (i + 1) & mask;
  return i;
}

void ZipNameCounts::Grow(size_t slots) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slots, Slot{});
  used_ = 0;
  for (const Slot& s : old) {
    // Names no entry carries any more are left behind.
    if (s.count == 0) continue;
    slots_[Probe(s.key)] = s;
    ++used_;
  }
}

void ZipNameCounts::Add(std::string_view name) {
  // The first name makes 64 slots; after that the table doubles before it would pass half full.
  if ((used_ + 1) * 2 > slots_.size()) Grow(std::max<size_t>(64, slots_.size() * 2));
  const uint64_t key = Key(name);
  Slot& slot = slots_[Probe(key)];
  if (slot.key == 0) {
    slot.key = key;
    ++used_;
  }
  ++slot.count;
}

void ZipNameCounts::Remove(std::string_view name) {
  if (slots_.empty()) return;
  Slot& slot = slots_[Probe(Key(name))];
  // The key stays at count zero so probe chains through this slot still hold; Grow drops it later.
  if (slot.key != 0 && slot.count > 0) --slot.count;
}

bool ZipNameCounts::MayHold(std::string_view name) const {
  if (slots_.empty()) return false;
  const Slot& slot = slots_[Probe(Key(name))];
  return slot.key != 0 && slot.count > 0;
}

}  // namespace Kel
