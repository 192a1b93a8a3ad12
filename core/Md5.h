// Md5.h: the MD5 digest (RFC 1321), used in the package-entry cipher's key schedule.
#pragma once

#include <array>
#include <cstdint>
#include <string>

using Md5Value = std::array<uint8_t, 16>;

// MD5 of the bytes of `bytes`.
Md5Value Md5Digest(const std::string& bytes);
