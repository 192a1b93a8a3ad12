// DataFormat.cpp: the id tables and the converter.
#include "packages/DataFormat.h"

#include <algorithm>
#include <limits>

#include "core/Exception.h"
#include "core/KelMemoryStream.h"
#include "core/RC4Cipher.h"
#include "core/RawDeflate.h"

namespace Kel {
namespace {

struct Traits {
  int32_t compressed;
  int32_t cipherKind;
};

constexpr Traits kTraits[9] = {{0, 0},  {-1, -1}, {1, 1},  {0, 2}, {0, 1},
                               {-1, -1}, {1, 2},  {-1, -1}, {1, 0}};
// Indexed by compressed + 2 * cipher kind.
constexpr uint16_t kIds[6] = {0, 8, 4, 2, 3, 6};

Traits TraitsOrThrow(uint32_t id) {
  Traits t{};
  if (!GetDataFormatTraits(id, t.compressed, t.cipherKind)) throw Exception("");
  return t;
}

// The package-entry cipher over the whole buffer, from the first keystream
// byte after the drop; applying it twice gives the input back.
void ApplyCipher(KelMemoryStream& stream, uint32_t salt) {
  const uint8_t saltBytes[4] = {static_cast<uint8_t>(salt), static_cast<uint8_t>(salt >> 8),
                                static_cast<uint8_t>(salt >> 16), static_cast<uint8_t>(salt >> 24)};
  RC4Cipher cipher(kPackageEntryKey, sizeof kPackageEntryKey, saltBytes, sizeof saltBytes,
                   kPackageEntryDrop);
  uint8_t* p = stream.GetData();
  uint32_t left = stream.GetSize();
  while (left > 0) {
    const auto chunk = static_cast<int32_t>(
        std::min<uint32_t>(left, static_cast<uint32_t>(std::numeric_limits<int32_t>::max())));
    cipher.Process(p, chunk, p);
    p += chunk;
    left -= static_cast<uint32_t>(chunk);
  }
}

// Deflate output never exceeds this for `size` input bytes (zlib's bound).
uint64_t DeflateBound(uint32_t size) {
  return uint64_t{size} + (size >> 12) + (size >> 14) + (size >> 25) + 13;
}

// Capacity for `bytes` of output written in rounds of 4096 bytes, which ask
// for a whole round of room at a time.
uint32_t RoomFor(uint64_t bytes) {
  return static_cast<uint32_t>(std::min<uint64_t>(bytes + 4096 + 1, 0xFFFFFFFFu));
}

}  // namespace

uint16_t GetDataFormat(int32_t compressed, int32_t cipherKind) {
  if (compressed < 0 || compressed >= 2 || cipherKind < 0 || cipherKind >= 3) throw Exception("");
  return kIds[compressed + 2 * cipherKind];
}

bool GetDataFormatTraits(uint32_t id, int32_t& compressed, int32_t& cipherKind) {
  if (id >= 9) return false;
  compressed = kTraits[id].compressed;
  cipherKind = kTraits[id].cipherKind;
  return compressed >= 0 && cipherKind >= 0;
}

std::shared_ptr<KelMemoryStream> ConvertDataFormat(const uint8_t* data, uint32_t size,
                                                   uint32_t from, uint32_t to, uint32_t salt,
                                                   uint32_t maxInflatedSize) {
  const Traits source = TraitsOrThrow(from);
  const Traits target = TraitsOrThrow(to);
  // Nothing here can add or remove cipher kind 2, and passing such bytes
  // through a compression change would mislabel them.
  if (from != to && (source.cipherKind == 2 || target.cipherKind == 2)) throw Exception("");

  auto result = std::make_shared<KelMemoryStream>(128);
  result->Write(data, size);
  if (!result->IsGood()) throw Exception("");
  if (from != to) {
    if (source.cipherKind == 1) ApplyCipher(*result, salt);
    if (source.compressed == 1 && target.compressed == 0) {
      auto inflated = std::make_shared<KelMemoryStream>(128);
      // A caller that knows the size gets it in one allocation instead of
      // the stream's step-wise growth.
      if (maxInflatedSize < kZipMaxEntrySize) inflated->ReserveCapacity(RoomFor(maxInflatedSize));
      InflateRaw(result->GetData(), result->GetSize(), *inflated, maxInflatedSize);
      result = std::move(inflated);
    } else if (source.compressed == 0 && target.compressed == 1) {
      auto deflated = std::make_shared<KelMemoryStream>(128);
      deflated->ReserveCapacity(RoomFor(DeflateBound(result->GetSize())));
      DeflateRaw(result->GetData(), result->GetSize(), *deflated, 9);
      result = std::move(deflated);
    }
    if (target.cipherKind == 1) ApplyCipher(*result, salt);
  }
  result->Rewind();
  return result;
}

}  // namespace Kel
