// ZipTestFixtures.h: archives for the package tests, made and read back by
// Python's zipfile and struct modules, so that nothing here trusts our own
// writer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/KelMemoryStream.h"
#include "tests/support/TestSupport.h"

namespace Kel::Test {

// Helpers every fixture script may use.
//   content(n, seed)       deterministic bytes
//   py_zip(path, entries)  zipfile archive of [(name, data, ZIP_STORED|ZIP_DEFLATED)]
//   layout(entries)        the package layout packed with struct:
//                          [(name, method, crc, usize, stored, gap_before)]
//   end_pos(b)             position of the end record
//   listing(path)          zipfile's view, one tab-separated line per entry
inline const char* kZipPrelude = R"PY(
import os, struct, sys, zipfile, zlib
LOCAL = struct.Struct('<IHHHHHIIIHH')
CENTRAL = struct.Struct('<IHHHHHHIIIHHHHHII')
END = struct.Struct('<IHHHHIIH')

def content(n, seed):
    return bytes((i * 31 + seed * 7 + (i >> 3)) % 256 for i in range(n))

def py_zip(path, entries, comment=b''):
    with zipfile.ZipFile(path, 'w') as z:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            info.compress_type = method
            z.writestr(info, data)
        z.comment = comment

def layout(entries):
    out = bytearray()
    records = bytearray()
    for name, method, crc, usize, stored, gap in entries:
        out += gap
        off = len(out)
        n = name.encode()
        out += LOCAL.pack(0x04034b50, 0, 0, method, 0, 0, crc, len(stored), usize, len(n), 0) + n + stored
        records += CENTRAL.pack(0x02014b50, 0, 0, 0, method, 0, 0, crc, len(stored), usize, len(n),
                                0, 0, 0, 0, 0, off) + n
    dir_off = len(out)
    out += records + END.pack(0x06054b50, 0, 0, len(entries), len(entries), len(records), dir_off, 0)
    return out

def end_pos(b):
    return bytes(b).rfind(b'PK\x05\x06')

def listing(path):
    raw = open(path, 'rb').read()
    with zipfile.ZipFile(path) as z:
        for i in z.infolist():
            n, x = struct.unpack_from('<HH', raw, i.header_offset + 26)
            start = i.header_offset + 30 + n + x
            print('\t'.join([i.filename, str(i.CRC), str(i.compress_size), str(i.file_size),
                             str(i.compress_type), str(i.header_offset),
                             raw[start:start + i.compress_size].hex()]))
)PY";

inline std::string ZipPython(const std::string& body, const std::vector<std::string>& args = {}) {
  return RunPython(std::string(kZipPrelude) + body, args);
}

// The valid bytes of a stream.
inline std::string Bytes(const KelMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.GetData()), s.GetSize());
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// One entry as Python's zipfile sees it, with the bytes stored for it.
struct ListedEntry {
  std::string name;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t uncompressedSize = 0;
  uint16_t method = 0;
  uint32_t offset = 0;
  std::string stored;
};

// Lines printed by listing().
inline std::vector<ListedEntry> ParseListing(const std::string& text) {
  std::vector<ListedEntry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) f.push_back(field);
    if (f.size() == 6) f.emplace_back();  // empty entry: no hex
    if (f.size() != 7) {
      ADD_FAILURE() << "bad listing line: " << line;
      continue;
    }
    ListedEntry e;
    e.name = f[0];
    e.crc = static_cast<uint32_t>(std::stoul(f[1]));
    e.compressedSize = static_cast<uint32_t>(std::stoul(f[2]));
    e.uncompressedSize = static_cast<uint32_t>(std::stoul(f[3]));
    e.method = static_cast<uint16_t>(std::stoul(f[4]));
    e.offset = static_cast<uint32_t>(std::stoul(f[5]));
    e.stored = FromHex(f[6]);
    entries.push_back(e);
  }
  return entries;
}

inline std::vector<ListedEntry> PythonListing(const std::string& path) {
  return ParseListing(ZipPython("listing(sys.argv[1])\n", {path}));
}

// For each archive: zipfile's listing, after its testzip() found every entry
// sound (a failed test fails the calling test).
inline std::vector<std::vector<ListedEntry>> TestedListings(const std::vector<std::string>& paths) {
  const std::string out = ZipPython(
      "for p in sys.argv[1:]:\n"
      "    bad = zipfile.ZipFile(p).testzip()\n"
      "    print('==', 'ok' if bad is None else 'bad ' + bad)\n"
      "    sys.stdout.flush()\n"
      "    listing(p)\n",
      paths);
  std::vector<std::vector<ListedEntry>> result;
  size_t pos = 0;
  while (pos < out.size()) {
    const size_t next = out.find("\n== ", pos);
    const std::string block = out.substr(pos, next == std::string::npos ? std::string::npos : next + 1 - pos);
    const size_t firstEnd = block.find('\n');
    EXPECT_EQ(block.substr(0, firstEnd), "== ok") << paths.at(result.size());
    result.push_back(ParseListing(firstEnd == std::string::npos ? "" : block.substr(firstEnd + 1)));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  EXPECT_EQ(result.size(), paths.size());
  return result;
}

}  // namespace Kel::Test
