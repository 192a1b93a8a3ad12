// The file-backed registry: format checked by Python's configparser both ways,
// registry rules, failed writes, locking against other processes, and writers
// that die half-way.
#include "platform/RegistryStore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/LastError.h"
#include "tests/support/TestSupport.h"

namespace Kel::Sys {
namespace {

namespace fs = std::filesystem;
using Kel::Test::ReadFileBytes;
using Kel::Test::RunPython;
using Kel::Test::TempDir;
using Kel::Test::ToHex;
using Kel::Test::WriteFileBytes;

constexpr RegistryRoot kUser = RegistryRoot::CurrentUser;
constexpr RegistryRoot kMachine = RegistryRoot::LocalMachine;

// Reads a store file with configparser and prints, in file order, one line per
// value: key path, value name, type and the bytes a query returns, all in hex
// except the type.
const char* kPythonDump = R"PY(
import configparser, sys, urllib.parse
cp = configparser.ConfigParser(delimiters=('=',), comment_prefixes=(';',),
                               interpolation=None, strict=True, default_section='\x00')
cp.optionxform = str
with open(sys.argv[1], encoding='ascii') as f:
    cp.read_file(f)
for s in cp.sections():
    key = urllib.parse.unquote_to_bytes(s).hex()
    if not cp.items(s):
        print(key)
    for n, v in cp.items(s):
        t, _, d = v.partition(':')
        if t == 'dword':
            data = int(d).to_bytes(4, 'little')
        elif t == 'sz':
            data = urllib.parse.unquote_to_bytes(d) + b'\0'
        else:
            data = bytes.fromhex(d)
        print(key, urllib.parse.unquote_to_bytes(n).hex(), t, data.hex())
)PY";

// Builds the 4-byte little-endian form a DWORD query returns; for example Dword(1000) gives e8 03
// 00 00, since 1000 is 0x3E8.
std::string Dword(uint32_t v) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return bytes;
}

// A string value as stored carries its terminating NUL, so Sz("x") is two bytes.
std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

// Each test gets a fresh temp directory, and both scopes are pointed at separate files inside it,
// so tests never touch the real store.
class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistryStore::SetFilesForTesting(UserFile(), MachineFile());
  }
  // Empty paths undo the override made in SetUp.
  void TearDown() override { RegistryStore::SetFilesForTesting("", ""); }

  std::string UserFile() const { return dir_.Str() + "/user.ini"; }
  std::string MachineFile() const { return dir_.Str() + "/machine.ini"; }

  // Packs a query into one comparable string: the type number, a colon, then the data in hex, such
  // as "4:07000000"; a failed query gives "<missing>".
  std::string Query(RegistryRoot root, const std::string& key, const std::string& name) {
    RegistryValue value;
    if (!RegistryStore::QueryValue(root, key, name, value)) return "<missing>";
    return std::to_string(value.type) + ":" + ToHex(value.data);
  }

  TempDir dir_;
};

