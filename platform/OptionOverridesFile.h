// OptionOverridesFile.h: the "<program base name>.cfg" file of option overrides.
//
// One override per line, "key=value" (or a bare key). One trailing CR is
// dropped, then blanks at both ends; empty lines and lines starting with "#"
// are skipped. The lines that remain, in file order, are the override list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kel::Sys {

// An overrides file is a few lines; anything larger is not one.
inline constexpr uint64_t kMaxOptionOverridesFileSize = 64u << 10;

// False (last error set, `out` empty) when the file cannot be read: a missing
// file gives error 2; one that is not a regular file, or is larger than
// kMaxOptionOverridesFileSize, counts as unreadable (never waited on).
bool ReadOptionOverridesFile(const std::string& path, std::vector<std::string>& out);

// The list from the text of such a file.
std::vector<std::string> ParseOptionOverrides(const std::string& text);

}  // namespace Kel::Sys
