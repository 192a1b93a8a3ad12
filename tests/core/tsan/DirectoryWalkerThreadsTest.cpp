// Separate walkers and path lookups on several threads at once.
#include "core/DirectoryWalker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "core/FilesAndPaths.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

TEST(DirectoryWalkerThreadsTest, ParallelWalkersSeeTheSameTree) {
  T::TempDir dir;
  for (int i = 0; i < 6; ++i) {
    // Six folders of twenty upper-cased files sized 0 to 19 bytes give 120 files, each one level
    // below its folder.
    const fs::path folder = dir.Path() / ("Folder_" + std::to_string(i)) / "Inner";
    fs::create_directories(folder);
    for (int j = 0; j < 20; ++j) {
      T::WriteFileBytes(folder / ("File_" + std::to_string(j) + ".PAK"), std::string(static_cast<size_t>(j), 'x'));
    }
  }
  // Taken on the main thread before any worker starts; the lower-case pattern matches the ".PAK"
  // names, and reaching the Inner folders requires CollectFiles(true) to descend.
  const std::vector<std::string> expected = DirectoryWalker(dir.Str(), "*.pak").CollectFiles(true);
  ASSERT_EQ(expected.size(), 120u);
  const uint64_t expectedSize = GetDirectorySize(dir.Str());
  std::vector<std::vector<std::string>> seen(4);
  std::vector<uint64_t> sizes(4);
  std::vector<int> found(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    // Each thread writes only its own slot, read after join, so the vectors need no lock.
    threads.emplace_back([&, t] {
      // Five rounds per thread keep the walks overlapping; each round overwrites the last, so only
      // the final one is checked.
      for (int round = 0; round < 5; ++round) {
        seen[t] = DirectoryWalker(dir.Str(), "*.pak").CollectFiles(true);
        sizes[t] = GetDirectorySize(dir.Str());
        found[t] = 0;
        for (const std::string& path : seen[t]) found[t] += FileExists(path) ? 1 : 0;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < 4; ++t) {
    EXPECT_EQ(seen[t], expected);
    EXPECT_EQ(sizes[t], expectedSize);
    EXPECT_EQ(found[t], 120);  // every lower-cased path finds its file
  }
}

}  // namespace