// Writes values that stress quoting (delimiters, comment and section characters, percent signs,
// spaces, newlines, every byte 0 to 255, odd types and sizes), then checks that Python's
// configparser, reading the file strictly, decodes exactly the same bytes.
TEST_F(RegistryStoreTest, PythonReadsWhatWeWrite) {
  const std::string key = "SOFTWARE\\Tallisk\\Quorvane Vuzizura\\Connection";
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
  ASSERT_TRUE(RegistryStore::SetValue(kUser, key, "Bandwidth", kRegDword, Dword(1000)));
  ASSERT_TRUE(RegistryStore::SetValue(kUser, key, "Max", kRegDword, Dword(0xFFFFFFFF)));
  ASSERT_TRUE(RegistryStore::SetValue(kUser, key, "Pass word", kRegSz, Sz("a=b;c#d[e]f:g%h i\n")));
  ASSERT_TRUE(RegistryStore::SetValue(kUser, key, "Empty", kRegSz, Sz("")));
  ASSERT_TRUE(RegistryStore::SetValue(kUser, key, "AllBytes", kRegSz, Sz(allBytes)));
  ASSERT_TRUE(RegistryStore::SetValue(kUser, key, "Blob", kRegBinary, allBytes));
  // A DWORD with only two bytes does not fit the dword form, so it is expected back as hex(4)
  // carrying the raw bytes.
  ASSERT_TRUE(RegistryStore::SetValue(kUser, key, "Short", kRegDword, "\x01\x02"));
  // A string without its NUL is kept as hex(1) with the exact bytes, not padded to a terminated
  // string.
  ASSERT_TRUE(RegistryStore::SetValue(kUser, key, "NoNul", kRegSz, "abc"));
  // Type 11 has no text form of its own and round-trips as hex(11).
  ASSERT_TRUE(RegistryStore::SetValue(kUser, key, "Odd", 11, "\xAB"));
  // A key with brackets, a percent sign, a control byte and a non-ASCII byte must still form a
  // single section name that configparser accepts.
  const std::string oddKey = "SOFTWARE\\[odd] key %\x01\xE9";
  ASSERT_TRUE(RegistryStore::SetValue(kUser, oddKey, "v\xC3\xA9", kRegDword, Dword(7)));
  ASSERT_TRUE(RegistryStore::CreateKey(kUser, "SOFTWARE\\Empty"));

  const std::string k = ToHex(key);
  // Lines appear in write order; the empty key created last prints only its hex name because it
  // has no values.
  const std::string expected =
      k + " " + ToHex("Bandwidth") + " dword " + ToHex(Dword(1000)) + "\n" +
      k + " " + ToHex("Max") + " dword ffffffff\n" +
      k + " " + ToHex("Pass word") + " sz " + ToHex(Sz("a=b;c#d[e]f:g%h i\n")) + "\n" +
      k + " " + ToHex("Empty") + " sz 00\n" +
      k + " " + ToHex("AllBytes") + " sz " + ToHex(Sz(allBytes)) + "\n" +
      k + " " + ToHex("Blob") + " hex " + ToHex(allBytes) + "\n" +
      k + " " + ToHex("Short") + " hex(4) 0102\n" +
      k + " " + ToHex("NoNul") + " hex(1) " + ToHex("abc") + "\n" +
      k + " " + ToHex("Odd") + " hex(11) ab\n" +
      ToHex(oddKey) + " " + ToHex("v\xC3\xA9") + " dword 07000000\n" +
      ToHex("SOFTWARE\\Empty") + "\n";
  EXPECT_EQ(RunPython(kPythonDump, {UserFile()}), expected);

  // And our reader gives back the same bytes.
  EXPECT_EQ(Query(kUser, key, "AllBytes"), "1:" + ToHex(Sz(allBytes)));
  // Type numbers seen through Query: 1 for sz, 3 for binary, 4 for dword, and any other number
  // kept as given.
  EXPECT_EQ(Query(kUser, key, "Blob"), "3:" + ToHex(allBytes));
  EXPECT_EQ(Query(kUser, key, "Short"), "4:0102");
  EXPECT_EQ(Query(kUser, key, "NoNul"), "1:" + ToHex("abc"));
  EXPECT_EQ(Query(kUser, key, "Odd"), "11:ab");
  // The name is queried with an upper-case V although it was written with a lower-case v: lookup
  // ignores ASCII case, while the UTF-8 bytes after it must match exactly.
  EXPECT_EQ(Query(kUser, oddKey, "V\xC3\xA9"), "4:07000000");
}

