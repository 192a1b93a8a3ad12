// A package large enough that its check sums the stored bytes on several
// threads: the faults spread through it are found as one at a time would
// find them, and what remains is checked by Python and unzip.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "packages/Zip.h"
#include "packages/ZipManager.h"
#include "tests/packages/ZipTestFixtures.h"
#include "tests/packages/ZipWriteFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Kel::Zip;

// 400 entries of 128 KiB (50 MiB) with descriptors, among them:
//   e007, e150, e399  one stored byte flipped (first, middle, last run)
//   e220              a broken local header signature
//   e300              deflated at level 1 where the descriptor expects level 9
//   e333              no descriptor
//   e020              one stored byte flipped
//   e021              3 MiB, read in pieces: one byte flipped in the last
constexpr const char* kBuild = R"PY(
import random
folder = sys.argv[1]
names, entries, plain = [], [], {}
for i in range(400):
    name = 'e%03d' % i
    data = random.Random(i).randbytes(3 << 20 if i == 21 else 128 << 10)
    plain[name] = data
    method, stored = (8, None) if i == 300 else (0, data)
    if i == 300:
        c = zlib.compressobj(1, zlib.DEFLATED, -15)
        stored = c.compress(data) + c.flush()
    entries.append((name, method, zlib.crc32(data), len(data), stored, b''))
b = bytearray(layout(entries))
def flip(name, delta, value=0x20):
    n = name.encode()
    at = b.find(LOCAL.pack(0x04034b50, 0, 0, 0, 0, 0, zlib.crc32(plain[name]),
                           len(plain[name]), len(plain[name]), len(n), 0) + n)
    assert at >= 0
    b[at + delta] ^= value
for name in ('e007', 'e150', 'e399', 'e020'):
    flip(name, 30 + 4 + 1000)
flip('e021', 30 + 4 + (3 << 20) - 5)
flip('e220', 1)
open(os.path.join(folder, 'big.pak'), 'wb').write(b)
recs = []
for name, data in plain.items():
    if name == 'e333':
        continue
    stored = deflate9(data) if name == 'e300' else data
    recs.append(record(name.encode(), zlib.crc32(data), zlib.crc32(stored), len(data), len(stored),
                       1 if name == 'e300' else 0))
open(os.path.join(folder, 'file_descs', 'big.xbc'), 'wb').write(xbc(recs))
)PY";

// What Python and unzip find in the checked package: every entry but the
// faulty ones, each reading back as the bytes it was made from.
constexpr const char* kCheck = R"PY(
import random
gone = {'e007', 'e150', 'e399', 'e020', 'e021', 'e220', 'e333'}
with zipfile.ZipFile(sys.argv[1]) as z:
    names = sorted(z.namelist())
    ok = names == sorted('e%03d' % i for i in range(400) if 'e%03d' % i not in gone)
    ok = ok and z.testzip() is None
    ok = ok and z.read('e300') == random.Random(300).randbytes(128 << 10)
print('OK' if ok else 'wrong: %d names' % len(names))
)PY";

TEST(ZipVerifyThreadsTest, LargePackageIsJudgedEntryByEntry) {
  Kel::Test::TempDir dir;
  fs::create_directories(dir.Path() / "file_descs");
  Kel::ZipManager::ResetFileDescsForTesting();
  Kel::Test::DescPython(kBuild, {dir.Path().string()});
  ASSERT_TRUE(Kel::ZipManager::SetDirectory(dir.Path().string() + "/"));
  const std::string path = (dir.Path() / "big.pak").string();
  {
    Zip zip(path, Zip::Write | Zip::Check);
    // Without the repair flag the first fault in file order ends the check.
    try {
      zip.Verify(Zip::VerifyDescs | Zip::VerifyLocalHeaders);
      ADD_FAILURE() << "no exception";
    } catch (const Zip::CorruptException& e) {
      EXPECT_EQ(Kel::ZipDefectName(e.GetDefect().kind), Kel::ZipDefectName(Kel::ZipDefect::ChecksumMismatch));
      EXPECT_EQ(e.GetDefect().entry, 7u);
    }
    EXPECT_FALSE(zip.IsModified());
    zip.Verify(Zip::VerifyRepair | Zip::VerifyDescs | Zip::VerifyLocalHeaders);
    zip.Save();
    // Everything left is sound now: a second check changes nothing.
    zip.Verify(Zip::VerifyRepair | Zip::VerifyDescs | Zip::VerifyLocalHeaders);
    EXPECT_FALSE(zip.IsModified());
  }
  EXPECT_EQ(Kel::Test::ZipPython(kCheck, {path}), "OK\n");
  const Kel::Test::ChildResult unzip = Kel::Test::RunProgram({"unzip", "-tqq", path});
  EXPECT_TRUE(unzip.exited && unzip.exitCode == 0) << unzip.out << unzip.err;
  Kel::ZipManager::ResetFileDescsForTesting();
}

}  // namespace
