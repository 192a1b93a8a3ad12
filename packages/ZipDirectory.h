// ZipDirectory.h: the end record and the central directory of an archive,
// found in and parsed from bytes already read, and laid out for writing.
// Pure: the caller reads and writes the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packages/ZipDefect.h"
#include "packages/ZipRecords.h"

namespace Kel {

// Finds the end record in `tail`, the last `tailLength` bytes of a file of
// `fileSize` bytes (tailLength = min(fileSize, kZipEndSearchSize)), and checks
// it: the record nearest the end is the one taken, and it must end the file
// together with its comment, name one disk, and place the directory before it.
std::optional<ZipDefectReport> FindZipEndRecord(const uint8_t* tail, uint32_t tailLength,
                                                uint64_t fileSize, ZipEndRecord& out);

// Parses `end.totalEntries` central records from the directory bytes `data`
// (`size` = end.directorySize), in directory order. With `forWriting` the
// extra-field and comment lengths of every record become 0 and
// end.directorySize the sum of what remains, so that a later write of the
// directory is consistent (neither field is kept in memory).
std::optional<ZipDefectReport> ParseZipCentralDirectory(const uint8_t* data, uint32_t size,
                                                        bool forWriting, ZipEndRecord& end,
                                                        std::vector<ZipEntry>& out);

// The directory records of `entries` in list order, then the end record (with
// comment length 0: no comment is written). Refuses entries whose extra field
// or comment would be needed, a name that differs from its recorded length,
// and a total that differs from end.directorySize or passes 4 GiB.
std::optional<ZipDefectReport> LayOutZipDirectory(const std::vector<ZipEntry>& entries,
                                                  const ZipEndRecord& end, std::string& out);

}  // namespace Kel
