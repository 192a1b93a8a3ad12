// KelCryptSHA1.cpp: SHA-1 through libcrypto's block functions, which use the
// processor's SHA instructions where there are any.
#include "core/KelCryptSHA1.h"

// The one-shot SHA_CTX functions are marked deprecated in favour of EVP, whose
// context lives on the heap; these keep the state inside the object.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

KelCryptSHA1::KelCryptSHA1() { SHA1_Init(&state_); }

void KelCryptSHA1::Update(const uint8_t* data, uint32_t length) {
  if (length == 0) return;
  SHA1_Update(&state_, data, length);
}

void KelCryptSHA1::Final(uint8_t digest[kDigestSize]) { SHA1_Final(digest, &state_); }

#pragma GCC diagnostic pop
