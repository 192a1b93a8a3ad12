// Write sessions on one package by other processes: killed with SIGKILL at
// seeded random moments, or run two at once. What the package holds
// afterwards is judged by Python's zipfile and by unzip against a journal the
// writer kept, never by our own reader alone.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "packages/Zip.h"
#include "tests/packages/ZipTestFixtures.h"
#include "tests/packages/ZipWriteFixtures.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Kel::Zip;
using Kel::Test::Content;
using Kel::Test::Prepare;
using Kel::Test::TempDir;

// argv: package, journal. Prints "OK" or the faults found, then the kind of
// session that was cut short ("defrag", "change" or "none").
const char* kJournalCheck = R"PY(
path, journal = sys.argv[1], sys.argv[2]
ABSENT = None
committed, pending = {}, None

def value(op):
    return content(int(op[2]), int(op[3])) if op[0] == 'put' else ABSENT

for line in open(journal).read().split('\n'):
    f = line.split()
    if not f:
        continue
    if f[0] == 'begin':
        pending = []
    elif f[0] == 'commit' and pending is not None:
        for op in pending:
            if op[0] != 'defrag':
                committed[op[1]] = value(op)
        pending = None
    elif pending is not None and f[0] in ('put', 'rm', 'defrag'):
        pending.append(f)

allowed = {n: [v] for n, v in committed.items()}
for op in pending or []:
    if op[0] != 'defrag':
        allowed.setdefault(op[1], [ABSENT]).append(value(op))
errs = []
seen = set()
if os.path.exists(path):
    with zipfile.ZipFile(path) as z:
        if z.testzip() is not None:
            errs.append('testzip')
        for i in z.infolist():
            n = i.filename
            if n in seen:
                errs.append('twice ' + n)
            seen.add(n)
            try:
                data = z.read(i)
            except (zipfile.BadZipFile, zlib.error):
                errs.append('damaged ' + n)
                continue
            vals = [v for v in allowed.get(n, [ABSENT]) if v is not ABSENT]
            if not vals:
                errs.append('returned ' + n)
            elif data not in vals:
                errs.append('stale ' + n)
for n, vs in allowed.items():
    if ABSENT not in vs and n not in seen:
        errs.append('lost ' + n)
kind = 'none' if pending is None else ('defrag' if ['defrag'] in pending else 'change')
print(' '.join(errs) or 'OK')
print(kind)
)PY";

// Writers killed at seeded random moments during add, replace, remove and
// defragment sessions. After each kill the package is opened with the Repair
// bit as the next user would; each name must then hold what the last
// committed session left or what the killed one wrote, and nothing removed
// by a committed session may come back.
TEST(ZipSessionTest, WriterKilledAtAnyMomentLeavesCommittedOrItsOwnContent) {
  constexpr int kRounds = 24;
  std::mt19937 rng(20261212);
  std::map<std::string, std::pair<int, int>> byKind;  // kind -> rounds, faulty rounds
  int faulty = 0;
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    // Bounded in time as well as in count.
    if (std::chrono::steady_clock::now() - started > std::chrono::minutes(3)) break;
    SCOPED_TRACE(round);
    TempDir dir;
    const std::string path = (dir.Path() / "killed.pak").string();
    const std::string journal = (dir.Path() / "journal.txt").string();
    // Some sessions in, up to 1.5 ms into one: a session takes about a
    // millisecond, so the kill lands anywhere in it or just after. Every
    // third session defragments; every other round aims at one.
    uint32_t killSession = 3 + static_cast<uint32_t>(rng() % 40);
    const uint32_t killAfter = static_cast<uint32_t>(rng() % 1500);
    if (round % 2 == 1) killSession += (5 - killSession % 3) % 3;
    const Kel::Test::ChildResult child =
        Kel::Test::RunScenario({"zip_write_sessions", path, journal, std::to_string(round + 1),
                                std::to_string(killSession), std::to_string(killAfter), "100000"});
    ASSERT_TRUE(child.signaled && child.signal == SIGKILL) << child.out << child.err;
    try {
      Zip repaired(path, Zip::Write | Zip::Repair | Zip::Check);
    } catch (const Kel::Exception& e) {
      ADD_FAILURE() << "repair open: " << e.GetMessage();
    }
    const std::vector<std::string> verdict =
        Kel::Test::Split(Kel::Test::ZipPython(kJournalCheck, {path, journal}), '\n');
    if (verdict.size() != 2) continue;  // the check itself failed, and said so
    EXPECT_EQ(verdict[0], "OK") << "killed during " << verdict[1] << ", " << killAfter
                                << " µs into session " << killSession;
    if (fs::exists(path)) {
      const Kel::Test::ChildResult unzip = Kel::Test::RunProgram({"unzip", "-tqq", path});
      EXPECT_TRUE(unzip.exited && unzip.exitCode == 0) << unzip.out;
    }
    const bool bad = verdict[0] != "OK";
    faulty += bad;
    ++byKind[verdict[1]].first;
    byKind[verdict[1]].second += bad;
  }
  std::cout << "[ killed ] faulty packages: " << faulty << " in all;";
  for (const auto& [kind, counts] : byKind)
    std::cout << " " << kind << " " << counts.second << " of " << counts.first << ";";
  std::cout << "\n";
}

