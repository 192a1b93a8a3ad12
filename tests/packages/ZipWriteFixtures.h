// ZipWriteFixtures.h: content and descriptors for entries written by the
// package tests, and an outside check of a written package by Python's
// zipfile and struct modules and Info-ZIP's unzip.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "core/Crc32.h"
#include "core/KelMemoryStream.h"
#include "packages/DataFormat.h"
#include "packages/FileDesc.h"
#include "tests/packages/ZipTestFixtures.h"
#include "tests/support/TestSupport.h"

namespace Kel::Test {

// The same bytes as content(n, seed) of the Python prelude.
inline std::string Content(size_t n, int seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 31 + static_cast<size_t>(seed) * 7 + (i >> 3)) % 256);
  return out;
}

// An entry ready to be added: its stored bytes and the descriptor saying so.
struct PreparedEntry {
  std::string stored;
  FileDesc desc;
};

// `plain` encoded with data-format id `id` (0 or 8 for what outside tools read).
inline PreparedEntry Prepare(const std::string& plain, uint16_t id) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(plain.data());
  const uint32_t crc = Crc32(bytes, plain.size());
  const auto stored = ConvertDataFormat(bytes, static_cast<uint32_t>(plain.size()), 0, id, crc);
  PreparedEntry e;
  e.stored = Bytes(*stored);
  e.desc.crc32 = crc;
  e.desc.storedCrc32 = Crc32(*stored);
  e.desc.size = static_cast<uint32_t>(plain.size());
  e.desc.storedSize = static_cast<uint32_t>(e.stored.size());
  int32_t compressed = 0;
  int32_t cipher = 0;
  GetDataFormatTraits(id, compressed, cipher);
  e.desc.compressed = static_cast<uint16_t>(compressed);
  e.desc.cipherKind = static_cast<uint16_t>(cipher);
  return e;
}

// Python helpers for descriptor files, added to the zipfile prelude:
//   count(n, form)        compact count in its 2-, 3- or 4-byte form (default: shortest)
//   cstr(b)               compact string
//   record(name, crc, scrc, size, ssize, comp, cipher, ids)
//   xbc(records, version, n, form)  a whole descriptor file (n: the count written)
//   deflate9(b)           raw deflate at level 9, as packages store it
inline const char* kDescPrelude = R"PY(
def count(n, form=None):
    if form is None:
        form = 2 if n < 0x8000 else (3 if n < 0x400000 else 4)
    if form == 2:
        return struct.pack('<H', n)
    if form == 3:
        return struct.pack('<HB', 0x8000 | (n >> 8), n & 0xff)
    return struct.pack('<HH', 0xc000 | (n >> 16), n & 0xffff)

def cstr(b):
    return count(len(b)) + b

def record(name, crc, scrc, size, ssize, comp=0, cipher=0, ids=b''):
    return cstr(name) + struct.pack('<IIIIHH', crc, scrc, size, ssize, comp, cipher) + cstr(ids)

def xbc(records, version=1, n=None, form=None):
    return struct.pack('<H', version) + count(len(records) if n is None else n, form) + b''.join(records)

def deflate9(b):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(b) + c.flush()
)PY";

inline std::string DescPython(const std::string& body, const std::vector<std::string>& args = {}) {
  return ZipPython(std::string(kDescPrelude) + body, args);
}

// Checks the committed package at `path` from outside: unzip -t passes;
// zipfile's testzip finds nothing, the names are exactly those of `expected`
// (each once) and every entry reads back as its plain bytes; local and
// central headers agree (a local extra field counts into its entry's span); no spans overlap; nothing lies between the entry
// data, the directory and the end record, which ends the file. With
// `contiguous` the entries also follow each other from offset 0.
// Returns "OK" or the faults found.
inline std::string CheckPackage(const std::string& path,
                                const std::map<std::string, std::string>& expected,
                                bool contiguous = false) {
  std::string listing;
  for (const auto& [name, plain] : expected) listing += name + "\t" + ToHex(plain) + "\n";
  const std::string verdict = RunPython(std::string(kZipPrelude) + R"PY(
path, contiguous = sys.argv[1], sys.argv[2] == '1'
exp = {}
for line in sys.stdin.read().split('\n'):
    if line:
        n, h = line.split('\t')
        exp[n] = bytes.fromhex(h)
raw = open(path, 'rb').read()
errs = []
with zipfile.ZipFile(path) as z:
    bad = z.testzip()
    if bad is not None:
        errs.append('testzip: ' + bad)
    names = z.namelist()
    if sorted(names) != sorted(exp):
        errs.append('names: %r' % sorted(names))
    for n in names:
        if n in exp and z.read(n) != exp[n]:
            errs.append('bytes: ' + n)
    infos = z.infolist()
e = end_pos(raw)
sig, d0, d1, c0, c1, dsize, doff, clen = END.unpack_from(raw, e)
if e != doff + dsize or e + 22 != len(raw) or c0 != c1 or c0 != len(infos) or clen != 0:
    errs.append('end record')
spans = []
for i in infos:
    l = LOCAL.unpack_from(raw, i.header_offset)
    if (l[0], l[3], l[6], l[7], l[8]) != (0x04034b50, i.compress_type, i.CRC,
                                          i.compress_size, i.file_size):
        errs.append('local header: ' + i.filename)
    spans.append((i.header_offset, i.header_offset + 30 + l[9] + l[10] + i.compress_size))
spans.sort()
for a, b in zip(spans, spans[1:]):
    if a[1] > b[0]:
        errs.append('overlap at %d' % b[0])
if spans and spans[-1][1] > doff:
    errs.append('data past directory')
if contiguous:
    at = 0
    for s in spans:
        if s[0] != at:
            errs.append('not contiguous at %d' % s[0])
        at = s[1]
    if at != doff:
        errs.append('slack before directory')
print('\n'.join(errs) if errs else 'OK')
)PY",
                                        {path, contiguous ? "1" : "0"}, listing);
  const ChildResult unzip = RunProgram({"unzip", "-tqq", path});
  std::string result = verdict.substr(0, verdict.find_last_not_of('\n') + 1);
  if (!unzip.exited || unzip.exitCode != 0) result += "\nunzip -t: " + unzip.out + unzip.err;
  return result;
}

}  // namespace Kel::Test
