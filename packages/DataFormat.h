// DataFormat.h: data-format ids, the encoding of a package entry's stored
// bytes (the method field of its headers), and conversion between them.
//
//   id  compressed  cipher kind
//    0      0           0        stored
//    2      1           1        deflated, then ciphered
//    3      0           2        stored, cipher kind 2
//    4      0           1        stored, then ciphered
//    6      1           2        deflated, cipher kind 2
//    8      1           0        deflated (the common deflate method)
// Ids 1, 5, 7 and 9 upwards are invalid.
//
// Cipher kind 1 is the package-entry cipher (core/RC4Cipher.h), salted with
// the entry's CRC-32 field; the cipher covers the compressed bytes. Cipher
// kind 2 is stored and checked but never produced or removed.
#pragma once

#include <cstdint>
#include <memory>

#include "packages/ZipRecords.h"

class KelMemoryStream;

namespace Kel {

// The id for a pair; 0 <= compressed < 2 and 0 <= cipherKind < 3, anything
// else throws Kel::Exception with an empty message.
uint16_t GetDataFormat(int32_t compressed, int32_t cipherKind);

// For id < 9 writes the pair (-1, -1 for an invalid id) and returns true when
// the id is valid; for id >= 9 returns false and writes nothing.
bool GetDataFormatTraits(uint32_t id, int32_t& compressed, int32_t& cipherKind);

// A new stream (cursor at 0) holding `data` re-encoded from id `from` to id
// `to`; `salt` is the entry's CRC-32. Equal ids copy. The cipher comes off
// first and goes on last, and the bytes are inflated or deflated (level 9)
// only when the compression changes, so deflated bytes made elsewhere are
// kept as they are. Invalid ids, and a change of id where either side has
// cipher kind 2, throw Kel::Exception with an empty message, as do inflate
// failures and inflated output beyond `maxInflatedSize` (the entry's expected
// size when the caller knows it). The input is never changed.
std::shared_ptr<KelMemoryStream> ConvertDataFormat(const uint8_t* data, uint32_t size,
                                                   uint32_t from, uint32_t to, uint32_t salt,
                                                   uint32_t maxInflatedSize = kZipMaxEntrySize);

}  // namespace Kel
