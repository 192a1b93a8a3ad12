// ZipFreeSpace.h: the free-space figure an archive checks its writes
// against, asked of the volume only when it could matter.
//
// Asking the volume is a statvfs, and for a folder named in another case
// than on disk a look-up of every parent folder as well; asked for every
// entry, it held a writer of small entries to a fraction of the disk's
// speed. The figure is kept with what the archive wrote since it was asked,
// and asked again when it is older than kZipSpaceFigureLife or when what it
// leaves comes within kZipSpaceMargin of a request. On a nearly full volume
// every request is asked of the volume, as ever; elsewhere the answer can
// only differ from a fresh one when other writers took more than the margin
// from the volume within the figure's life. Pure: the caller asks the volume.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace Kel {

inline constexpr uint64_t kZipSpaceMargin = uint64_t{64} << 20;
inline constexpr std::chrono::milliseconds kZipSpaceFigureLife{1000};

class ZipSpaceBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // True when the figure is young enough and, less what was written since,
  // holds `bytes` with the margin to spare: no need to ask the volume.
  bool Covers(uint64_t bytes, Clock::time_point now) const;
  // A figure just asked of the volume.
  void Reset(uint64_t available, Clock::time_point now);
  // Bytes written since the figure was asked.
  void Charge(uint64_t bytes);
  // The next request asks the volume.
  void Forget() { figure_.reset(); }

 private:
  struct Figure {
    uint64_t available = 0;
    uint64_t written = 0;
    Clock::time_point askedAt;
  };
  std::optional<Figure> figure_;
};

}  // namespace Kel
