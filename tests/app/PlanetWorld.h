// PlanetWorld.h: a planet-data world for the planet page, made with the
// helpers of the content tests' generator (tests/update/content_world.py):
// a planet list with three packages the user may choose (102, 201, 202)
// besides the required ones (9999, 101), descriptors for all of them, and the
// stored bytes of every file below SERVE/dynamic_content. No archive exists
// yet, so every package is wholly missing.
#pragma once

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace Kel::Test {

inline constexpr const char* kPlanetWorldScript = R"PY(
import json, os, random, runpy, struct, sys, zlib
w = runpy.run_path(sys.argv[1])  # the generator's helpers; its command line is not run
root, serve, seed = sys.argv[2], sys.argv[3], int(sys.argv[4])
rnd = random.Random(seed)
cstr, count = w['cstr'], w['count']
pd = os.path.join(root, 'program_data')
os.makedirs(os.path.join(pd, 'file_descs'), exist_ok=True)
planets = [(1, 'p1', 'Planet One', [(101, 'base', 'Base'), (102, 'north', 'North')]),
           (2, 'p2', 'Planet Two', [(201, 'south', 'South'), (202, 'east', 'East')])]
b = struct.pack('<H', 1) + count(len(planets))
for pid, name, disp, pkgs in planets:
    b += struct.pack('<H', pid) + cstr(name) + cstr(disp) + count(len(pkgs))
    for kid, kname, kdisp in pkgs:
        b += struct.pack('<H', kid) + cstr(kname) + cstr(kdisp)
open(os.path.join(pd, 'planet_list.xbc'), 'wb').write(b)
recs, sizes, paths = [], {}, {}
for package, files in ((9999, 3), (101, 3), (102, 4), (201, 5), (202, 6)):
    for i in range(files):
        name = 'territories/t%d/generated/planets/n%d/f%02d.bin' % (package % 7, package, i)
        fid = (0, 8, 4, 2)[i % 4]
        plain = bytes(rnd.getrandbits(8) for _ in range(rnd.randint(2000, 30000)))
        stored = w['encode'](plain, fid)
        comp, ciph = w['FORMATS'][fid]
        recs.append(cstr(name) + struct.pack('<IIIIHH', zlib.crc32(plain), zlib.crc32(stored), len(plain),
                                             len(stored), comp, ciph) + cstr(str(package)))
        path = os.path.join(serve, 'dynamic_content', (name + '_%d' % zlib.crc32(stored)).lower())
        os.makedirs(os.path.dirname(path), exist_ok=True)
        open(path, 'wb').write(stored)
        sizes[package] = sizes.get(package, 0) + len(stored)
        paths.setdefault(package, []).append(w['request_path'](name, zlib.crc32(stored)))
open(os.path.join(pd, 'file_descs', 'content.xbc'), 'wb').write(
    struct.pack('<H', 1) + count(len(recs)) + b''.join(recs))
for package in sorted(sizes):
    print(package, sizes[package], ' '.join(paths[package]))
)PY";

// What the world holds per package: its stored bytes and request paths.
struct PlanetWorldPackage {
  uint64_t storedBytes = 0;
  std::set<std::string> requestPaths;
};

// Writes the world into `root` (program_data) and `serve`.
inline std::map<uint16_t, PlanetWorldPackage> MakePlanetWorld(const std::string& root, const std::string& serve,
                                                              int seed) {
  const std::string out = RunPython(kPlanetWorldScript, {SourceDir() + "/tests/update/content_world.py", root,
                                                         serve, std::to_string(seed)});
  std::map<uint16_t, PlanetWorldPackage> world;
  for (const std::string& line : Split(out, '\n')) {
    std::istringstream in(line);
    int id = 0;
    PlanetWorldPackage package;
    in >> id >> package.storedBytes;
    for (std::string path; in >> path;) package.requestPaths.insert(path);
    world[static_cast<uint16_t>(id)] = package;
  }
  return world;
}

}  // namespace Kel::Test