// Python writes the file by hand with CRLF endings, a ';' comment, a line with no '=', an empty
// section and a percent-encoded section name, then the store must read it.
TEST_F(RegistryStoreTest, WeReadWhatPythonWrites) {
  RunPython(R"PY(
import sys, urllib.parse
q = lambda b: urllib.parse.quote_from_bytes(b, safe='')
lines = ['; written by hand', '',
         '[SOFTWARE\\Tallisk\\Quorvane Vuzizura\\CONNECTION]',
         'bandwidth=dword:4294967295',
         'Text=sz:' + q(b'line1\nline2 = x'),
         'Bin=hex:00ff',
         'Other=hex(7):6100',
         'this line is not a value',
         '[SOFTWARE\\Tallisk\\Quorvane Vuzizura\\Packages]',
         '[SOFTWARE\\Tallisk\\' + q(b'\xe9') + ']',
         'x=dword:1']
open(sys.argv[1], 'w', newline='').write('\r\n'.join(lines) + '\r\n')
)PY",
            {UserFile()});
  // Lower-case here, while the file spells the sections in mixed case and CONNECTION in capitals,
  // so each query also tests case-insensitive key lookup.
  const std::string base = "software\\tallisk\\quorvane vuzizura";
  EXPECT_EQ(Query(kUser, base + "\\Connection", "BANDWIDTH"), "4:ffffffff");
  // The percent-encoded text decodes back to its newline and " = ", and the reader adds the
  // terminating NUL.
  EXPECT_EQ(Query(kUser, base + "\\Connection", "text"), "1:" + ToHex(Sz("line1\nline2 = x")));
  EXPECT_EQ(Query(kUser, base + "\\Connection", "Bin"), "3:00ff");
  EXPECT_EQ(Query(kUser, base + "\\Connection", "Other"), "7:6100");
  // The section name was percent-encoded as %E9, so it must match a key holding that raw byte.
  EXPECT_EQ(Query(kUser, "SOFTWARE\\Tallisk\\\xE9", "x"), "4:01000000");
  EXPECT_TRUE(RegistryStore::KeyExists(kUser, base + "\\packages"));
  std::vector<std::string> names;
  ASSERT_TRUE(RegistryStore::EnumValueNames(kUser, base + "\\Packages", names));
  EXPECT_TRUE(names.empty());
  ASSERT_TRUE(RegistryStore::EnumValueNames(kUser, base + "\\connection", names));
  // Names come back in file order and with their file spelling; the line without '=' is not listed
  // as a value.
  EXPECT_EQ(names, (std::vector<std::string>{"bandwidth", "Text", "Bin", "Other"}));

  // The file had a line we could not read: it is kept aside before the rewrite.
  const std::string before = ReadFileBytes(UserFile());
  // Setting "Bandwidth" on the existing "bandwidth" forces a rewrite of a file that holds an
  // unreadable line.
  ASSERT_TRUE(RegistryStore::SetValue(kUser, base + "\\Connection", "Bandwidth", kRegDword,
                                      Dword(5)));
  // The backup holds the file exactly as it was before the rewrite, unreadable line included.
  EXPECT_EQ(ReadFileBytes(UserFile() + ".bak"), before);
  EXPECT_EQ(Query(kUser, base + "\\Connection", "bandwidth"), "4:05000000");
  ASSERT_TRUE(RegistryStore::EnumValueNames(kUser, base + "\\connection", names));
  // Overwriting a value keeps its stored spelling and its place; the new name's capital B does not
  // replace it.
  EXPECT_EQ(names, (std::vector<std::string>{"bandwidth", "Text", "Bin", "Other"}));
}

