// The archive manager under several threads: lookups by different spellings
// through per-thread caches, raises to writing, descriptor reloads during
// lookups, and archives closed on one thread while another opens them again.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Crc32.h"
#include "core/KelMemoryStream.h"
#include "packages/ZipDefragmenter.h"
#include "packages/ZipManager.h"
#include "tests/packages/ZipTestFixtures.h"
#include "tests/packages/ZipWriteFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace ZM = Kel::ZipManager;
using Kel::Zip;

std::string Spelling(const std::string& path, int variant) {
  std::string s = path;
  if (variant % 3 == 1) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  } else if (variant % 3 == 2) {
    for (char& ch : s)
      if (ch == '/') ch = '\\';
  }
  return s;
}

// Every entry of `zip` reads back with its CRC-32 (all entries are stored).
bool ReadsBack(Zip& zip) {
  for (const Zip::Entry& e : zip.ListEntries()) {
    const auto bytes = zip.ReadEntry(e);
    if (Crc32(*bytes) != e.crc32) return false;
  }
  return true;
}

TEST(ZipManagerConcurrencyTest, ThreadsShareArchivesThroughTheirCaches) {
  Kel::Test::TempDir dir;
  fs::create_directories(dir.Path() / "file_descs");
  std::vector<std::string> paths;
  for (int p = 0; p < 3; ++p) paths.push_back((dir.Path() / ("pack" + std::to_string(p) + ".pak")).string());
  Kel::Test::DescPython(
      "for k, p in enumerate(sys.argv[2:]):\n"
      "    py_zip(p, [('p%d/e%02d' % (k, i), content(200 + 31 * i, i), zipfile.ZIP_STORED)\n"
      "               for i in range(12)])\n"
      "open(os.path.join(sys.argv[1], 'file_descs', 'd.xbc'), 'wb').write(\n"
      "    xbc([record(b'p0/e%02d' % i, i, i, 0, 0) for i in range(12)]))\n",
      {dir.Str(), paths[0], paths[1], paths[2]});
  ZM::ResetFileDescsForTesting();
  ASSERT_TRUE(ZM::SetDirectory(dir.Str() + "/"));

  std::atomic<int> failures{0};
  std::atomic<bool> stop{false};
  std::thread reloader([&] {
    // Reloading the same files adds nothing, but takes the map's lock for writing.
    for (int i = 0; i < 20 && !stop; ++i)
      if (!ZM::SetDirectory(dir.Str() + "/")) ++failures;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int round = 0; round < 10; ++round) {
          ZM::ZipCacheScope scope;
          for (size_t p = 0; p < paths.size(); ++p) {
            const bool write = t == 0 && round % 3 == 0;
            const auto zip = ZM::GetZip(Spelling(paths[p], t + round), write ? uint32_t{Zip::Write} : 0u);
            if (ZM::GetZip(Spelling(paths[p], t + round + 1), 0) != zip) ++failures;
            if (write && (zip->GetMode() & Zip::Write) == 0) ++failures;
            if (zip->ListEntries().size() != 12 || !ReadsBack(*zip)) ++failures;
          }
          for (int i = 0; i < 12; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "p0/e%02d", i);
            const FileDesc* desc = ZM::FindFileDesc(name);
            if (desc == nullptr || desc->crc32 != static_cast<uint32_t>(i)) ++failures;
          }
        }
      } catch (...) {
        ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  stop = true;
  reloader.join();
  EXPECT_EQ(failures.load(), 0);
  for (const std::string& p : paths) EXPECT_EQ(ZM::FindOpenZip(p), nullptr);
  ZM::ResetFileDescsForTesting();
}

// Writers each take the archive, add an entry and let go, so the archive is
// committed and closed over and over while readers and other writers ask
// for it again. Nobody may ever open the file while a commit is writing it.
TEST(ZipManagerConcurrencyTest, ArchiveClosingOnOneThreadIsNotReopenedHalfWritten) {
  Kel::Test::TempDir dir;
  const std::string path = (dir.Path() / "busy.pak").string();
  Kel::Test::ZipPython("py_zip(sys.argv[1], [('seed', content(500, 1), zipfile.ZIP_STORED)])\n", {path});
  std::map<std::string, std::string> model = {{"seed", Kel::Test::Content(500, 1)}};
  constexpr int kWriters = 4;
  constexpr int kRounds = 12;
  for (int t = 0; t < kWriters; ++t)
    for (int r = 0; r < kRounds; ++r)
      model["w" + std::to_string(t) + "/" + std::to_string(r)] = Kel::Test::Content(100 + 7 * r, t);

  std::atomic<int> failures{0};
  std::atomic<int> writersLeft{kWriters};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int r = 0; r < kRounds; ++r) {
          const std::string name = "w" + std::to_string(t) + "/" + std::to_string(r);
          const Kel::Test::PreparedEntry e = Kel::Test::Prepare(Kel::Test::Content(100 + 7 * r, t), 0);
          const auto zip = ZM::GetZip(Spelling(path, r), Zip::Write | Zip::Check);
          zip->AddEntry(name, e.desc, e.stored.data(), static_cast<uint32_t>(e.stored.size()));
        }
      } catch (...) {
        ++failures;
      }
      --writersLeft;
    });
  }
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      try {
        while (writersLeft.load() > 0) {
          const auto zip = ZM::GetZip(path, 0);
          if (!ReadsBack(*zip)) ++failures;
        }
      } catch (...) {
        ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ZM::FindOpenZip(path), nullptr);
  EXPECT_EQ(Kel::Test::CheckPackage(path, model), "OK");
}

