// PlanetListTestData.h: planet-list files for tests, written by a Python
// encoder made from the file's description (not from our reader).
#pragma once

#include <string>

namespace Kel::Test {

// Python: count(n), string(b), planet_list(planets, version) build the bytes;
// decode(b) reads them by the documented rules; main() runs
//   write <path> <json>  a list from [[id, name, display, [[id, name, display], ...]], ...]
//   cases <dir>          fixture files <case>.xbc with the expected reading in
//                        <case>.expect; prints the case names
extern const char* const kPlanetListPython;

// Writes a planet list file from the JSON description above.
void WritePlanetList(const std::string& path, const std::string& json);

}  // namespace Kel::Test
