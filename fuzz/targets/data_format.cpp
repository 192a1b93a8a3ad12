// Entry conversion between data formats: the first bytes choose the ids and
// the salt, the rest is the entry's stored bytes.
#include <cstring>

#include "core/Exception.h"
#include "core/KelMemoryStream.h"
#include "packages/DataFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint32_t from = data[0] % 10;
  const uint32_t to = (data[0] >> 4) % 10;
  uint32_t salt;
  std::memcpy(&salt, data + 1, sizeof salt);
  try {
    Kel::ConvertDataFormat(data + 5, static_cast<uint32_t>(size - 5), from, to, salt, 1u << 20);
  } catch (const Kel::Exception&) {
  }
  return 0;
}