// Stops a defragmentation at its first poll until released, so that the
// archive's lock stays held meanwhile.
class BlockingJob : public Kel::ZipJobControl {
 public:
  bool IsAborted() override {
    entered_.set_value();
    release_.get_future().wait();
    return true;
  }
  void AddProgress(uint64_t) override {}
  void WaitEntered() { entered_.get_future().wait(); }
  void Release() { release_.set_value(); }

 private:
  std::promise<void> entered_;
  std::promise<void> release_;
};

// A long operation holds the archive's lock: the manager still hands out
// that archive (already writable) and every other one without waiting, so
// one slow package never stalls the lookups of all the others.
TEST(ZipManagerConcurrencyTest, LongOperationOnAnArchiveDoesNotStallTheManager) {
  Kel::Test::TempDir dir;
  const std::string busy = (dir.Path() / "busy.pak").string();
  const std::string other = (dir.Path() / "other.pak").string();
  Kel::Test::ZipPython(
      "for p in sys.argv[1:]:\n"
      "    py_zip(p, [('a', content(300, 1), zipfile.ZIP_STORED)])\n",
      {busy, other});
  const auto zip = ZM::GetZip(busy, Zip::Write);
  BlockingJob job;
  std::thread worker([&] { zip->Defragment(&job); });
  job.WaitEntered();
  auto lookups = std::async(std::launch::async, [&] {
    const bool same = ZM::GetZip(busy, 0) == zip && ZM::GetZip(busy, Zip::Write) == zip;
    return same && ZM::GetZip(other, 0)->ListEntries().size() == 1;
  });
  const bool done = lookups.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  job.Release();
  worker.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(lookups.get());
}

// Copying entries out of an archive that other threads are reading: the
// source is read under its own lock only, and every reader still gets its
// bytes.
TEST(ZipManagerConcurrencyTest, CopiesFromAnArchiveOthersAreReading) {
  Kel::Test::TempDir dir;
  const std::string source = (dir.Path() / "source.pak").string();
  const std::string target = (dir.Path() / "target.pak").string();
  Kel::Test::ZipPython(
      "py_zip(sys.argv[1], [('s%02d' % i, content(400 + 13 * i, i), zipfile.ZIP_STORED)\n"
      "                     for i in range(16)])\n",
      {source});
  const auto from = ZM::GetZip(source, 0);
  std::atomic<int> failures{0};
  std::atomic<bool> copying{true};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      do {
        if (!ReadsBack(*from)) ++failures;
      } while (copying.load());
    });
  }
  std::map<std::string, std::string> model;
  {
    const auto to = ZM::GetZip(target, Zip::Write);
    for (const Zip::Entry& e : from->ListEntries()) {
      to->CopyEntry(*from, e, "copy/" + e.name);
      model["copy/" + e.name] = Kel::Test::Bytes(*from->ReadEntry(e));
    }
  }
  copying = false;
  for (auto& th : readers) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Kel::Test::CheckPackage(target, model), "OK");
}

// The gate the manager hands each file: a second archive of the file opens
// only once the first has committed and closed, on whichever thread.
TEST(ZipManagerConcurrencyTest, SecondArchiveOfAFileWaitsForTheFirstToClose) {
  Kel::Test::TempDir dir;
  const std::string path = (dir.Path() / "gate.pak").string();
  const auto gate = std::make_shared<Zip::OpenGate>(1);
  auto first = std::make_unique<Zip>(path, Zip::Write, gate);
  const Kel::Test::PreparedEntry e = Kel::Test::Prepare("payload", 0);
  first->AddEntry("entry", e.desc, e.stored.data(), static_cast<uint32_t>(e.stored.size()));
  std::atomic<bool> opened{false};
  size_t seen = 0;
  std::thread second([&] {
    Zip zip(path, 0, gate);
    opened = true;
    seen = zip.ListEntries().size();
  });
  // Not a timing assertion: with the gate held the second open can never
  // have happened, however long this waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(opened.load());
  first.reset();
  second.join();
  EXPECT_TRUE(opened.load());
  EXPECT_EQ(seen, 1u);
}

}  // namespace
