// ZipStoredCrcs.h: the CRC-32 of the stored bytes of many entries, worked
// out ahead of the check that compares them with their descriptors.
//
// A check of every entry is bound by copying the file out of the page cache
// and by the CRC over the copy; done one entry after the other on one thread
// it runs at half the speed of a plain read of the file. Here each entry is
// read with its local header in one piece (large entries in pieces of 1 MiB,
// into buffers that are reused), and runs of neighbouring entries are shared
// among a few threads, so that reading and summing overlap.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "packages/ZipRebuild.h"
#include "packages/ZipRecords.h"

namespace Kel {

// The CRC-32 of the stored bytes of entries[k] for each k where wanted[k] is
// non-zero, found only when the entry's local header is sound (signature,
// name length, no extra field, sizes that agree with the directory, data
// below `directoryOffset`) and every byte could be read; anything else is
// left empty, for the caller to look at one entry at a time. `readAt` must
// allow calls from several threads at once.
std::vector<std::optional<uint32_t>> ComputeZipStoredCrcs(const std::vector<ZipEntry>& entries,
                                                          const std::vector<uint8_t>& wanted,
                                                          uint64_t directoryOffset,
                                                          const ZipReadAt& readAt);

}  // namespace Kel