// Checks registry-like behaviour: implied parent keys, case-insensitive key and value names, exact
// matching of whole path parts, stable value order and separate scopes.
TEST_F(RegistryStoreTest, KeysAndValuesFollowRegistryRules) {
  // A subkey makes its parents exist; names ignore letter case.
  ASSERT_TRUE(RegistryStore::CreateKey(kUser, "SOFTWARE\\A\\B\\C"));
  EXPECT_TRUE(RegistryStore::KeyExists(kUser, "software\\a"));
  EXPECT_TRUE(RegistryStore::KeyExists(kUser, "SOFTWARE\\A\\b"));
  // Only the key and its parents exist; a child that was never created fails and sets
  // kErrorFileNotFound.
  EXPECT_FALSE(RegistryStore::KeyExists(kUser, "SOFTWARE\\A\\B\\C\\D"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // A trailing backslash makes an empty last part, so the path does not name "SOFTWARE\A".
  EXPECT_FALSE(RegistryStore::KeyExists(kUser, "SOFTWARE\\A\\"));
  // "AB" shares a prefix with "A" but is another key: parts match whole.
  EXPECT_FALSE(RegistryStore::KeyExists(kUser, "SOFTWARE\\AB"));
  EXPECT_FALSE(RegistryStore::KeyExists(kMachine, "SOFTWARE\\A"));

  // Enumeration: missing key fails, implied parent has no values, order kept.
  std::vector<std::string> names{"junk"};
  // Failure still sets the file-not-found code, which callers can use to tell a missing key apart
  // from an empty one.
  EXPECT_FALSE(RegistryStore::EnumValueNames(kUser, "SOFTWARE\\Missing", names));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  // "SOFTWARE\A" exists only because of its subkey, has no values, and the call clears the "junk"
  // left in the vector.
  ASSERT_TRUE(RegistryStore::EnumValueNames(kUser, "SOFTWARE\\A", names));
  EXPECT_TRUE(names.empty());
  for (const char* name : {"zeta", "Alpha", "mid"}) {
    ASSERT_TRUE(RegistryStore::SetValue(kUser, "SOFTWARE\\A", name, kRegDword, Dword(1)));
  }
  // Writing "ALPHA" under another case of the key replaces "Alpha" in place and changes its type
  // from dword to sz, so the order below stays zeta, Alpha, mid.
  ASSERT_TRUE(RegistryStore::SetValue(kUser, "software\\a", "ALPHA", kRegSz, Sz("x")));
  ASSERT_TRUE(RegistryStore::EnumValueNames(kUser, "Software\\A", names));
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "Alpha", "mid"}));
  EXPECT_EQ(Query(kUser, "SOFTWARE\\A", "alpha"), "1:" + ToHex(Sz("x")));
  EXPECT_EQ(Query(kUser, "SOFTWARE\\A", "absent"), "<missing>");

  // The scopes are separate files.
  ASSERT_TRUE(RegistryStore::SetValue(kMachine, "SOFTWARE\\A", "zeta", kRegDword, Dword(9)));
  // The machine write of 9 leaves the user value at 1.
  EXPECT_EQ(Query(kUser, "SOFTWARE\\A", "zeta"), "4:01000000");
  EXPECT_EQ(Query(kMachine, "SOFTWARE\\A", "zeta"), "4:09000000");
}

// Each refused write must fail with kErrorInvalidParameter and leave the file byte for byte as
// before.
TEST_F(RegistryStoreTest, RefusedWritesChangeNothing) {
  // One character over each limit; the write at exactly kMaxValueNameLength below must still
  // succeed.
  const std::string longName(RegistryStore::kMaxValueNameLength + 1, 'n');
  const std::string longPart(RegistryStore::kMaxKeyNameLength + 1, 'k');
  ASSERT_TRUE(RegistryStore::SetValue(kUser, "SOFTWARE\\K", "v", kRegDword, Dword(1)));
  const std::string before = ReadFileBytes(UserFile());
  struct Case {
    std::string key;
    std::string name;
  };
  // Rejected in turn: a name too long, an empty name, a key part too long, an empty key, an empty
  // part between two backslashes and an empty leading part.
  const Case cases[] = {{"SOFTWARE\\K", longName}, {"SOFTWARE\\K", ""},
                        {"SOFTWARE\\" + longPart, "v"}, {"", "v"},
                        {"SOFTWARE\\\\K", "v"}, {"\\SOFTWARE", "v"}};
  for (const auto& c : cases) {
    // Cleared first, so the checked code can only have come from this call.
    SetLastError(0);
    EXPECT_FALSE(RegistryStore::SetValue(kUser, c.key, c.name, kRegDword, Dword(2)))
        << c.key.size() << " " << c.name.size();
    EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  }
  EXPECT_TRUE(RegistryStore::SetValue(kUser, "SOFTWARE\\K",
                                      std::string(RegistryStore::kMaxValueNameLength, 'n'),
                                      kRegDword, Dword(3)));
  // The file did change, so the exact-limit write really reached it.
  EXPECT_NE(ReadFileBytes(UserFile()), before);
}

