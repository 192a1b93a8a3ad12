// CaseResolver.h: finds the file a path means when names differ only in case.
//
// The program keys and compares paths in lower case, as on a case-insensitive
// file system, while names on disk keep their case. Every platform call that
// touches the file system passes its path through ResolvePath first.
#pragma once

#include <string>

namespace Kel::Sys {

// The path to use for `path` on disk. "\" is read as "/". When the path exists
// as given it is returned unchanged (one lstat). Otherwise each component is
// looked up in its resolved parent: the exact name wins, else the first entry,
// in byte order, that equals it ignoring ASCII case. From the first component
// that matches nothing on, the rest is kept as written, so a new file is
// created with the name as given inside the resolved parent. A trailing "/" is
// kept. Never fails; the last error is left alone.
std::string ResolvePath(const std::string& path);

}  // namespace Kel::Sys
