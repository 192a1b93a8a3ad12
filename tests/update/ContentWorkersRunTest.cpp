// The planet-data workers run for real through the worker controller, on a
// generated world served on loopback: the whole download chain (required
// data, the selected packages, one compaction), and a repair of a damaged
// package followed by the download that restores what the repair dropped.
// Python's zipfile, zlib and hashlib and unzip -t judge the archives.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/update/ContentWorld.h"
#include "tests/update/tsan/FakeWorker.h"
#include "update/BackgroundStatus.h"
#include "update/ContentDownload.h"
#include "update/DownloadDynamicContentWorker.h"
#include "update/HandledPackageRecord.h"
#include "update/RepairDynamicContentWorker.h"
#include "update/WorkerController.h"

namespace Kel::Test::ContentTesting {
namespace {

using Kel::ICLWorker;

class ContentWorkersRunTest : public ContentWorkersTest {
 protected:

  // Lets the current worker end, then starts the pending one, as the main
  // dialog does on the worker's finished message, until nothing is pending;
  // the names of the workers that ended, in order. The current worker is
  // cleared before its follow-up is queued, so the step waits for the line
  // of the finished callback, which comes after the follow-up.
  std::vector<std::string> RunChain(std::shared_ptr<ICLWorker> first) {
    std::vector<std::string> ended;
    WorkerController::Post(std::move(first));
    for (int step = 0; step < 10; ++step) {
      std::vector<std::string> lines;
      EXPECT_TRUE(WaitUntil(
          [&] {
            for (std::string& line : log_.Take()) lines.push_back(std::move(line));
            return !lines.empty() && !WorkerController::HasCurrentWorker();
          },
          240));
      ended.insert(ended.end(), lines.begin(), lines.end());
      if (!WorkerController::StartPending()) return ended;
    }
    ADD_FAILURE() << "the chain did not end";
    return ended;
  }
};

TEST_F(ContentWorkersRunTest, DownloadChainLeavesEveryWantedFileInPlaceAndCompactsOnce) {
  Watchdog watchdog(300);
  MakeWorld(11);
  StartServers();
  // The saved selection names a package the required data already brings.
  SetRegistryString(Kel::Settings::BGDownloadList, "101");
  CD::Initialize();

  const std::vector<std::string> ended = RunChain(std::make_shared<DownloadDynamicContentWorker>(0, false));
  EXPECT_EQ(ended, (std::vector<std::string>{"finished Downloading planet data", "finished Downloading planet data",
                                             "finished Compacting planet data"}));
  EXPECT_EQ(Verify(), "OK");
  EXPECT_EQ(Kel::HandledPackageRecord::Get(), (std::set<uint16_t>{101}));
  EXPECT_FALSE(BackgroundStatus::IsActive());
  EXPECT_FALSE(CD::IsDownloadThreadRunning());
}

TEST_F(ContentWorkersRunTest, RepairDropsTheDamagedEntryAndTheDownloadThatFollowsRestoresIt) {
  Watchdog watchdog(300);
  MakeWorld(12);
  StartServers();
  CD::Initialize();
  ASSERT_TRUE(RunOnce());
  ASSERT_EQ(Verify(), "OK");

  // Damage the stored bytes of one entry of the base package in place.
  const std::string pak = (ContentFolder() / "shared_base_01.pak").string();
  const std::string damaged = RunPython(R"PY(
import struct, sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path) as z:
    info = max((i for i in z.infolist() if i.compress_type in (0, 8)), key=lambda i: i.compress_size)
raw = bytearray(open(path, 'rb').read())
l = struct.unpack_from('<IHHHHHIIIHH', raw, info.header_offset)
start = info.header_offset + 30 + l[9] + l[10]
for k in range(start + info.compress_size // 3, start + info.compress_size // 3 + 16):
    raw[k] ^= 0xa5
open(path, 'wb').write(raw)
print(info.filename)
)PY",
                                        {pak});
  ASSERT_EQ(RunPython("import sys, zipfile, zlib\n"
                      "try:\n    zipfile.ZipFile(sys.argv[1]).read(sys.argv[2])\n    print('readable')\n"
                      "except (zipfile.BadZipFile, zlib.error):\n    print('damaged')\n",
                      {pak, damaged.substr(0, damaged.size() - 1)}),
            "damaged\n");
  const size_t gets = ContentGets(*s1_).size() + ContentGets(*s2_).size();

  const std::vector<std::string> ended = RunChain(std::make_shared<RepairDynamicContentWorker>(pak));
  ASSERT_GE(ended.size(), 2u);
  EXPECT_EQ(ended[0], "finished Repairing planet data");
  EXPECT_EQ(ended[1], "finished Downloading planet data");
  EXPECT_EQ(Verify(), "OK");
  // Only the dropped entry came again.
  EXPECT_EQ(ContentGets(*s1_).size() + ContentGets(*s2_).size(), gets + 1) << damaged;
}

}  // namespace
}  // namespace Kel::Test::ContentTesting