// Two ways a write cannot safely produce a new file; in both the old data must survive.
TEST_F(RegistryStoreTest, WriteThatCannotReplaceTheFileLeavesItWhole) {
  // A store whose folder is a regular file fails for every user, root included.
  WriteFileBytes(dir_.Path() / "plain", "x");
  // The parent "plain" is a regular file, so no directory can be made there whatever the user's
  // rights, and the write reports kErrorPathNotFound.
  RegistryStore::SetFilesForTesting(dir_.Str() + "/plain/user.ini", MachineFile());
  EXPECT_FALSE(RegistryStore::SetValue(kUser, "SOFTWARE\\K", "v", kRegDword, Dword(1)));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_EQ(Query(kUser, "SOFTWARE\\K", "v"), "<missing>");

  // An oversized file is neither read nor rewritten from nothing.
  RegistryStore::SetFilesForTesting(UserFile(), MachineFile());
  ASSERT_TRUE(RegistryStore::SetValue(kUser, "SOFTWARE\\K", "v", kRegDword, Dword(1)));
  std::string big = ReadFileBytes(UserFile());
  // Padding with ';' comment characters pushes the file past kMaxFileSize while keeping it a valid
  // store.
  big.append(RegistryStore::kMaxFileSize, ';');
  WriteFileBytes(UserFile(), big);
  // Too large to read, so even the value that is present reads as missing.
  EXPECT_EQ(Query(kUser, "SOFTWARE\\K", "v"), "<missing>");
  // The write is refused instead of starting from an empty store, which would drop the existing
  // value.
  EXPECT_FALSE(RegistryStore::SetValue(kUser, "SOFTWARE\\K", "w", kRegDword, Dword(2)));
  // The size check shows the file was not rewritten.
  EXPECT_EQ(ReadFileBytes(UserFile()).size(), big.size());
}

