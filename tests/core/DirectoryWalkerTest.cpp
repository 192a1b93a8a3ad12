// The directory walker against Python's os.walk / fnmatch and find, on a
// generated tree with mixed case, dots, empty and deep folders, links and
// unreadable folders.
#include "core/DirectoryWalker.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

// The walker's rules in Python: a level is sorted by the ASCII upper-cased
// name, its matching entries come first, then its real subfolders in turn.
// Matching is fnmatch on lower-cased texts, "*.*" matching every name.
const char* kModel = R"(
import fnmatch, os, sys
top, pattern, recursive, folders = sys.argv[1], sys.argv[2], sys.argv[3] == '1', sys.argv[4] == '1'
def key(n):
    b = os.fsencode(n)
    return (b.upper(), b)
def match(n):
    return pattern in ('*', '*.*') or fnmatch.fnmatchcase(n.lower(), pattern.lower())
def walk(disk, shown):
    try:
        names = sorted(os.listdir(disk), key=key)
    except OSError:
        return
    for n in names:
        p = os.path.join(disk, n)
        if not os.path.exists(p):
            continue
        if os.path.isdir(p) == folders and match(n):
            print(shown + n.lower())
    if recursive:
        for n in names:
            p = os.path.join(disk, n)
            if os.path.isdir(p) and not os.path.islink(p):
                walk(p, shown + n.lower() + '/')
walk(top, top.lower().rstrip('/') + '/')
)";

// Ends every item with a newline, so an empty list gives an empty string and the result lines up
// byte for byte with Python's print output, one path per line.
std::string Lines(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += item + "\n";
  return out;
}

// Only ASCII A to Z are changed; every other byte passes through as it is.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Splits on newlines, skips empty pieces so a trailing newline adds no entry, and lower-cases each
// line; the set drops order and duplicates, for comparing against tools that list entries in their
// own order.
std::set<std::string> LowerLineSet(const std::string& text) {
  std::set<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.insert(Lower(text.substr(start, end - start)));
    // Steps past the newline; when the last piece had none, end equals the size and start passes
    // it, which ends the loop.
    start = end + 1;
  }
  return out;
}

class DirectoryWalkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder that holds the tree is lower-case, so the lower-cased paths
    // the walker reports stay comparable with the names on disk.
    top_ = dir_.Path() / "tree";
    fs::create_directories(top_);
    const fs::path t = top_;
    // The top level mixes an upper-case extension, a name without a dot, ".pak" in the middle of a
    // name, a dot-file and names that sort first and last under the upper-cased key.
    File(t / "Root.PAK");
    File(t / "readme");  // no dot
    File(t / "Data.pak.tmp");
    File(t / ".dotfile");
    File(t / "z_last.pak");
    File(t / "A.txt");
    // Empty folders, one of them with a dot, show up only in folder walks.
    Folder(t / "Empty");
    Folder(t / "Empty.Dir");
    File(t / ".Hidden" / "secret.PAK");
    File(t / "Paks" / "Aa.pak");
    File(t / "Paks" / "ab.PAK");
    File(t / "Paks" / "Sub.Folder" / "x.xbc");
    File(t / "first.last" / "Notes");
    File(t / "Excluded" / "inside.pak");
    // This file shares its name with the Excluded folder, so the exclusion test sees the name
    // dropped both as a file and as a folder.
    File(t / "Paks" / "excluded");  // the same name as a file
    fs::path deep = t / "Deep";
    // Twelve levels, Level0 to Level11 under Deep, put the bottom file thirteen folders below the
    // top.
    for (int i = 0; i < 12; ++i) deep /= "Level" + std::to_string(i);
    File(deep / "Bottom.pak");
    fs::create_directory_symlink(t, t / "Paks" / "LoopBack");       // never entered
    fs::create_symlink(t / "Root.PAK", t / "Paks" / "Linked.pak");   // a file
    fs::create_symlink(t / "nowhere", t / "Dangling.pak");          // skipped
  }
  void File(const fs::path& p) {
    fs::create_directories(p.parent_path());
    // Each file holds its own name, so no file is empty.
    T::WriteFileBytes(p, p.filename().string());
  }
  void Folder(const fs::path& p) { fs::create_directories(p); }
  std::string Top() const { return top_.string(); }
  // The arguments reach the script's sys.argv in the order it reads them: top, pattern, then "1"
  // or "0" for recursive and for folders.
  std::string Model(const std::string& pattern, bool recursive, bool folders) {
    return T::RunPython(kModel, {Top(), pattern, recursive ? "1" : "0", folders ? "1" : "0"});
  }
  std::string Walked(const std::string& folder, const std::string& pattern, bool recursive,
                     bool folders) {
    std::vector<std::string> seen;
    DirectoryWalker walker(folder, pattern);
    // Each entry is the folder the walker passes plus the name, giving the full lower-cased path;
    // the last argument stays false, so folder names get no trailing slash here.
    walker.Walk([&](const std::string& f, const std::string& n) { seen.push_back(f + n); },
                recursive, folders, false);
    return Lines(seen);
  }

  T::TempDir dir_;
  fs::path top_;
};

