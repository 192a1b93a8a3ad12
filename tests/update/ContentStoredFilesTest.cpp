// Planet data survives bad stored files: a descriptor set that did not load
// whole removes nothing (index, compaction, repair, package check) and fails the run with
// the file named, and no descriptor at all takes nothing for foreign; a package that cannot be read, or a FIFO named like one,
// is a failure told to the player, never a hang or an abort. Python's
// hashlib judges that the archives stayed as they were.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "tests/update/ContentWorld.h"
#include "update/ContentDownload.h"
#include "update/DownloadDynamicContentWorker.h"
#include "update/ValidatePaksWorker.h"
#include "update/WorkerController.h"

namespace Kel::Test::ContentTesting {
namespace {

using Kel::ICLWorker;

// One bad form of a stored file, made by Python from the file's path P (its
// folder F).
struct BadForm {
  const char* name;
  const char* python;
  const char* named;  // the end of the path the failure names
  uint32_t error;     // the system error it gives; 0: no failure, no descriptor at all
};

constexpr const char* kFormPrelude =
    "import os, random, shutil, sys\n"
    "P = sys.argv[1]\n"
    "F = os.path.dirname(P)\n";

void MakeBadForm(const BadForm& form, const fs::path& path) {
  RunPython(std::string(kFormPrelude) + form.python + "\n", {path.string()});
}

// Puts the file back as it was: whatever took its place goes.
void Mend(const fs::path& path, const std::string& bytes) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
  fs::create_directories(path.parent_path());
  WriteFileBytes(path, bytes);
}

const BadForm kDescriptorForms[] = {
    {"missing", "os.remove(P)", "", 0},
    {"no descriptor folder", "shutil.rmtree(F)", "", 0},
    {"dangling link", "os.remove(P); os.symlink(P + '.gone', P)", "", 0},
    {"cut short", "b = open(P, 'rb').read(); open(P, 'wb').write(b[:len(b) // 2])", "descs.xbc",
     Kel::Sys::kErrorFileCorrupt},
    {"empty", "open(P, 'wb').close()", "descs.xbc", Kel::Sys::kErrorFileCorrupt},
    {"garbage", "open(P, 'wb').write(random.Random(3).randbytes(5000))", "descs.xbc", Kel::Sys::kErrorFileCorrupt},
    {"another version", "b = bytearray(open(P, 'rb').read()); b[0] = 2; open(P, 'wb').write(b)", "descs.xbc",
     Kel::Sys::kErrorFileCorrupt},
    {"fifo", "os.remove(P); os.mkfifo(P)", "descs.xbc", Kel::Sys::kErrorBadFileType},
    {"folder", "os.remove(P); os.mkdir(P)", "descs.xbc", Kel::Sys::kErrorBadFileType},
    {"unreadable", "os.chmod(P, 0)", "descs.xbc", Kel::Sys::kErrorAccessDenied},
    {"past the limit", "f = open(P, 'r+b'); f.truncate((128 << 20) + 1); f.close()", "descs.xbc",
     Kel::Sys::kErrorFileTooLarge},
};

class ContentStoredFilesTest : public ContentWorldTest {
 protected:
  void SetUp() override {
    ContentWorldTest::SetUp();
    ApplyOptionOverrides({"client.store_public_user_files_locally=true"});
    AppFolders::Setup(AppFolders::kSetupRecord | AppFolders::kSetupCreate);
  }
};

// The path and error of the FileException `operation` throws; a failure
// when it throws nothing or something else.
template <class Operation>
std::pair<std::string, uint32_t> FileFailure(Operation operation, const char* what) {
  try {
    operation();
    ADD_FAILURE() << what << " did not fail";
  } catch (const Kel::FileException& e) {
    return {e.GetPath(), e.GetErrorCode()};
  } catch (...) {
    ADD_FAILURE() << what << " failed with something else than a file failure";
  }
  return {};
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A world of two described entries in place and one foreign entry. With the
// descriptors in a bad form, as the program finds them at its start, the
// index, the compaction, the repair and the package check fail naming the file and leave the
// archive as it was; mended, the next rebuild reads them again and lists
// only the foreign entry for removal.
TEST_F(ContentStoredFilesTest, ADescriptorSetThatDidNotLoadWholeRemovesNothing) {
  Watchdog watchdog(300);
  for (const BadForm& form : kDescriptorForms) {
    SCOPED_TRACE(form.name);
    SmallWorld(R"({"files": {"a/b/n.bin": {"size": 3000, "fid": 8, "ids": "101"},
                             "a/b/m.bin": {"size": 2000, "fid": 0, "ids": "101"}},
                   "paks": {"a_b_01.pak": [{"file": "a/b/n.bin"}, {"file": "a/b/m.bin"},
                                           {"file": "a/b/m.bin", "name": "a/b/f.bin"}]}})");
    const fs::path descs = root_ / "program_data/file_descs/descs.xbc";
    const std::string bytes = ReadFileBytes(descs);
    const std::string before = TreeDigest(ContentFolder());
    MakeBadForm(form, descs);
    const std::string pak = AppFolders::GetDynamicContentFolder() + "a_b_01.pak";
    const bool bound = RunBoundByFileModes([&] {
      EXPECT_TRUE(ReturnsAtOnce(descs.string(), [&] {
        Kel::ZipManager::ResetFileDescsForTesting();
        testing::internal::CaptureStderr();
        Kel::ZipManager::SetDirectory(AppFolders::GetProgramDataFolder());
        testing::internal::GetCapturedStderr();
        if (form.error == 0) {
          // Nothing is described: nothing counts as foreign either.
          CD::RebuildIndex();
          EXPECT_EQ(CD::GetPendingRemovalCountForTesting(), 0u);
          CD::ApplyPendingRemovals();
          CD::CleanupPaks(std::make_shared<Kel::ThreadJob>());
          CD::RepairArchive(std::make_shared<Kel::ThreadJob>(), pak);
          Kel::ValidatePaksWorker::VerifyPackages(std::make_shared<Kel::ThreadJob>());
          return;
        }
        const auto [path, error] = FileFailure([] { CD::RebuildIndex(); }, "the index");
        EXPECT_TRUE(EndsWith(path, form.named)) << path;
        EXPECT_EQ(error, form.error);
        EXPECT_FALSE(CD::IsIndexBuilt());
        EXPECT_EQ(CD::GetPendingRemovalCountForTesting(), 0u);
        CD::ApplyPendingRemovals();
        EXPECT_EQ(FileFailure([] { CD::CleanupPaks(std::make_shared<Kel::ThreadJob>()); }, "the compaction").first,
                  path);
        EXPECT_EQ(FileFailure([&] { CD::RepairArchive(std::make_shared<Kel::ThreadJob>(), pak); }, "the repair").first,
                  path);
        EXPECT_EQ(FileFailure([] { Kel::ValidatePaksWorker::VerifyPackages(std::make_shared<Kel::ThreadJob>()); },
                              "the package check")
                      .first,
                  path);
      }));
    });
    if (!bound) GTEST_SKIP() << "the rights to pass file modes cannot be given up here";
    Mend(descs, bytes);
    EXPECT_EQ(TreeDigest(ContentFolder()), before);
    CD::RebuildIndex();
    EXPECT_TRUE(CD::GetPendingFiles({101}).empty());
    EXPECT_EQ(CD::GetPendingRemovalCountForTesting(), 1u) << "the foreign entry";
  }
}