// Two processes store into one package at once, each also replacing and
// removing entries committed before. Both must end up committed, one after
// the other: nothing committed is lost and every entry has its own bytes.
TEST(ZipSessionTest, TwoWritingProcessesTakeTurns) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    const std::string path = (dir.Path() / "shared.pak").string();
    std::map<std::string, std::string> model;
    {
      Zip zip(path, Zip::Write);
      for (int i = 0; i < 20; ++i) {
        const std::string name = "base/" + std::to_string(i);
        model[name] = Content(200 + 13 * static_cast<size_t>(i), 90 + i);
        const auto e = Prepare(model[name], i % 2 ? 8 : 0);
        zip.AddEntry(name, e.desc, e.stored.data(), static_cast<uint32_t>(e.stored.size()));
      }
    }
    const auto tagSeed = [](const std::string& tag) {
      uint32_t seed = 0;
      for (char c : tag) seed = seed * 131 + static_cast<unsigned char>(c);
      return static_cast<int>(seed % 100000);
    };
    const std::string tags[2] = {"a" + std::to_string(round), "b" + std::to_string(round)};
    const std::vector<std::string> changes[2] = {{"base/1", "base/2", "-base/3"},
                                                 {"base/11", "-base/12", "-base/13"}};
    Kel::Test::ChildResult results[2];
    std::thread writers[2];
    for (int w = 0; w < 2; ++w) {
      writers[w] = std::thread([&, w] {
        std::vector<std::string> argv = {
            "zip_concurrent_writer", path, tags[w], "10", "15000", "0"};
        argv.insert(argv.end(), changes[w].begin(), changes[w].end());
        results[w] = Kel::Test::RunScenario(argv);
      });
    }
    for (std::thread& t : writers) t.join();
    for (int w = 0; w < 2; ++w) {
      ASSERT_TRUE(results[w].exited) << results[w].err;
      EXPECT_EQ(results[w].out, "committed\n") << tags[w];
      const int seed = tagSeed(tags[w]);
      for (int i = 0; i < 10; ++i)
        model[tags[w] + "/" + std::to_string(i)] =
            Content(100 + 37 * static_cast<size_t>(i), seed + i);
      for (const std::string& c : changes[w]) {
        if (c[0] == '-') {
          model.erase(c.substr(1));
        } else {
          model[c] = Content(500, seed);
        }
      }
    }
    EXPECT_EQ(Kel::Test::CheckPackage(path, model), "OK");
  }
}

// A writer that cannot have the package within its wait fails with the
// sharing-violation error and changes nothing; readers are never kept out.
TEST(ZipSessionTest, WriterThatCannotWaitLongerFailsClearly) {
  TempDir dir;
  const std::string path = (dir.Path() / "held.pak").string();
  const std::string kept = Content(300, 5);
  {
    Zip zip(path, Zip::Write);
    const auto e = Prepare(kept, 8);
    zip.AddEntry("kept", e.desc, e.stored.data(), static_cast<uint32_t>(e.stored.size()));
  }
  {
    Zip holder(path, Zip::Write);
    const Kel::Test::ChildResult child =
        Kel::Test::RunScenario({"zip_concurrent_writer", path, "late", "3", "0", "200", "-kept"});
    ASSERT_TRUE(child.exited) << child.err;
    EXPECT_EQ(child.out, "file exception 32\n");
    // Reading goes on while the writer holds the package.
    Zip reader(path, 0);
    EXPECT_TRUE(reader.FindEntry("kept").has_value());
  }
  EXPECT_EQ(Kel::Test::CheckPackage(path, {{"kept", kept}}), "OK");
}