TEST_F(DirectoryWalkerTest, OrderAndContentMatchTheModel) {
  struct Case {
    const char* pattern;
    bool recursive;
    bool folders;
  };
  // The cases cover recursive and flat walks, files and folders, pattern case, the "?" wildcard
  // and an empty pattern.
  const Case cases[] = {
      {"*.*", true, false}, {"*.pak", true, false}, {"*.PAK", false, false},
      {"*", false, false},  {"", true, false},      {"*.*", true, true},
      {"*.xbc", true, false}, {"?oot.*", false, false}, {"*.*", false, true},
  };
  for (const Case& c : cases) {
    // The walker gets the empty pattern as it is, while the model gets "*.*", the pattern an empty
    // one stands for, as GetPattern shows below.
    const std::string pattern = *c.pattern ? c.pattern : "*.*";
    // The outputs are compared as whole strings, so order counts as well as content.
    EXPECT_EQ(Walked(Top(), c.pattern, c.recursive, c.folders),
              Model(pattern, c.recursive, c.folders))
        << c.pattern << " recursive " << c.recursive << " folders " << c.folders;
  }
}

TEST_F(DirectoryWalkerTest, SetsMatchOsWalkAndFind) {
  // Every file os.walk sees without following links, lower-cased.
  const std::string osWalk = T::RunPython(
      "import os, sys\n"
      "for top, dirs, files in os.walk(sys.argv[1]):\n"
      "    for f in files:\n"
      "        p = os.path.join(top, f)\n"
      "        if os.path.isfile(p): print(p.lower())\n",
      {Top()});
  // os.walk does not descend into the LoopBack link, and isfile follows Linked.pak to its target
  // and rejects the dangling link, so this set should equal the walker's.
  EXPECT_EQ(LowerLineSet(Walked(Top(), "*.*", true, false)), LowerLineSet(osWalk));

  // -type f finds regular files and -xtype f adds links whose target is a file; the dangling link
  // matches neither.
  T::ChildResult findAll = T::RunProgram(
      {"find", Top(), "(", "-type", "f", "-o", "-xtype", "f", ")"});
  EXPECT_EQ(LowerLineSet(Walked(Top(), "*.*", true, false)), LowerLineSet(findAll.out));

  // -maxdepth 1 keeps to the top level and -iname ignores case, as the walker's matching does.
  T::ChildResult findPaks = T::RunProgram(
      {"find", Top(), "-maxdepth", "1", "-iname", "*.pak", "(", "-type", "f", "-o", "-xtype", "f", ")"});
  const std::string flat = Walked(Top(), "*.pak", false, false);
  EXPECT_EQ(LowerLineSet(flat), LowerLineSet(findPaks.out));
  // The exact order holds because "ROOT.PAK" sorts before "Z_LAST.PAK"; Data.pak.tmp fails the
  // pattern and Dangling.pak is skipped.
  EXPECT_EQ(flat, Top() + "/root.pak\n" + Top() + "/z_last.pak\n");

  // -mindepth 1 leaves out the top itself; -xtype d counts LoopBack as a folder, which the walker
  // reports but does not enter.
  T::ChildResult findFolders = T::RunProgram(
      {"find", Top(), "-mindepth", "1", "(", "-type", "d", "-o", "-xtype", "d", ")"});
  EXPECT_EQ(LowerLineSet(Walked(Top(), "*", true, true)), LowerLineSet(findFolders.out));
}

