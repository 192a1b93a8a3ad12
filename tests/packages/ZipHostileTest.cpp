// Archives with random damage: opening and reading them never goes past a
// buffer or the file (the sanitizers watch), fails only with the archive
// exceptions, and after an open with the Repair bit the directory on disk is
// consistent.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "core/Exception.h"
#include "core/KelMemoryStream.h"
#include "packages/Zip.h"
#include "tests/packages/ZipTestFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Kel::Zip;

// Opens and reads every entry; false when something other than a
// Kel::Exception came out.
bool OpenAndReadAll(const std::string& path, uint32_t mode, size_t* entryCount = nullptr) {
  try {
    Zip zip(path, mode);
    const auto entries = zip.ListEntries();
    if (entryCount != nullptr) *entryCount = entries.size();
    for (const auto& e : entries) {
      try {
        zip.ReadEntry(e);
      } catch (const Zip::CorruptException&) {
      }
    }
  } catch (const Kel::Exception&) {
  } catch (...) {
    return false;
  }
  return true;
}

TEST(ZipHostileTest, RandomDamageIsContainedAndRepairsLeaveOpenableFiles) {
  Kel::Test::TempDir dir;
  const std::string good = (dir.Path() / "good.zip").string();
  Kel::Test::ZipPython(
      "py_zip(sys.argv[1], [('n%d' % i, content(20 + 13 * i, i),\n"
      "                      zipfile.ZIP_DEFLATED if i % 3 == 0 else zipfile.ZIP_STORED)\n"
      "                     for i in range(8)])\n",
      {good});
  const std::string base = Kel::Test::ReadFileBytes(good);
  ASSERT_GT(base.size(), 200u);

  std::mt19937 rng(20240611);
  const std::string path = (dir.Path() / "damaged.pak").string();
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::string bytes = base;
    switch (rng() % 4) {
      case 0:  // a few bytes anywhere
        for (uint32_t k = 0, n = 1 + rng() % 4; k < n; ++k)
          bytes[rng() % bytes.size()] = static_cast<char>(rng());
        break;
      case 1:  // a 32-bit field set to something large
        for (int k = 0; k < 4; ++k)
          bytes[(rng() % (bytes.size() - 4)) + static_cast<size_t>(k)] = static_cast<char>(0xF0 | rng());
        break;
      case 2:  // cut short
        bytes.resize(rng() % bytes.size());
        break;
      default:  // bytes in the directory, where most fields are
        for (uint32_t k = 0, n = 1 + rng() % 3; k < n; ++k)
          bytes[bytes.size() - 1 - rng() % std::min<size_t>(bytes.size(), 300)] = static_cast<char>(rng());
        break;
    }
    for (uint32_t mode : {0u, 2u, 4u}) {
      Kel::Test::WriteFileBytes(path, bytes);
      EXPECT_TRUE(OpenAndReadAll(path, mode)) << "mode " << mode;
      // Without the Repair bit the file is left as it was.
      EXPECT_EQ(Kel::Test::ReadFileBytes(path), bytes);
    }
    Kel::Test::WriteFileBytes(path, bytes);
    EXPECT_TRUE(OpenAndReadAll(path, 7));
    if (fs::exists(path)) {
      // Whatever the open with repair left on disk has a consistent
      // directory now (damaged entry data is for the entry check to find).
      try {
        Zip zip(path, 4);
      } catch (const Zip::CorruptException& e) {
        ADD_FAILURE() << "repaired archive does not open cleanly: " << Kel::ZipDefectName(e.GetDefect().kind);
      }
    }
  }
}

}  // namespace