// The file as a kill would leave it at chosen points of a session (a copy
// taken while the archive is open), opened with the Repair bit: what
// earlier sessions removed or replaced stays removed or replaced, and each
// name holds one copy.
TEST(ZipSessionTest, CrashAfterCommittedRemovalsDoesNotBringThemBack) {
  TempDir dir;
  const std::string path = (dir.Path() / "history.pak").string();
  const auto put = [](Zip& zip, const std::string& name, const std::string& plain) {
    const auto e = Prepare(plain, 8);
    zip.AddEntry(name, e.desc, e.stored.data(), static_cast<uint32_t>(e.stored.size()));
  };
  std::map<std::string, std::string> model;
  {
    Zip zip(path, Zip::Write);
    for (int i = 0; i < 6; ++i) put(zip, "n" + std::to_string(i), Content(400 + 90 * i, i));
  }
  {
    // Same sizes: the replacements could take their own old places.
    Zip zip(path, Zip::Write);
    zip.RemoveEntry("n1");
    zip.RemoveEntry("n4");
    put(zip, "n0", Content(400, 50));
    put(zip, "n2", Content(580, 52));
  }
  for (int i : {0, 2, 3, 5})
    model["n" + std::to_string(i)] = Content(400 + 90 * i, i == 0 ? 50 : i == 2 ? 52 : i);
  std::vector<std::string> snapshots;
  const auto snapshot = [&] {
    const std::string copy =
        (dir.Path() / ("cut" + std::to_string(snapshots.size()) + ".pak")).string();
    fs::copy_file(path, copy);
    snapshots.push_back(copy);
  };
  {
    Zip zip(path, Zip::Write);
    put(zip, "n3", Content(670, 3));  // the same content again: either copy is right
    snapshot();
    zip.Defragment(nullptr);
    snapshot();
  }
  for (const std::string& s : snapshots) {
    SCOPED_TRACE(s);
    { Zip repaired(s, Zip::Write | Zip::Repair | Zip::Check); }
    EXPECT_EQ(Kel::Test::CheckPackage(s, model), "OK");
  }
}

// A repairing open that finds another process in the middle of a write
// session waits for its commit and then reads the archive as committed,
// instead of rebuilding it under the writer's feet.
TEST(ZipSessionTest, RepairingOpenWaitsForTheWriterInsteadOfRebuilding) {
  TempDir dir;
  const std::string path = (dir.Path() / "busy.pak").string();
  std::map<std::string, std::string> model;
  {
    Zip zip(path, Zip::Write);
    for (int i = 0; i < 5; ++i) {
      const std::string name = "base/" + std::to_string(i);
      model[name] = Content(300, 70 + i);
      const auto e = Prepare(model[name], 0);
      zip.AddEntry(name, e.desc, e.stored.data(), static_cast<uint32_t>(e.stored.size()));
    }
  }
  Kel::Test::ChildResult child;
  std::thread writer([&] {
    child = Kel::Test::RunScenario({"zip_concurrent_writer", path, "w", "4", "150000", "0"});
  });
  // Once the writer has changed the file, its end record is void until the commit.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Zip::ReadEntryCountOnDisk(path).has_value() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  size_t seen = 0;
  {
    Zip reader(path, Zip::Repair | Zip::Check);
    seen = reader.ListEntries().size();
  }
  writer.join();
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.out, "committed\n");
  EXPECT_EQ(seen, 9u);
  for (int i = 0; i < 4; ++i) {
    uint32_t seed = 0;
    for (char c : std::string("w")) seed = seed * 131 + static_cast<unsigned char>(c);
    model["w/" + std::to_string(i)] =
        Content(100 + 37 * static_cast<size_t>(i), static_cast<int>(seed % 100000) + i);
  }
  EXPECT_EQ(Kel::Test::CheckPackage(path, model), "OK");
}

// An archive held for reading that is asked to write while another process
// keeps writing the file reports the sharing violation and goes on reading.
TEST(ZipSessionTest, RaiseToWritingThatCannotWaitLongerKeepsReading) {
  TempDir dir;
  const std::string path = (dir.Path() / "raised.pak").string();
  const std::string kept = Content(250, 9);
  {
    Zip zip(path, Zip::Write);
    const auto e = Prepare(kept, 0);
    zip.AddEntry("kept", e.desc, e.stored.data(), static_cast<uint32_t>(e.stored.size()));
  }
  Zip reader(path, 0);
  Kel::Test::ChildResult child;
  std::thread writer([&] {
    child = Kel::Test::RunScenario({"zip_concurrent_writer", path, "v", "3", "400000", "0"});
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Zip::ReadEntryCountOnDisk(path).has_value() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Zip::SetWriteWaitForTesting(std::chrono::milliseconds(50));
  try {
    reader.AdjustMode(Zip::Write);
    ADD_FAILURE() << "raised while another process writes";
  } catch (const Kel::FileException& e) {
    EXPECT_EQ(e.GetErrorCode(), 32u);
  }
  Zip::SetWriteWaitForTesting(std::chrono::seconds(10));
  EXPECT_EQ(reader.GetMode(), 0u);
  const auto entry = reader.FindEntry("kept");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(Kel::Test::Bytes(*reader.ReadEntry(*entry)), kept);
  writer.join();
  ASSERT_TRUE(child.exited) << child.err;
  EXPECT_EQ(child.out, "committed\n");
}

}  // namespace
