// FileDesc.h: what one package entry must contain, as the descriptor files
// ("file_descs/*.xbc") state it, and the reading of those files' records.
//
// A descriptor file is, in the compact stream encoding: a u16 version (1),
// a count, then count times the entry name followed by the fields below in
// their order.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

class KelMemoryStream;

struct FileDesc {
  uint32_t crc32 = 0;        // content before compression and cipher; also the cipher salt
  uint32_t storedCrc32 = 0;  // the bytes as stored in the package
  uint32_t size = 0;         // content size
  uint32_t storedSize = 0;   // stored bytes
  uint16_t compressed = 0;   // 1 when the stored bytes are deflated
  uint16_t cipherKind = 0;   // 0, 1 or 2
  std::string packageIds;    // comma-separated planet-data package ids needing the entry
};

// Entry name (exact bytes) to its descriptor. Node-based: references to
// elements stay valid while others are added.
using FileDescMap = std::unordered_map<std::string, FileDesc>;

// Reads the fields of one descriptor; a field that runs past the data reads
// as 0 or empty and leaves the stream failed.
void ReadFileDesc(KelMemoryStream& stream, FileDesc& out);

// Reads a count and that many (name, descriptor) records into `out`, which
// is cleared first. A repeated name keeps its first record. Stops at the
// first record that runs past the data, with the stream failed; a count
// larger than the data can hold therefore costs no more than the data.
void ReadFileDescMap(KelMemoryStream& stream, FileDescMap& out);

// The version every descriptor file carries.
inline constexpr uint16_t kFileDescVersion = 1;