TEST_F(RegistryStoreTest, DefaultPlacesFollowTheEnvironment) {
  // No override, so paths come from the environment; a child process reports them so this
  // process's variables stay unchanged.
  RegistryStore::SetFilesForTesting("", "");
  // Asked in a child so that this process's environment stays untouched.
  Kel::Test::ChildOptions options;
  options.env = {{"KEL_REGISTRY_DIR", ""}, {"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}};
  auto r = Kel::Test::RunScenario({"registry_paths"}, options);
  // With XDG_CONFIG_HOME set, the user file goes under it; the machine file has a fixed place.
  EXPECT_EQ(r.out, "/x/cfg/tallisk/registry.ini\n/var/lib/tallisk/registry.ini\n");
  options.env = {{"KEL_REGISTRY_DIR", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}};
  r = Kel::Test::RunScenario({"registry_paths"}, options);
  // An empty XDG_CONFIG_HOME counts as unset, so the user file falls back to HOME/.config.
  EXPECT_EQ(r.out, "/h/.config/tallisk/registry.ini\n/var/lib/tallisk/registry.ini\n");
  options.env = {{"KEL_REGISTRY_DIR", "/t/reg"}, {"XDG_CONFIG_HOME", "/x/cfg"}};
  r = Kel::Test::RunScenario({"registry_paths"}, options);
  // KEL_REGISTRY_DIR overrides both paths and uses the names user.ini and machine.ini, which is
  // how the child processes in later tests share this fixture's files.
  EXPECT_EQ(r.out, "/t/reg/user.ini\n/t/reg/machine.ini\n");
}

// The directories do not exist yet, so the writes must create both the folders and the files.
TEST_F(RegistryStoreTest, NewFilesAndFoldersArePrivateInUserScope) {
  RegistryStore::SetFilesForTesting(dir_.Str() + "/u/tallisk/registry.ini",
                                    dir_.Str() + "/m/tallisk/registry.ini");
  ASSERT_TRUE(RegistryStore::SetValue(kUser, "SOFTWARE\\K", "v", kRegSz, Sz("secret")));
  ASSERT_TRUE(RegistryStore::SetValue(kMachine, "SOFTWARE\\K", "v", kRegSz, Sz("shared")));
  auto mode = [](const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
  };
  // The user scope gets owner-only modes 0700 and 0600; the machine scope gets 0755 and 0644,
  // which others can read.
  EXPECT_EQ(mode(dir_.Str() + "/u/tallisk"), 0700u);
  EXPECT_EQ(mode(dir_.Str() + "/u/tallisk/registry.ini"), 0600u);
  EXPECT_EQ(mode(dir_.Str() + "/m/tallisk"), 0755u);
  EXPECT_EQ(mode(dir_.Str() + "/m/tallisk/registry.ini"), 0644u);
}

// The lock is the one other programs take with flock(1): while Python holds
// it, a writer in another process waits and the file stays as it was.
TEST_F(RegistryStoreTest, WriterWaitsForTheLockOfAnotherProgram) {
  // The file exists before Python snapshots it, so "unchanged" compares against real content.
  ASSERT_TRUE(RegistryStore::SetValue(kUser, "SOFTWARE\\K", "old", kRegDword, Dword(1)));
  const std::string script = R"PY(
import fcntl, os, subprocess, sys, time
path, helper = sys.argv[1], sys.argv[2]
before = open(path, 'rb').read()
lock = open(path + '.lock', 'a')
fcntl.flock(lock, fcntl.LOCK_EX)
env = dict(os.environ, KEL_REGISTRY_DIR=os.path.dirname(path))
child = subprocess.Popen([helper, 'registry_set_dword', 'SOFTWARE\\K', 'new', '2'], env=env)
time.sleep(0.5)
print('running' if child.poll() is None else 'finished')
print('unchanged' if open(path, 'rb').read() == before else 'changed')
fcntl.flock(lock, fcntl.LOCK_UN)
print('exit', child.wait(timeout=30))
)PY";
  // Expected: after half a second the child is still blocked on the lock, the file is unchanged,
  // and once the lock is released the child completes with status 0.
  EXPECT_EQ(RunPython(script, {UserFile(), std::getenv("KEL_TEST_HELPER")}),
            "running\nunchanged\nexit 0\n");
  // Both values are present, so the waiting writer reread the file after taking the lock rather
  // than writing over it from an older copy.
  EXPECT_EQ(Query(kUser, "SOFTWARE\\K", "old"), "4:01000000");
  EXPECT_EQ(Query(kUser, "SOFTWARE\\K", "new"), "4:02000000");
}

// Two child processes each write kCount values into one key while a third process keeps parsing
// the file; no write may be lost and no read may see a half-written file.
TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kCount = 100;
  Kel::Test::ChildOptions options;
  options.env = {{"KEL_REGISTRY_DIR", dir_.Str()}};
  // A third process parses the file strictly while the writers run; it must
  // never meet a half-written file.
  const std::string reader = R"PY(
import configparser, os, sys, time
path, stop = sys.argv[1], sys.argv[2]
reads = failures = 0
deadline = time.time() + 60
while not os.path.exists(stop) and time.time() < deadline:
    try:
        with open(path, encoding='ascii') as f:
            text = f.read()
    except FileNotFoundError:
        continue
    cp = configparser.ConfigParser(delimiters=('=',), comment_prefixes=(';',),
                                   interpolation=None, strict=True, default_section='\x00')
    cp.optionxform = str
    try:
        cp.read_string(text)
        if not text.startswith('; kel-registry 1\n'):
            raise ValueError('no header')
        reads += 1
    except Exception as e:
        failures += 1
        print('bad read:', e)
print('failures', failures, 'read', 'some' if reads else 'none')
)PY";
  // The reader loops until this file appears, or at most 60 seconds.
  const std::string stopFile = dir_.Str() + "/stop";
  std::string readerOut;
  // Runs on a thread so the reader keeps polling while the writers below work.
  std::thread watcher([&] { readerOut = RunPython(reader, {UserFile(), stopFile}); });
  Kel::Test::ChildResult a, b;
  std::thread first([&] {
    a = Kel::Test::RunScenario({"registry_write_many", "a", std::to_string(kCount)}, options);
  });
  std::thread second([&] {
    b = Kel::Test::RunScenario({"registry_write_many", "b", std::to_string(kCount)}, options);
  });
  first.join();
  second.join();
  // Created only after both writers have joined, so the reader covers their whole run.
  WriteFileBytes(stopFile, "");
  watcher.join();
  // "read some" proves the reader parsed the file at least once, so zero failures means something.
  EXPECT_EQ(readerOut, "failures 0 read some\n");
  ASSERT_TRUE(a.exited && a.exitCode == 0) << a.err;
  ASSERT_TRUE(b.exited && b.exitCode == 0) << b.err;
  const std::string dump = RunPython(kPythonDump, {UserFile()});
  size_t lines = 0;
  for (char c : dump) lines += c == '\n';
  // The dump prints one line per value, so 2 x 100 = 200 lines means no extra or lost entries.
  EXPECT_EQ(lines, 2u * kCount);
  for (int i = 0; i < kCount; ++i) {
    for (const char* prefix : {"a", "b"}) {
      EXPECT_EQ(Query(kUser, "SOFTWARE\\Tallisk\\Test", prefix + std::to_string(i)),
                "4:" + ToHex(Dword(static_cast<uint32_t>(i))));
    }
  }
}

