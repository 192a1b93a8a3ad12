// ZipRecords.h: the three fixed-size records of a package archive (local
// header, central directory record, end record), parsed from and written to
// bytes. Pure: no I/O, no allocation beyond the entry name.
//
// Every field is little-endian and read byte by byte, so a record may start at
// any position of a buffer.
#pragma once

#include <cstdint>
#include <string>

namespace Kel {

inline constexpr uint32_t kZipLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t kZipCentralRecordSignature = 0x02014b50;
inline constexpr uint32_t kZipEndRecordSignature = 0x06054b50;

inline constexpr uint32_t kZipLocalHeaderSize = 30;
inline constexpr uint32_t kZipCentralRecordSize = 46;
inline constexpr uint32_t kZipEndRecordSize = 22;
inline constexpr uint32_t kZipMaxCommentLength = 65535;
// The end record sits in the last 22 + 65535 bytes, whatever its comment.
inline constexpr uint32_t kZipEndSearchSize = kZipEndRecordSize + kZipMaxCommentLength;
// Offsets, sizes and positions of this layout are 32-bit.
inline constexpr uint64_t kZipPositionLimit = uint64_t{1} << 32;
// Largest stored entry the system handles (and the rebuild accepts).
inline constexpr uint32_t kZipMaxEntrySize = 128000000;
// The entry counts of the end record are 16-bit.
inline constexpr uint32_t kZipMaxEntries = 65535;

struct ZipLocalHeader {
  uint32_t signature = kZipLocalHeaderSignature;
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t modificationTime = 0;
  uint16_t modificationDate = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
};

struct ZipCentralRecord {
  uint32_t signature = kZipCentralRecordSignature;
  uint16_t versionMadeBy = 0;
  uint16_t versionNeeded = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t modificationTime = 0;
  uint16_t modificationDate = 0;
  uint32_t crc32 = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  uint16_t commentLength = 0;
  uint16_t diskNumberStart = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;
};

// One entry of an archive: its central record as stored, then its name.
struct ZipEntry : ZipCentralRecord {
  std::string name;

  // Bytes the entry occupies from its local header when the local extra field
  // is empty, as in every package this system writes.
  uint64_t SpanLength() const {
    return uint64_t{kZipLocalHeaderSize} + nameLength + compressedSize;
  }
  // Bytes its central record takes in the directory.
  uint64_t DirectoryLength() const {
    return uint64_t{kZipCentralRecordSize} + nameLength + extraLength + commentLength;
  }
};

struct ZipEndRecord {
  uint32_t signature = kZipEndRecordSignature;
  uint16_t diskNumber = 0;
  uint16_t directoryDisk = 0;
  uint16_t entriesOnDisk = 0;
  uint16_t totalEntries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
  uint16_t commentLength = 0;
};

// `p` must hold at least the record's size in bytes.
ZipLocalHeader ParseZipLocalHeader(const uint8_t* p);
ZipCentralRecord ParseZipCentralRecord(const uint8_t* p);
ZipEndRecord ParseZipEndRecord(const uint8_t* p);
void WriteZipLocalHeader(const ZipLocalHeader& header, uint8_t* out);
void WriteZipCentralRecord(const ZipCentralRecord& record, uint8_t* out);
void WriteZipEndRecord(const ZipEndRecord& record, uint8_t* out);

// Little-endian reads at any alignment.
inline uint16_t LoadLE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t LoadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// True when [start, start + length) ends at or before `limit`; never forms
// start + length, so it cannot wrap.
constexpr bool SpanFits(uint64_t start, uint64_t length, uint64_t limit) {
  return start <= limit && length <= limit - start;
}

}  // namespace Kel
