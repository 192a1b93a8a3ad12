// Raw inflate, with and without an output limit; what inflates must deflate
// and inflate back to the same bytes.
#include <cstring>

#include "core/Exception.h"
#include "core/KelMemoryStream.h"
#include "core/RawDeflate.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t limit = data[0] & 1 ? kInflateNoLimit : uint32_t{data[0]} * 64;
  KelMemoryStream out;
  uint32_t produced = 0;
  try {
    produced = InflateRaw(data + 1, static_cast<uint32_t>(size - 1), out, limit);
  } catch (const Kel::Exception&) {
    return 0;
  }
  if (produced != out.GetSize()) Kel::Fuzz::Fail("produced count differs from the stream size");
  // The round trip is costly on large output and says nothing more there.
  if (produced > (1u << 16)) return 0;
  KelMemoryStream packed;
  DeflateRaw(out.GetData(), produced, packed, 9);
  KelMemoryStream back;
  InflateRaw(packed.GetData(), packed.GetSize(), back, produced);
  if (back.GetSize() != produced ||
      (produced != 0 && std::memcmp(back.GetData(), out.GetData(), produced) != 0)) {
    Kel::Fuzz::Fail("deflate and inflate do not give the bytes back");
  }
  return 0;
}
