// ZipNameCounts.h: how many entries of an archive carry each name, kept by
// a 64-bit digest of the name in one flat table.
//
// Storing under a name the archive does not hold yet is the common case; the
// table tells it in one probe, with no allocation per name, where a scan of
// every entry would make filling a package quadratic. A digest that is
// present only says "maybe": the caller looks for the name itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Kel {

class ZipNameCounts {
 public:
  void Clear();
  // Room for `names` distinct names without growing.
  void Reserve(size_t names);
  void Add(std::string_view name);
  // A name not added is ignored.
  void Remove(std::string_view name);
  // False only when no entry carries `name`.
  bool MayHold(std::string_view name) const;

 private:
  struct Slot {
    uint64_t key = 0;  // 0: never used
    uint32_t count = 0;
  };
  static uint64_t Key(std::string_view name);
  // The slot of `key`, or the empty one where it would go.
  size_t Probe(uint64_t key) const;
  void Grow(size_t slots);

  std::vector<Slot> slots_;
  size_t used_ = 0;  // slots with a key
};

}  // namespace Kel
