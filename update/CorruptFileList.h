// CorruptFileList.h: "corrupt_files.lst" in the public-users-data folder,
// through which entries known to be damaged are handed to the next index
// rebuild: entry names separated by LF. This system reads and empties it.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace CorruptFileList {

// The file's path.
std::string GetPath();

// The names in the file (one trailing CR of a line is dropped; empty names
// and repeats collapse), and the file is emptied. A missing file, or one held
// by another program, gives an empty set and is left as it is, as does one
// that is not a regular file (told on the error output). Of a file larger
// than kMaxSize only the whole lines within its first kMaxSize bytes count
// (told too).
std::set<std::string> Read();
inline constexpr uint64_t kMaxSize = 16u << 20;

}  // namespace CorruptFileList
