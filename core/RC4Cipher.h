// RC4Cipher.h: the stream cipher of enciphered package entries.
//
// RC4-structured, keyed by MD5(key + salt), with leading keystream dropped.
// Every exchange of two state bytes is done with three XORs, so an exchange of
// a byte with itself zeroes it. Stored archives and the content servers depend
// on exactly this keystream: an ordinary swap cannot read them.
#pragma once

#include <cstdint>

namespace Kel {

// Package entries: this key material, the entry's CRC-32 field as a 4-byte
// little-endian salt, and 768 dropped keystream bytes.
inline constexpr uint8_t kPackageEntryKey[16] = {0x7f, 0x3a, 0x91, 0xc2, 0xe8, 0x05, 0x4b, 0xd6,
                                                 0xa1, 0xc0, 0x7e, 0x92, 0x53, 0xf4, 0xb8, 0xd0};
inline constexpr int32_t kPackageEntryDrop = 768;

class RC4Cipher {
 public:
  RC4Cipher(const void* key, int32_t keyLength, const void* salt, int32_t saltLength, int32_t dropCount);

  // out[k] = in[k] XOR the next keystream byte; out may equal in. One object
  // serves one entry from its first byte, in order.
  void Process(uint8_t* out, int32_t length, const uint8_t* in);
  void Decrypt(uint8_t* out, int32_t length, const uint8_t* in) { Process(out, length, in); }

 private:
  void Exchange(uint8_t a, uint8_t b);
  uint8_t NextByte();

  uint8_t s_[256];
  uint8_t i_ = 0;
  uint8_t j_ = 0;
};

}  // namespace Kel