// A writer killed at each point of a write leaves the old or the new file, and
// the next write clears the temp file it left.
TEST_F(RegistryStoreTest, WriterKilledMidWriteLeavesOldOrNewFile) {
  // Values of 3000 characters make the file large enough for the child to be killed part-way
  // through writing it.
  ASSERT_TRUE(RegistryStore::SetValue(kUser, "SOFTWARE\\K", "v", kRegSz, Sz(std::string(3000, 'o'))));
  const std::string old = ReadFileBytes(UserFile());
  Kel::Test::ChildOptions options;
  options.env = {{"KEL_REGISTRY_DIR", dir_.Str()}};
  struct Case {
    const char* stage;
    bool expectNew;
  };
  // Killed after the rename the new value must show; killed while the temp file is partly written,
  // or after its sync but before the rename, the old one must.
  for (const Case& c : {Case{"renamed", true}, Case{"partly", false}, Case{"synced", false}}) {
    // Each round starts from the same old file.
    WriteFileBytes(UserFile(), old);
    auto r = Kel::Test::RunScenario({"registry_killed_write", c.stage, std::string(3000, 'n')},
                                    options);
    // The child must have died from SIGKILL at the chosen stage, not exited on its own.
    EXPECT_TRUE(r.signaled) << c.stage;
    EXPECT_EQ(r.signal, SIGKILL) << c.stage;
    EXPECT_EQ(Query(kUser, "SOFTWARE\\K", "v"),
              "1:" + ToHex(Sz(std::string(3000, c.expectNew ? 'n' : 'o'))))
        << c.stage;
    // Whatever survived must still parse under configparser's strict rules.
    EXPECT_FALSE(RunPython(kPythonDump, {UserFile()}).empty()) << c.stage;
  }
  bool leftover = false;
  for (const auto& entry : fs::directory_iterator(dir_.Path())) {
    leftover |= entry.path().filename().string().find(".tmp-") != std::string::npos;
  }
  EXPECT_TRUE(leftover);  // the last killed writer left its temp file
  // One ordinary write must remove the temp file the killed writer left.
  ASSERT_TRUE(RegistryStore::SetValue(kUser, "SOFTWARE\\K", "w", kRegDword, Dword(1)));
  for (const auto& entry : fs::directory_iterator(dir_.Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << entry.path();
  }
}

}  // namespace
}  // namespace Kel::Sys

