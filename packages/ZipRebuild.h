// ZipRebuild.h: a new central directory for a damaged archive, made from the
// local headers found by scanning the file from its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "packages/ZipRecords.h"

namespace Kel {

// Reads exactly `count` bytes at `offset`; false on any failure.
using ZipReadAt = std::function<bool(uint64_t offset, void* buffer, size_t count)>;

struct ZipRebuiltDirectory {
  std::vector<ZipEntry> entries;  // in file order
  ZipEndRecord end;               // counts, directory size and offset of the new directory
};

// Scans `fileSize` bytes for local header signatures. A header is taken when
// its name, extra field and data lie inside the file (and below 4 GiB) and it
// stores at most kZipMaxEntrySize bytes; the scan then goes on after its data,
// so headers inside taken data are never mistaken for entries. A header that
// is not taken, and any 'P' that starts no signature, is passed over by one
// byte only, so an entry right behind damage is still found. The new
// directory goes right after the furthest entry data; anything behind it is
// no longer part of the archive. At most kZipMaxEntries entries are taken.
// False when the file could not be read.
bool RebuildZipDirectory(uint64_t fileSize, const ZipReadAt& readAt, ZipRebuiltDirectory& out);

}  // namespace Kel
