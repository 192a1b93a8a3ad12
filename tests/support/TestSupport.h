// TestSupport.h: small helpers shared by the test binaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Kel::Test {

// The source tree, the build tree and the scenario helper program. Each can be
// overridden by the environment (KEL_SOURCE_DIR, KEL_BINARY_DIR,
// KEL_TEST_HELPER); otherwise it is where this build put it.
std::string SourceDir();
std::string BinaryDir();
std::string HelperPath();
// The launcher program of this build: its test build (wx assertions fatal
// under KEL_WX_ASSERT_ABORT), and the program players get.
std::string LauncherPath();
std::string ShippedLauncherPath();

// A fresh folder under the system temporary folder, removed with its content.
class TempDir {
 public:
  // Below `base`, the system's temporary folder unless given.
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path());
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::string Str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

struct ChildResult {
  bool exited = false;    // ended by exit()
  int exitCode = -1;      // when exited
  bool signaled = false;  // ended by a signal
  int signal = 0;         // when signaled
  std::string out;        // standard output
  std::string err;        // standard error
  long maxRssKb = 0;      // the child's peak resident memory
};

struct ChildOptions {
  std::string workDir;                        // "" = current folder
  std::map<std::string, std::string> env;     // added to (or replacing in) the environment
  std::string input;                          // written to standard input
  int timeoutSeconds = 60;                    // the child is killed after this
};

// Sets (or with nullopt unsets) an environment variable for the scope. Not for
// tests that run threads reading the environment at the same time.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs a program and waits for it; output is captured.
ChildResult RunProgram(const std::vector<std::string>& argv, const ChildOptions& options = {});

// Runs kel_test_helper with a scenario and its arguments.
ChildResult RunScenario(const std::vector<std::string>& args, const ChildOptions& options = {});

// Runs `operation` on a thread of its own and tells whether it returned within
// 10 s. One that did not is taken to hang on the FIFO `fifo`, which is then
// opened for writing and for reading and closed, so that a reader sees the
// end, a writer's open returns, and the test can end.
bool ReturnsAtOnce(const std::string& fifo, const std::function<void()>& operation);

// Runs `operation` on a thread of its own whose file access obeys the files'
// modes even for root (the thread gives up its rights to pass them; threads
// it starts inherit that). False, without running it, when the rights cannot
// be given up.
bool RunBoundByFileModes(const std::function<void()>& operation);

// Runs Python 3 with a script; its arguments follow as sys.argv[1:]. Fails the
// test (via ADD_FAILURE) and returns "" when Python exits non-zero.
std::string RunPython(const std::string& script, const std::vector<std::string>& args = {},
                      const std::string& input = {});

// "<relative path> <SHA-1>" of every file below `root`, sorted, from Python.
std::string TreeDigest(const std::filesystem::path& root);

// Whole-file helpers for fixtures.
std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// Pieces of `text` between separators (a witness's output lines, fields); a
// separator at the very end gives no empty last piece.
std::vector<std::string> Split(const std::string& text, char separator);

// "key=value" lines (a child's report) as a map; lines without "=" are skipped.
std::map<std::string, std::string> ParseLines(const std::string& text);

// The IPv4 addresses (host byte order) that `getent ahostsv4` gives for a host;
// empty, with a test failure, when getent fails or prints something else.
std::set<uint32_t> GetentIPv4Addresses(const std::string& host);

// `size` pseudo-random bytes, the same for the same seed.
std::string RandomBytes(size_t size, uint32_t seed);

// Hex of bytes, lower case, for comparing with witnesses.
std::string ToHex(const std::string& bytes);

}  // namespace Kel::Test
