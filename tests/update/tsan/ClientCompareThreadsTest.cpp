// The comparison of the installed files with the list, whose hashing runs on
// several threads, against the user's abort from another thread: at any
// moment it ends with nothing or with the whole, ordered answer, and an abort
// reaches a file being hashed instead of waiting for its end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/KelCryptSHA1.h"
#include "net/DownloadProgress.h"
#include "tests/support/TestSupport.h"
#include "update/ClientUpdate.h"
#include "update/UpdateManager.h"

namespace {

namespace UM = Kel::UpdateManager;
namespace fs = std::filesystem;
using Kel::Test::TempDir;

// Gives the expected SHA-1 of the given bytes for a list entry. The size is cast to 32 bits, and
// the largest input here is 400000 bytes.
Sha1Digest Digest(const std::string& bytes) {
  KelCryptSHA1 sha;
  sha.Update(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  Sha1Digest digest{};
  sha.Final(digest.data());
  return digest;
}

// Sets the abort flag while holding the update manager's named lock.
void Abort(UM::UpdateRun& run) {
  NamedLockGuard guard(UM::GetLock());
  run.aborted = true;
}

// Builds a fresh run each time because Abort never clears the flag. Reusing a run would start the
// next comparison already aborted.
std::unique_ptr<UM::UpdateRun> NewRun(const TempDir& client) {
  auto run = std::make_unique<UM::UpdateRun>();
  run->progress = std::make_shared<Kel::DownloadProgress>();
  run->clientFolder = client.Str();
  return run;
}

TEST(ClientCompareThreadsTest, AnAbortAtAnyMomentGivesNothingOrTheWholeAnswer) {
  TempDir client;
  FileList list;
  std::vector<std::string> expected;
  // Every tenth file is 400000 bytes to lengthen hashing. Files with i%4==1 are changed and those
  // with i%9==2 are missing. For example, i=1 is changed, i=2 is missing, and i=10 is unchanged.
  // i=29 is both, so it is left unwritten and listed once.
  for (int i = 0; i < 120; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    const std::string bytes = Kel::Test::RandomBytes(i % 10 == 0 ? 400000 : 3000 + i, 40 + i);
    const bool changed = i % 4 == 1;
    const bool missing = i % 9 == 2;
    // A changed file drops its first byte and appends "x", so its length still matches the list
    // and only the hash can reveal the change.
    if (!missing) Kel::Test::WriteFileBytes(client.Path() / name, changed ? bytes.substr(1) + "x" : bytes);
    list.entries.emplace_back(name, bytes.size(), 1, Digest(bytes), Sha1Digest{});
    if (changed || missing) expected.push_back(name);
  }
  // Six attempts, with aborts after 0, 2, 4, 6, 8 and 10 ms.
  for (int delay = 0; delay < 12; delay += 2) {
    SCOPED_TRACE(delay);
    auto run = NewRun(client);
    auto compared = std::async(std::launch::async, [&] { return UM::CompareFileList(list, *run); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    Abort(*run);
    const FileList changes = compared.get();
    std::vector<std::string> got;
    for (const FileEntry& e : changes.entries) got.push_back(e.GetPath());
    // An empty answer means the abort won. Any other answer must be the whole expected list in
    // list order.
    if (!got.empty()) {
      EXPECT_EQ(got, expected);
    }
  }
  // Without an abort, the comparison must return the full answer.
  const auto run = NewRun(client);
  std::vector<std::string> got;
  for (const FileEntry& e : UM::CompareFileList(list, *run).entries) got.push_back(e.GetPath());
  EXPECT_EQ(got, expected);
}

TEST(ClientCompareThreadsTest, AnAbortReachesAFileBeingHashed) {
  TempDir client;
  // Sparse: hashing it whole would take far longer than the wait below.
  constexpr uint64_t kHuge = uint64_t{64} << 30;
  {
    Kel::Test::WriteFileBytes(client.Path() / "huge.pak", "");
    fs::resize_file(client.Path() / "huge.pak", kHuge);
  }
  Kel::Test::WriteFileBytes(client.Path() / "small.txt", "small");
  FileList list;
  list.entries.emplace_back("small.txt", 5, 1, Digest("small"), Sha1Digest{});
  list.entries.emplace_back("huge.pak", kHuge, 1, Sha1Digest{}, Sha1Digest{});
  list.entries.emplace_back("after.txt", 5, 1, Digest("after"), Sha1Digest{});
  auto run = NewRun(client);
  auto compared = std::async(std::launch::async, [&] { return UM::CompareFileList(list, *run); });
  // The 100 ms wait gives the comparison time to start hashing before the abort.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Abort(*run);
  // Completing within 10 seconds shows the abort stopped the hashing partway through the huge
  // file.
  const bool ended = compared.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the abort waited for the whole file";
  // An aborted comparison returns no entries, even though after.txt is missing from the folder.
  EXPECT_TRUE(compared.get().entries.empty());
}

}  // namespace
