// KelCryptSHA1.h: the SHA-1 digest of client files and downloads.
//
// One object computes one digest: Update any number of times, then Final once.
// Final does not reset the object; a new digest needs a new object.
#pragma once

#include <openssl/sha.h>

#include <cstdint>

class KelCryptSHA1 {
 public:
  static constexpr uint32_t kDigestSize = 20;

  KelCryptSHA1();
  KelCryptSHA1(const KelCryptSHA1&) = delete;
  KelCryptSHA1& operator=(const KelCryptSHA1&) = delete;

  void Update(const uint8_t* data, uint32_t length);
  void Final(uint8_t digest[kDigestSize]);

 private:
  // Chaining words, bit count and the partial block; whole blocks are hashed
  // straight from the caller's memory.
  SHA_CTX state_;
};