// The download chain as the launcher runs it, started after a bad stored
// file appeared: the player is asked about the file, named, the worker
// fails without closing the launcher, and the archives stay as they were.
struct RunCase {
  BadForm form;
  bool package;  // the form is given to a package, else to the main descriptor file
};

void PrintTo(const RunCase& c, std::ostream* out) {
  *out << (c.package ? "package " : "descriptors ") << c.form.name;
}

class ContentStoredFilesRunTest : public ContentWorkersTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ContentStoredFilesRunTest, TheRunNamesTheFileAndRemovesNothing) {
  const RunCase c = GetParam();
  Watchdog watchdog(300);
  MakeWorld(13);
  StartServers();
  ASSERT_TRUE(RunOnce());
  ASSERT_EQ(Verify(), "OK");
  const fs::path target = c.package ? ContentFolder() / "shared_base_01.pak"
                                    : root_ / "program_data/file_descs/content.xbc";
  const std::string bytes = ReadFileBytes(target);
  const std::string before = TreeDigest(ContentFolder());
  // As at a new start of the program, which finds the file so.
  CD::Shutdown();
  CD::ResetForTesting();
  Kel::ZipManager::ResetFileDescsForTesting();
  MakeBadForm(c.form, target);
  std::vector<std::string> lines;
  const bool bound = RunBoundByFileModes([&] {
    EXPECT_TRUE(ReturnsAtOnce(target.string(), [&] {
      testing::internal::CaptureStderr();
      CD::Initialize();
      testing::internal::GetCapturedStderr();
      WorkerController::Post(std::make_shared<DownloadDynamicContentWorker>(0, false));
    }));
    EXPECT_TRUE(WaitUntil(
        [&] {
          for (std::string& line : log_.Take()) lines.push_back(std::move(line));
          return !lines.empty() && !WorkerController::HasCurrentWorker();
        },
        240));
  });
  if (!bound) GTEST_SKIP() << "the rights to pass file modes cannot be given up here";
  if (c.form.error == 0) {
    EXPECT_EQ(lines, std::vector<std::string>{"finished Downloading planet data"});
  } else {
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_NE(lines[0].find("ask: Couldn't access file: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(c.form.named), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "failed, stay");
  }
  EXPECT_FALSE(CD::IsDownloadThreadRunning());
  if (c.package || !fs::is_regular_file(target)) Mend(target, bytes);
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(TreeDigest(ContentFolder()), before);
  EXPECT_EQ(Verify(), "OK");
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ContentStoredFilesRunTest,
    ::testing::Values(
        RunCase{{"no descriptor folder", "shutil.rmtree(F)", "", 0}, false},
        RunCase{{"unreadable", "os.chmod(P, 0)", "content.xbc", Kel::Sys::kErrorAccessDenied}, false},
        RunCase{{"garbage", "open(P, 'wb').write(random.Random(3).randbytes(5000))", "content.xbc",
                 Kel::Sys::kErrorFileCorrupt},
                false},
        RunCase{{"fifo", "os.remove(P); os.mkfifo(P)", "shared_base_01.pak", Kel::Sys::kErrorBadFileType}, true}),
    [](const ::testing::TestParamInfo<RunCase>& info) {
      std::string name = std::string(info.param.package ? "Package" : "Descriptors") + "_" + info.param.form.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') ch = '_';
      }
      return name;
    });

}  // namespace
}  // namespace Kel::Test::ContentTesting
