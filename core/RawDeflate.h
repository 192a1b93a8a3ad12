// RawDeflate.h: headerless deflate (RFC 1951, no zlib or gzip wrapper) between
// a byte range and a memory stream.
//
// Both write at the stream's cursor and leave it right after the bytes they
// produced; bytes the stream held beyond those stay, and the size covers them.
// Every failure throws Kel::Exception with an empty message; the stream may
// then hold partial output.
#pragma once

#include <cstdint>

class KelMemoryStream;

inline constexpr uint32_t kInflateNoLimit = 0xFFFFFFFF;

// Compresses data (level 0-9, -1 for the default) and returns the bytes produced.
uint32_t DeflateRaw(const uint8_t* data, uint32_t size, KelMemoryStream& out, int32_t level);

// Decompresses data and returns the bytes produced. Output beyond maxOutput
// (the expected size, when the caller knows it) is refused, so a small hostile
// stream cannot expand without bound. A stream that ends early throws.
uint32_t InflateRaw(const uint8_t* data, uint32_t size, KelMemoryStream& out,
                    uint32_t maxOutput = kInflateNoLimit);
