/*
 * Holds a Python program as a C++ string constant, and WritePlanetList runs it through RunPython
 * to write planet-list files. The script encodes a list as a 16-bit little-endian version, a count
 * of planets, then for each planet an id, two length-prefixed strings and a counted run of
 * packages, each an id and two strings. Its Reader turns bad once data runs short or a count has
 * an unknown form, and from then on yields zeros and empty strings. Its "cases" mode writes each
 * fixture as a .xbc file beside a .expect file holding decode's reading, and prints the case names
 * that the C++ tests iterate over.
 */
#include "tests/update/PlanetListTestData.h"

#include "tests/support/TestSupport.h"

namespace Kel::Test {

// Counts take three forms chosen by the top bits of the first little-endian word: 0 gives 15 bits,
// 10 adds one byte for 22 bits, and 110 adds a word for 29 bits; a word starting 111 makes the
// reader bad. For count(0x123456), 0x8000 | 0x1234 = 0x9234 packs as 34 92, then the low byte 56,
// which is what the assertion checks. The module-level asserts run on every invocation, so each
// write or cases run first rechecks the encoder and reader against fixed bytes. decode skips the
// version without checking it, and a planet or package is still appended when reading fails
// partway, with zeros and empty strings for the fields it could not read. The prefix cases cut the
// small list at every length, so each point of failure gets its own expected reading.
const char* const kPlanetListPython = R"PY(
import json, os, struct, sys

def count(n):
    # 2 bytes below 0x8000; else 10 + 22 bits in 3 bytes; else 110 + 29 bits in 4.
    if n < 0x8000:
        return struct.pack('<H', n)
    if n < (1 << 22):
        return struct.pack('<HB', 0x8000 | (n >> 8), n & 0xFF)
    assert n < (1 << 29)
    return struct.pack('<HH', 0xC000 | (n >> 16), n & 0xFFFF)

assert count(5) == bytes.fromhex('0500')
assert count(0x123456) == bytes.fromhex('349256')
assert count(0x400000) == bytes.fromhex('40c00000')

def string(b):
    return count(len(b)) + b

def planet_list(planets, version=1):
    out = struct.pack('<H', version) + count(len(planets))
    for pid, name, disp, packages in planets:
        out += struct.pack('<H', pid) + string(name) + string(disp) + count(len(packages))
        for kid, kname, kdisp in packages:
            out += struct.pack('<H', kid) + string(kname) + string(kdisp)
    return out

class Reader:
    def __init__(self, data):
        self.data, self.pos, self.good = data, 0, True
    def take(self, n):
        if not self.good or len(self.data) - self.pos < n:
            self.good = False
            return None
        self.pos += n
        return self.data[self.pos - n:self.pos]
    def u16(self):
        b = self.take(2)
        return 0 if b is None else int.from_bytes(b, 'little')
    def count(self):
        w = self.u16()
        if not self.good:
            return 0
        if w >> 15 == 0:
            return w
        if w >> 14 == 2:
            b = self.take(1)
            return 0 if b is None else ((w & 0x3FFF) << 8) | b[0]
        if w >> 13 == 6:
            b = self.take(2)
            return 0 if b is None else ((w & 0x1FFF) << 16) | int.from_bytes(b, 'little')
        self.good = False
        return 0
    def string(self):
        n = self.count()
        b = self.take(n) if self.good else None
        return b'' if b is None else b

assert Reader(bytes.fromhex('0500')).count() == 5
assert Reader(bytes.fromhex('349256')).count() == 0x123456
assert Reader(bytes.fromhex('00c00100')).count() == 1
_bad = Reader(bytes.fromhex('00e0')); _bad.count(); assert not _bad.good

def decode(data):
    r = Reader(data)
    r.take(2)
    planets = []
    n = r.count()
    i = 0
    while i < n and r.good:
        pid = r.u16(); name = r.string(); disp = r.string()
        packages = []
        m = r.count()
        j = 0
        while j < m and r.good:
            kid = r.u16(); kname = r.string(); kdisp = r.string()
            packages.append((kid, kname, kdisp))
            j += 1
        planets.append((pid, name, disp, packages))
        i += 1
    return planets

def describe(planets):
    lines = []
    for pid, name, disp, packages in planets:
        lines.append('P %d [%s] [%s]' % (pid, name.hex(), disp.hex()))
        for kid, kname, kdisp in packages:
            lines.append(' K %d [%s] [%s]' % (kid, kname.hex(), kdisp.hex()))
    return ''.join(l + '\n' for l in lines)

def from_json(text):
    return [(p[0], p[1].encode(), p[2].encode(),
             [(k[0], k[1].encode(), k[2].encode()) for k in p[3]]) for p in json.loads(text)]

def cases():
    typical = [
        (3, b'home', 'Heimat \u00e9'.encode(), [(7, b'core', b'Core'), (8, b'*debug', b'Debug'),
                                               (9, b'', b'Unnamed')]),
        (4, b'x' * 300, b'y' * 40000, []),
        (5, b'far', b'Far', [(12, b'ring', b'Ring')]),
    ]
    small = [(1, b'ab', b'AB', [(2, b'c', b'C'), (3, b'*d', b'D')]), (4, b'e', b'E', [])]
    c = {
        'typical': planet_list(typical),
        'no_planets': planet_list([]),
        'version_only': b'\x01\x00',
        'one_byte': b'\x01',
        'empty_file': b'',
        'trailing_bytes': planet_list(small) + b'\xff\xff\xff',
        'many_planets': planet_list([(i & 0xFFFF, b'', b'', []) for i in range(33000)]),
        # Counts written in a longer form than needed read the same.
        'long_form_counts': struct.pack('<H', 1) + bytes.fromhex('00c00200') +
            struct.pack('<H', 1) + string(b'a') + string(b'A') + bytes.fromhex('008001') +
            struct.pack('<H', 2) + string(b'b') + string(b'B') +
            struct.pack('<H', 3) + string(b'c') + string(b'C') + count(0),
        # Counts far beyond the data.
        'huge_planet_count': struct.pack('<H', 1) + count((1 << 29) - 1) +
            struct.pack('<H', 6) + string(b'p') + string(b'P') + count(1) +
            struct.pack('<H', 60) + string(b'k') + string(b'K'),
        'huge_package_count': struct.pack('<H', 1) + count(2) +
            struct.pack('<H', 6) + string(b'p') + string(b'P') + count((1 << 22) - 1) +
            struct.pack('<H', 60) + string(b'k') + string(b'K') +
            struct.pack('<H', 61) + string(b'l') + string(b'L'),
        'huge_string_length': struct.pack('<H', 1) + count(1) + struct.pack('<H', 6) +
            count((1 << 29) - 1) + b'0123456789',
        'huge_display_length': struct.pack('<H', 1) + count(1) + struct.pack('<H', 6) +
            string(b'p') + count(0x3FFFFF) + b'abc',
        'bad_planet_count': struct.pack('<H', 1) + bytes.fromhex('00e0') + planet_list(small)[4:],
        'bad_package_count': struct.pack('<H', 1) + count(2) +
            struct.pack('<H', 6) + string(b'p') + string(b'P') + count(0) +
            struct.pack('<H', 7) + string(b'q') + string(b'Q') + bytes.fromhex('ffff') +
            struct.pack('<H', 8) + string(b'r') + string(b'R'),
        'cut_in_count': struct.pack('<H', 1) + bytes.fromhex('0080'),
    }
    whole = planet_list(small)
    for n in range(len(whole)):
        c['prefix_%d' % n] = whole[:n]
    return c

def main():
    if sys.argv[1] == 'write':
        with open(sys.argv[2], 'wb') as f:
            f.write(planet_list(from_json(sys.argv[3])))
    elif sys.argv[1] == 'cases':
        for name, data in cases().items():
            base = os.path.join(sys.argv[2], name)
            with open(base + '.xbc', 'wb') as f:
                f.write(data)
            with open(base + '.expect', 'w') as f:
                f.write(describe(decode(data)))
            print(name)

main()
)PY";

// Runs the script's write mode, passing the JSON text as a single argument; the bytes come from
// planet_list with its default version 1, and strings are encoded from the JSON text as UTF-8.
void WritePlanetList(const std::string& path, const std::string& json) {
  RunPython(kPlanetListPython, {"write", path, json});
}

}  // namespace Kel::Test
