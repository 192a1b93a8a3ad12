// One archive shared by several threads: lookups, listings and reads of
// every entry at once give each thread the stored bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Crc32.h"
#include "core/KelMemoryStream.h"
#include "packages/DataFormat.h"
#include "packages/Zip.h"
#include "tests/packages/ZipTestFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

// Builds a 24-entry archive in which odd entries are deflated and even ones stored, so the threads
// decode both kinds of entry at once.
TEST(ZipConcurrentReadTest, SharedArchiveServesEveryThread) {
  Kel::Test::TempDir dir;
  const std::string path = (dir.Path() / "shared.pak").string();
  Kel::Test::ZipPython(
      "py_zip(sys.argv[1], [('e%02d' % i, content(500 + 97 * i, i),\n"
      "                      zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)\n"
      "                     for i in range(24)])\n",
      {path});
  // The whole check runs once with mode 0 and once with mode 7, each time on a fresh archive over
  // the same file.
  for (uint32_t mode : {0u, 7u}) {
    SCOPED_TRACE(mode);
    auto zip = std::make_shared<Kel::Zip>(path, mode);
    const std::vector<Kel::Zip::Entry> entries = zip->ListEntries();
    ASSERT_EQ(entries.size(), 24u);
    std::atomic<int> good{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 8; ++round) {
          for (size_t k = 0; k < entries.size(); ++k) {
            // Thread t starts at entry 5t and wraps at 24: thread 2 begins at entry 10, thread 5
            // at entry 25 % 24 = 1. This keeps the threads on different entries at the same
            // moment.
            const auto& want = entries[(k + static_cast<size_t>(t) * 5) % entries.size()];
            const auto found = zip->FindEntry(want.name);
            // A listing taken between other threads' reads must still count all 24 entries; a
            // missed lookup or short listing counts as bad and skips the read.
            if (!found || zip->ListEntries().size() != entries.size()) {
              ++bad;
              continue;
            }
            auto stored = zip->ReadEntry(*found);
            // Turns the stored bytes into plain bytes using the entry's method; the result must
            // match the recorded CRC-32 and uncompressed size.
            auto plain = Kel::ConvertDataFormat(stored->GetData(), stored->GetSize(),
                                                found->method, 0, found->crc32);
            const bool ok = Crc32(plain->GetData(), plain->GetSize()) == found->crc32 &&
                            plain->GetSize() == found->uncompressedSize;
            ++(ok ? good : bad);
          }
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    // 6 threads × 8 rounds × 24 entries = 1152 good reads, so every single read has to succeed.
    EXPECT_EQ(good.load(), 6 * 8 * 24);
  }
}

}  // namespace
