/*
 * Builds a keystream from MD5 of the key followed by the salt: the 256 state bytes are scrambled
 * with the 16 digest bytes, the first dropCount outputs are discarded, and Process then XORs each
 * further output into the data, so every call continues the stream where the last one stopped.
 */
#include "core/RC4Cipher.h"

#include <string>

#include "core/Md5.h"

namespace Kel {

RC4Cipher::RC4Cipher(const void* key, int32_t keyLength, const void* salt, int32_t saltLength,
                     int32_t dropCount) {
  std::string material;
  // A length of zero or less contributes no bytes.
  if (keyLength > 0) material.append(static_cast<const char*>(key), static_cast<size_t>(keyLength));
  if (saltLength > 0) material.append(static_cast<const char*>(salt), static_cast<size_t>(saltLength));
  const auto digest = Md5Digest(material);

  for (int n = 0; n < 256; ++n) s_[n] = static_cast<uint8_t>(n);
  uint8_t j = 0;
  for (int n = 0; n < 256; ++n) {
    j = static_cast<uint8_t>(j + s_[n] + static_cast<uint8_t>(digest[n % 16]));
    Exchange(static_cast<uint8_t>(n), j);
  }
  i_ = 0;
  j_ = 0;
  for (int32_t n = 0; n < dropCount; ++n) NextByte();
}

// Three XORs, not a swap: with a == b the byte becomes 0. The stored format needs it.
void RC4Cipher::Exchange(uint8_t a, uint8_t b) {
  s_[a] ^= s_[b];
  s_[b] ^= s_[a];
  s_[a] ^= s_[b];
}

uint8_t RC4Cipher::NextByte() {
  i_ = static_cast<uint8_t>(i_ + 1);
  j_ = static_cast<uint8_t>(j_ + s_[i_]);
  Exchange(i_, j_);
  // The output index wraps mod 256 through the uint8_t cast.
  return s_[static_cast<uint8_t>(s_[i_] + s_[j_])];
}

void RC4Cipher::Process(uint8_t* out, int32_t length, const uint8_t* in) {
  for (int32_t k = 0; k < length; ++k) out[k] = static_cast<uint8_t>(in[k] ^ NextByte());
}

}  // namespace Kel
