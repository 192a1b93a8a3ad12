// FuzzSupport.h: what the fuzz targets share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Kel::Fuzz {

// A folder of this process for files a target writes, removed at exit.
const std::string& ScratchDir();

// Writes `size` bytes to `path`, replacing the file; aborts when that fails.
void WriteFile(const std::string& path, const uint8_t* data, size_t size);

// Removes everything below `dir` and leaves it empty.
void EmptyDir(const std::string& dir);

// Ends the process with a message: an oracle of a target failed. libFuzzer
// and the replay both report the input that led here.
[[noreturn]] void Fail(const std::string& what);

}  // namespace Kel::Fuzz