TEST_F(DirectoryWalkerTest, FolderIsLowerCasedAndGetsItsSeparator) {
  // On disk the path is tree/Paks; here it is written in upper case.
  const std::string mixed = dir_.Str() + "/TREE/PAKS";
  std::vector<std::string> folders;
  std::vector<std::string> names;
  DirectoryWalker walker(mixed, "*.pak");
  // The folder comes back lower-cased with one "/" appended.
  EXPECT_EQ(walker.GetFolder(), Lower(mixed) + "/");
  walker.Walk([&](const std::string& f, const std::string& n) {
    folders.push_back(f);
    names.push_back(n);
  }, false, false, false);
  // The upper-cased keys AA.PAK, AB.PAK and LINKED.PAK give this order; the file named excluded
  // fails the pattern and LoopBack is a folder.
  EXPECT_EQ(Lines(names), "aa.pak\nab.pak\nlinked.pak\n");
  for (const std::string& f : folders) EXPECT_EQ(f, Lower(mixed) + "/");
  EXPECT_EQ(DirectoryWalker(mixed, "").GetPattern(), "*.*");

  std::vector<std::string> collected;
  // A folder that already ends in "/" gets no second one, and an upper-case pattern still matches
  // lower-case names.
  DirectoryWalker(mixed + "/", "*.PAK").CollectFiles(collected, false);
  EXPECT_EQ(Lines(collected), Lines({Lower(mixed) + "/aa.pak", Lower(mixed) + "/ab.pak",
                                     Lower(mixed) + "/linked.pak"}));
  EXPECT_EQ(DirectoryWalker(mixed, "*.xbc").CollectFiles(true),
            std::vector<std::string>{Lower(mixed) + "/sub.folder/x.xbc"});
  // A folder that does not exist yields an empty list rather than an exception.
  EXPECT_TRUE(DirectoryWalker(dir_.Str() + "/missing", "*.*").CollectFiles(true).empty());
}

TEST_F(DirectoryWalkerTest, AppendSlashOnlyAtTheTopLevel) {
  std::vector<std::string> seen;
  DirectoryWalker(Top() + "/paks", "*").Walk(
      [&](const std::string& f, const std::string& n) { seen.push_back(f + n); }, true, true, true);
  // LoopBack is reported as a folder although it is a link, yet it is not entered, or the whole
  // tree would appear again below it.
  EXPECT_EQ(Lines(seen), Lines({Top() + "/paks/loopback/", Top() + "/paks/sub.folder/"}));
}

TEST_F(DirectoryWalkerTest, ExclusionsAndFilter) {
  DirectoryWalker walker(Top(), "*.*");
  // Exclusions are given in lower case and, as the checks below show, drop folders with all their
  // contents and files by name alike.
  walker.SetExclusionList({"excluded", ".hidden", "deep"});
  const std::vector<std::string> files = walker.CollectFiles(true);
  for (const std::string& f : files) {
    EXPECT_EQ(f.find("excluded"), std::string::npos) << f;  // as a folder and as a file
    EXPECT_EQ(f.find(".hidden"), std::string::npos) << f;
    EXPECT_EQ(f.find("bottom.pak"), std::string::npos) << f;
  }
  // This guards against an exclusion list that drops everything, which would also pass the checks
  // above.
  EXPECT_NE(std::find(files.begin(), files.end(), Top() + "/paks/aa.pak"), files.end());

  std::vector<std::string> asked;
  DirectoryWalker filtered(Top(), "*.pak");
  // The filter gets the path relative to the top; returning false drops a file, and for a folder,
  // passed with its "/", skips everything below it.
  filtered.SetFilter([&](const std::string& relative) {
    asked.push_back(relative);
    return relative != "paks/" && relative != "z_last.pak";
  });
  const std::vector<std::string> kept = filtered.CollectFiles(true);
  // Order follows the sort key: top-level files first, with z_last.pak refused, then subfolders as
  // ".HIDDEN" < "DEEP" < "EXCLUDED", since '.' sorts before letters; paks/ is refused whole.
  EXPECT_EQ(Lines(kept), Lines({Top() + "/root.pak", Top() + "/.hidden/secret.pak",
                                Top() + "/deep/level0/level1/level2/level3/level4/level5/level6/"
                                        "level7/level8/level9/level10/level11/bottom.pak",
                                Top() + "/excluded/inside.pak"}));
  // Subfolders are asked about with their "/"; nothing below "paks/" is asked.
  EXPECT_NE(std::find(asked.begin(), asked.end(), "paks/"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "deep/level0/"), asked.end());
  // Nothing under paks/ reaches the filter once paks/ itself is refused.
  for (const std::string& a : asked) EXPECT_FALSE(a.rfind("paks/", 0) == 0 && a != "paks/") << a;
}

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor opendir
// itself holds; those extras are the same on each call, so only a change between two counts means
// something. Without /proc both counts are 0.
int OpenDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dir != nullptr && ::readdir(dir) != nullptr) ++count;
  if (dir != nullptr) ::closedir(dir);
  return count;
}

