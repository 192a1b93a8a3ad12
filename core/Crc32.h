// Crc32.h: the CRC-32 of archive entries and planet-data files (the zlib and
// PKZIP CRC: reflected polynomial 0xEDB88320, initial value and final XOR
// 0xFFFFFFFF).
#pragma once

#include <cstdint>

class KelMemoryStream;

// CRC-32 of `length` bytes; 0 for none.
uint32_t Crc32(const uint8_t* data, uint64_t length);
// CRC-32 of the stream's valid bytes, wherever its cursor stands.
uint32_t Crc32(const KelMemoryStream& stream);
// Feeds bytes into a running register without pre- or post-inversion:
// Crc32(p, n) == ~state after state = 0xFFFFFFFF; Crc32Update(p, n, state).
void Crc32Update(const uint8_t* data, uint64_t length, uint32_t& state);

// Test-only: true makes the functions above skip the processor-specific path.
void UseCrc32PortablePathForTesting(bool portable);