namespace Kel::Sys {
namespace {

// Other INI writers put blanks around "=": such lines read as values, and a
// write of another value keeps them (in our own form). configparser writes
// the file, as such a tool would, and reads ours back.
TEST_F(RegistryStoreTest, BlanksAroundTheEqualsSignAreRead) {
  // configparser writes "name = value" lines, then a line padded with tabs and an indented '#'
  // comment are appended, as another INI tool might produce.
  RunPython(R"PY(
import configparser, sys
cp = configparser.ConfigParser(interpolation=None)
cp.optionxform = str
cp['SOFTWARE\\Tallisk\\Quorvane Vuzizura\\Connection'] = {'Bandwidth': 'dword:123', 'DownloadPassword': 'sz:a%3Db'}
with open(sys.argv[1], 'w') as f:
    cp.write(f)
with open(sys.argv[1], 'a') as f:
    f.write('\tThreads\t=\tdword:7   \n   # a comment of that tool\n')
)PY",
            {UserFile()});
  // Makes sure the blanks really are in the file, so the queries below test reading them.
  ASSERT_NE(ReadFileBytes(UserFile()).find("Bandwidth = dword:123"), std::string::npos);
  const std::string key = "SOFTWARE\\Tallisk\\Quorvane Vuzizura\\Connection";
  EXPECT_EQ(Query(kUser, key, "Bandwidth"), "4:" + ToHex(Dword(123)));
  EXPECT_EQ(Query(kUser, key, "DownloadPassword"), "1:" + ToHex(Sz("a=b")));
  // Tabs around the '=' and trailing spaces are stripped too.
  EXPECT_EQ(Query(kUser, key, "Threads"), "4:" + ToHex(Dword(7)));

  ASSERT_TRUE(RegistryStore::SetValue(kUser, key, "Language", kRegDword, Dword(2)));
  const std::string written = ReadFileBytes(UserFile());
  // The rewrite uses the store's own "name=value" form for every line.
  EXPECT_EQ(written.find(" = "), std::string::npos);
  EXPECT_NE(written.find("\nBandwidth=dword:123\n"), std::string::npos);
  // The indented '#' comment did not count as unreadable, so no backup was made.
  EXPECT_FALSE(fs::exists(UserFile() + ".bak"));  // nothing was unreadable
  const std::string k = ToHex(key);
  // All three old values and the new one survive the rewrite, in order.
  EXPECT_EQ(RunPython(kPythonDump, {UserFile()}),
            k + " " + ToHex("Bandwidth") + " dword " + ToHex(Dword(123)) + "\n" +
            k + " " + ToHex("DownloadPassword") + " sz " + ToHex(Sz("a=b")) + "\n" +
            k + " " + ToHex("Threads") + " dword " + ToHex(Dword(7)) + "\n" +
            k + " " + ToHex("Language") + " dword " + ToHex(Dword(2)) + "\n");
}

// A FIFO (or any file that is not a plain file) where the settings or their
// lock file belong: reads give nothing and writes fail, both at once.
TEST_F(RegistryStoreTest, FifoInPlaceOfTheFileNeitherHangsNorIsReplaced) {
  // A FIFO in place of the settings file or its lock file must not block: opening a FIFO can wait
  // until the other end is opened.
  const std::string key = "SOFTWARE\\Tallisk\\Quorvane Vuzizura\\Connection";
  for (const std::string& fifo : {UserFile(), UserFile() + ".lock"}) {
    SCOPED_TRACE(fifo);
    // Both paths are removed each round so only one of them is a FIFO.
    fs::remove(UserFile());
    fs::remove(UserFile() + ".lock");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Reads are checked only with the settings file as the FIFO; with the lock as the FIFO there
    // is no settings file to read.
    if (fifo == UserFile()) {
      std::string read = "?";
      EXPECT_TRUE(Kel::Test::ReturnsAtOnce(fifo, [&] { read = Query(kUser, key, "Bandwidth"); }));
      EXPECT_EQ(read, "<missing>");
      bool exists = true;
      EXPECT_TRUE(Kel::Test::ReturnsAtOnce(fifo, [&] { exists = RegistryStore::KeyExists(kUser, key); }));
      EXPECT_FALSE(exists);
    }
    bool written = true;
    uint32_t error = 0;
    EXPECT_TRUE(Kel::Test::ReturnsAtOnce(fifo, [&] {
      written = RegistryStore::SetValue(kUser, key, "Bandwidth", kRegDword, Dword(5));
      error = GetLastError();
    }));
    EXPECT_FALSE(written);
    // Any nonzero error is accepted, since the code depends on which path is the FIFO.
    EXPECT_NE(error, 0u);
    struct stat st;
    // lstat shows the FIFO is still there: the write neither renamed a new file over it nor
    // replaced it.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

}  // namespace
}  // namespace Kel::Sys