TEST_F(DirectoryWalkerTest, CallbackExceptionLeavesTheWalkAndClosesEverything) {
  const int before = OpenDescriptors();
  int calls = 0;
  DirectoryWalker walker(Top(), "*.*");
  // aa.pak lies in the Paks subfolder, so the exception leaves the callback while a nested folder
  // is open.
  EXPECT_THROW(walker.Walk([&](const std::string&, const std::string& name) {
    ++calls;
    if (name == "aa.pak") throw std::runtime_error("stop");
  }, true, false, false), std::runtime_error);
  // More than one call shows that the top-level files and earlier subfolders were reported before
  // aa.pak, as the sort order puts them.
  EXPECT_GT(calls, 1);
  // Equal counts mean every folder the walk opened was closed as the exception passed through.
  EXPECT_EQ(OpenDescriptors(), before);
}

// Root reads every folder, so the unreadable cases run as another user.
TEST_F(DirectoryWalkerTest, UnreadableFoldersAreSkippedQuietly) {
  // Opens each folder from the tree up through dir_ to others for reading and entering, so the
  // other user can reach the tree at all.
  for (fs::path p = top_; p != dir_.Path().parent_path(); p = p.parent_path()) {
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  }
  File(top_ / "Locked" / "hidden.pak");
  File(top_ / "NoList" / "known.pak");
  fs::permissions(top_ / "Locked", fs::perms::owner_all);  // nobody may enter
  fs::permissions(top_ / "NoList", fs::perms(0711));       // enter, but not list
  // The helper program runs the walker in its own process; the test stops if the environment does
  // not name it.
  const char* helper = std::getenv("KEL_TEST_HELPER");
  ASSERT_NE(helper, nullptr);
  // setpriv switches the real and effective user and group ids and drops supplementary groups
  // before running the rest of the command.
  const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
  for (const char* pattern : {"*.*", "*.pak"}) {
    std::vector<std::string> ours = asNobody;
    // The helper gets the pattern, then "1" and "0" for recursive and folders in the model's
    // order, then the top folder.
    ours.insert(ours.end(), {helper, "walk", pattern, "1", "0", Top()});
    std::vector<std::string> model = asNobody;
    // With -c the script's sys.argv[1] is Top(), just as in Model.
    model.insert(model.end(), {"/usr/bin/python3", "-c", kModel, Top(), pattern, "1", "0"});
    const T::ChildResult got = T::RunProgram(ours);
    const T::ChildResult expected = T::RunProgram(model);
    // A zero exit code shows the unreadable folders raised no error in the walker.
    EXPECT_TRUE(got.exited && got.exitCode == 0) << got.err;
    EXPECT_EQ(got.out, expected.out) << pattern << got.err << expected.err;
    EXPECT_EQ(got.out.find("hidden.pak"), std::string::npos);
    EXPECT_EQ(got.out.find("known.pak"), std::string::npos);
    // The walk went on past the locked folders to the rest of the tree.
    EXPECT_NE(got.out.find("/paks/aa.pak"), std::string::npos);
  }
}

}  // namespace
