// The crash handler. Crashes happen in children (the helper program run in a
// temporary installation root); their crash logs are read by Python's
// configparser and their dumps loaded by gdb, neither of which we wrote.
#include "config/CrashHandler.h"

#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/AppEnvironment.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TmpfsMount.h"

namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

// The fixed key order every crash log begins with. Expected appends the optional CorruptData key,
// then Created, then the optional CrashInfo key. configparser keeps file order, so tests that
// compare the whole key list fail on any reordered, missing or extra key.
const std::vector<std::string> kKeysBeforeFlags = {
    "ExceptionAddress", "ExceptionCode",  "Version",      "64Bit",       "ExternalDumpHandlerUsed",
    "ClientCreated",    "GraphicsCard",   "GraphicsDriver", "Processor", "ProcessorCount",
    "MacAddress",       "OS",             "RunningTime",  "Scope",       "SoundCard",
    "SoundDriver",      "SystemMemory",   "UsedMemory",   "FreeMemory",  "MemoryLoad"};

// Reads a crash log as the crash server would, checks its line ends and
// value shapes, and prints "keys=<k1,k2,...>", "tail=<hex of the last bytes>"
// and every "key=value".
constexpr const char* kLogReader = R"PY(
import configparser, re, sys, datetime
data = open(sys.argv[1], 'rb').read()
for i, b in enumerate(data):
    if b == 0x0a and data[i - 1] != 0x0d:
        sys.exit('bare line feed at %d' % i)
cp = configparser.ConfigParser(interpolation=None)
cp.optionxform = str
cp.read_string(data.decode('utf-8'))
if cp.sections() != ['ExceptionInfo']:
    sys.exit('sections %r' % cp.sections())
info = cp['ExceptionInfo']
if not data.startswith(b'[ExceptionInfo]\r\n'):
    sys.exit('head')
if not re.fullmatch(r'[0-9a-f]{8,}', info['ExceptionCode']):
    sys.exit('code ' + info['ExceptionCode'])
int(info['ExceptionAddress'])
for key in ('ClientCreated', 'Created'):
    datetime.datetime.strptime(info[key], '%Y-%m-%d %H:%M:%S')
if not re.fullmatch(r'(\d+d )?\d\d:\d\d:\d\d\.\d{3}', info['RunningTime']):
    sys.exit('running time ' + info['RunningTime'])
print('keys=' + ','.join(info.keys()))
print('tail=' + data[-24:].hex())
for k, v in info.items():
    print('%s=%s' % (k, v))
)PY";

// What kLogReader reports: the log's keys in file order, the hex of its last 24 bytes, and each
// key's value. Because ParseLines reads every output line, values also holds the reader's own
// "keys" and "tail" lines.
struct CrashLog {
  std::vector<std::string> keys;
  std::string tailHex;
  std::map<std::string, std::string> values;
};

using Kel::Test::ParseLines;

class CrashHandlerTest : public ::testing::Test {
 protected:
  // Runs the helper with a scenario name and its arguments. The working directory is root_, so the
  // relative crash folder "out/crashes" lands inside the temporary root. KEL_LOCK_DIR is set after
  // the caller's map is taken, so it overrides any caller value.
  T::ChildResult Run(const std::vector<std::string>& args,
                     std::map<std::string, std::string> env = {}) {
    T::ChildOptions options;
    options.workDir = root_.Str();
    options.env = std::move(env);
    options.env["KEL_LOCK_DIR"] = (root_.Path() / "locks").string();
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's own handlers would take the signals first.
    options.env["ASAN_OPTIONS"] =
        "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
#endif
    return T::RunScenario(args, options);
  }

  // The default crash folder, relative to the working directory that Run sets. The log and dump
  // are named after the helper program.
  fs::path Crashes() const { return root_.Path() / "out" / "crashes"; }
  fs::path LogPath() const { return Crashes() / "kel_test_helper.log"; }
  fs::path DumpPath() const { return Crashes() / "kel_test_helper.dmp"; }

  // The program players get, or its test build, which takes the test modes
  // (KEL_CRASH_HANDLER_MODE).
  static fs::path HandlerProgram(bool testBuild) {
    // An empty middle component leaves the shipped build directly under tools. The test build sits
    // one level deeper, in tools/testing.
    return fs::path(T::BinaryDir()) / "tools" / (testBuild ? "testing" : "") / "QuorvaneCrashHandler.exe";
  }
  // The old link is removed first because create_symlink fails on an existing path. This lets a
  // test switch between the two builds, as ShippedExternalProgramIgnoresTheTestModes does.
  void InstallHandlerProgram(bool testBuild = false) {
    fs::create_directories(root_.Path() / "bin32");
    fs::remove(root_.Path() / "bin32" / "QuorvaneCrashHandler.exe");
    fs::create_symlink(HandlerProgram(testBuild), root_.Path() / "bin32" / "QuorvaneCrashHandler.exe");
  }

  // A log the reader rejects prints no "keys" or "tail" line. operator[] then yields empty
  // strings, and the key comparisons fail instead of crashing the test.
  CrashLog ReadLog() {
    CrashLog log;
    const std::string out = T::RunPython(kLogReader, {LogPath().string()});
    log.values = ParseLines(out);
    log.keys = T::Split(log.values["keys"], ',');
    log.tailHex = log.values["tail"];
    return log;
  }

  // gdb's backtrace of the dump, then "$1 = <pc>".
  std::string Backtrace() {
    // -nx skips gdb's init files so the output depends only on the binary and the dump. "p/x $pc"
    // adds the line ParseHexPc reads.
    const T::ChildResult r = T::RunProgram(
        {"gdb", "-batch", "-nx", "-ex", "bt", "-ex", "p/x $pc", T::HelperPath(), DumpPath().string()});
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    return r.out;
  }

  // Example: Expected(true, true) gives the 20 base keys plus CorruptData, Created and CrashInfo,
  // 23 keys in all. Expected(false, false) gives 21.
  static std::vector<std::string> Expected(bool corrupt, bool crashInfo) {
    std::vector<std::string> keys = kKeysBeforeFlags;
    if (corrupt) keys.push_back("CorruptData");
    keys.push_back("Created");
    if (crashInfo) keys.push_back("CrashInfo");
    return keys;
  }

  static std::string Hex(const std::string& bytes) { return T::ToHex(bytes); }

  // A fresh temporary root for each test, so no test sees another's crash files.
  T::TempDir root_;
};

// Returns 0 when gdb printed no pc. The offset 7 skips "$1 = 0x", and stoull stops at the first
// non-hex character. Example: "$1 = 0x401a2c\n" gives 0x401a2c.
uint64_t ParseHexPc(const std::string& gdbOut) {
  const size_t at = gdbOut.find("$1 = 0x");
  if (at == std::string::npos) return 0;
  return std::stoull(gdbOut.substr(at + 7), nullptr, 16);
}

TEST_F(CrashHandlerTest, SegmentationFaultWritesLogAndDumpThatGdbLoads) {
  // The notification folder must exist for the handler to use it. The test requires it to be empty
  // again at the end.
  fs::create_directories(root_.Path() / "notify" / "notifications");
  const T::ChildResult r =
      Run({"crash_segv"}, {{"KEL_TEST_NOTIFICATION_FOLDER", (root_.Path() / "notify/").string()}});
  // The handler writes its files and the process still ends by the original signal, not by an exit
  // code.
  EXPECT_TRUE(r.signaled && r.signal == SIGSEGV) << r.out << r.err;

  const CrashLog log = ReadLog();
  EXPECT_EQ(log.keys, Expected(false, false));
  EXPECT_EQ(log.values.at("ExceptionCode"), "c0000005");
  // The flag follows the pointer width of the build under test.
  EXPECT_EQ(log.values.at("64Bit"), sizeof(void*) == 8 ? "1" : "0");
  EXPECT_EQ(log.values.at("ExternalDumpHandlerUsed"), "0");
  EXPECT_EQ(log.values.at("Version"), "17.4.2.170258");
  EXPECT_EQ(log.values.at("Scope"), "");
  // No crash text: the file ends with the "Created" line and one more line end.
  EXPECT_EQ(log.tailHex.substr(log.tailHex.size() - 8), Hex("\r\n\r\n"));

  const std::string bt = Backtrace();
  EXPECT_NE(bt.find("CrashHereSegv"), std::string::npos) << bt;
  EXPECT_NE(bt.find("KelScenario_crash_segv"), std::string::npos) << bt;
  // The log holds the address in decimal (the reader checks it with int()), while gdb prints hex.
  // Both are compared as numbers.
  EXPECT_EQ(ParseHexPc(bt), std::stoull(log.values.at("ExceptionAddress"))) << bt;

  // The crash's notification file is gone again; nothing else is left.
  EXPECT_TRUE(fs::is_empty(root_.Path() / "notify" / "notifications"));
  // Two crash files, nothing else, and no system core file.
  std::vector<std::string> names;
  // Directory order is unspecified, hence the sort before comparing with the expected two names.
  for (const auto& entry : fs::directory_iterator(Crashes()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"kel_test_helper.dmp", "kel_test_helper.log"}));
}

TEST_F(CrashHandlerTest, EverySignalOfAFaultIsReportedWithItsCode) {
  // One row per fault kind: the helper's argument, the signal the process must end by, the logged
  // code, and a function the backtrace must show.
  struct Row {
    const char* kind;
    int signal;
    const char* code;
    const char* function;
  } rows[] = {{"ill", SIGILL, "c000001d", "CrashHereIll"},
              {"fpe", SIGFPE, "c0000094", "CrashHereFpe"},
              {"bus", SIGBUS, "c0000005", "CrashHereBus"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    const T::ChildResult r = Run({"crash_signal", row.kind});
    EXPECT_TRUE(r.signaled && r.signal == row.signal) << r.out << r.err;
    EXPECT_EQ(ReadLog().values["ExceptionCode"], row.code);
    EXPECT_NE(Backtrace().find(row.function), std::string::npos);
    // Clears the folder so the next row cannot pass on the previous row's files.
    fs::remove_all(Crashes());
  }
}

TEST_F(CrashHandlerTest, DumpIsAnElfCoreWithTheNotesDebuggersNeed) {
  // Only the files are examined; the child's result does not matter here.
  Run({"crash_segv"});
  const T::ChildResult header = T::RunProgram({"readelf", "-h", DumpPath().string()});
  EXPECT_NE(header.out.find("CORE (Core file)"), std::string::npos) << header.out;
  const T::ChildResult notes = T::RunProgram({"readelf", "-n", DumpPath().string()});
  for (const char* note : {"NT_PRSTATUS", "NT_PRPSINFO", "NT_AUXV", "NT_FILE", "NT_FPREGSET"})
    EXPECT_NE(notes.out.find(note), std::string::npos) << note << "\n" << notes.out;
  // 16u << 20 caps the dump at 16 MiB.
  EXPECT_LE(fs::file_size(DumpPath()), 16u << 20);
}

TEST_F(CrashHandlerTest, FatalStopLogEndsWithItsTextAndCarriesTheCorruptFlag) {
  // The second argument is the crash text, and "corrupt" asks for the CorruptData flag. A fatal
  // stop ends the process by SIGTRAP.
  const T::ChildResult r = Run({"crash_fatal", "the index is broken", "corrupt"});
  EXPECT_TRUE(r.signaled && r.signal == SIGTRAP) << r.out << r.err;
  const CrashLog log = ReadLog();
  EXPECT_EQ(log.keys, Expected(true, true));
  EXPECT_EQ(log.values.at("ExceptionCode"), "80000003");
  EXPECT_EQ(log.values.at("CorruptData"), "1");
  EXPECT_EQ(log.values.at("CrashInfo"), "the index is broken");
  // The crash line already ends in CR LF, and the conversion adds one CR.
  const std::string bytes = T::ReadFileBytes(LogPath());
  // configparser strips the trailing CR from the value, so the raw bytes are checked here. The
  // text line ends in CR CR LF, followed by the blank line's CR LF.
  const std::string end = "CrashInfo=the index is broken\r\r\n\r\n";
  ASSERT_GE(bytes.size(), end.size());
  EXPECT_EQ(bytes.substr(bytes.size() - end.size()), end);

  const std::string bt = Backtrace();
  EXPECT_NE(bt.find("FatalStopHere"), std::string::npos) << bt;
  // The trap reports the address after the breakpoint; the log names the breakpoint.
  EXPECT_EQ(ParseHexPc(bt), std::stoull(log.values.at("ExceptionAddress")) + 1) << bt;
}

TEST_F(CrashHandlerTest, AbortEndsInAFatalStopWithAnEmptyText) {
  // abort goes through the terminate handler into a fatal stop. The key list includes CrashInfo,
  // with an empty value, but not CorruptData.
  const T::ChildResult r = Run({"crash_abort"});
  EXPECT_TRUE(r.signaled && r.signal == SIGTRAP) << r.out << r.err;
  const CrashLog log = ReadLog();
  EXPECT_EQ(log.keys, Expected(false, true));
  EXPECT_EQ(log.values.at("ExceptionCode"), "80000003");
  EXPECT_EQ(log.values.at("CrashInfo"), "");
  const std::string bt = Backtrace();
  EXPECT_NE(bt.find("TerminateHandler"), std::string::npos) << bt;
  EXPECT_NE(bt.find("AbortHere"), std::string::npos) << bt;
}

TEST_F(CrashHandlerTest, StackOverflowIsReportedFromTheSignalStack) {
  // The overflow runs once on the main thread and once on a second thread. Both must be caught on
  // the signal stack.
  for (const char* where : {"main", "thread"}) {
    SCOPED_TRACE(where);
    const T::ChildResult r = Run({"crash_stack_overflow", where});
    EXPECT_TRUE(r.signaled && r.signal == SIGSEGV) << r.out << r.err;
    const CrashLog log = ReadLog();
    EXPECT_EQ(log.values.at("ExceptionCode"), "c00000fd");
    // "bt 3" prints only the three innermost frames of the very deep stack, so the overflowing
    // function must be among them.
    const T::ChildResult bt = T::RunProgram(
        {"gdb", "-batch", "-nx", "-ex", "bt 3", T::HelperPath(), DumpPath().string()});
    EXPECT_NE(bt.out.find("OverflowTheStack"), std::string::npos) << bt.out << bt.err;
    fs::remove_all(Crashes());
  }
}

TEST_F(CrashHandlerTest, TwoThreadsCrashingTogetherLeaveOneWholeSetOfFiles) {
  // Both threads fault, but the log must still be one complete log with the base key set, and the
  // dump must show the second thread's entry.
  const T::ChildResult r = Run({"crash_two_threads"});
  EXPECT_TRUE(r.signaled && r.signal == SIGSEGV) << r.out << r.err;
  const CrashLog log = ReadLog();
  EXPECT_EQ(log.keys, Expected(false, false));
  EXPECT_EQ(log.values.at("ExceptionCode"), "c0000005");
  const std::string bt = Backtrace();
  EXPECT_NE(bt.find("CrashHereSegv"), std::string::npos) << bt;
  EXPECT_NE(bt.find("KelThread::ThreadProc"), std::string::npos) << bt;
}

TEST_F(CrashHandlerTest, CrashInsideTheHandlerEndsTheProcessAtOnce) {
  // On Linux 128 + SIGSEGV is 139. A normal exit code with no dump shows the handler gave up at
  // once rather than faulting again.
  const T::ChildResult r = Run({"crash_in_handler"});
  // Ended by the handler's own exit (128 + SIGSEGV), not by a loop of faults
  // or the system's action on a blocked signal.
  EXPECT_TRUE(r.exited && r.exitCode == 128 + SIGSEGV) << r.exited << " " << r.exitCode << " "
                                                       << r.signal << r.err;
  EXPECT_FALSE(fs::exists(DumpPath()));
}

TEST_F(CrashHandlerTest, ASecondCrashReplacesTheFilesOfTheFirst) {
  // Each run overwrites the same two base names, so exactly two entries remain and the log carries
  // the second text.
  Run({"crash_fatal", "first"});
  Run({"crash_fatal", "second"});
  EXPECT_EQ(ReadLog().values.at("CrashInfo"), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(Crashes()), fs::directory_iterator()), 2);
}

// The shared names of the link to the external program, as /dev/shm lists them.
std::vector<std::string> LinkNames(const std::string& pid) {
  // Matches the program name followed directly by the pid anywhere in an entry's name, for pid
  // 4242 for example "kel_test_helper4242".
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    if (name.find("kel_test_helper" + pid) != std::string::npos) found.push_back(name);
  }
  return found;
}

TEST_F(CrashHandlerTest, ExternalProgramReceivesTheBlockAndNoOwnDumpIsWritten) {
  // In record-block mode the test build writes the block it received to KEL_CRASH_HANDLER_RECORD
  // instead of writing a dump.
  InstallHandlerProgram(true);
  const fs::path record = root_.Path() / "block.bin";
  const T::ChildResult r = Run({"crash_segv"}, {{"KEL_CRASH_HANDLER_MODE", "record-block"},
                                                {"KEL_CRASH_HANDLER_RECORD", record.string()}});
  EXPECT_TRUE(r.signaled && r.signal == SIGSEGV) << r.out << r.err;
  // The helper prints a "pid=" line before crashing.
  const std::string pid = ParseLines(r.out)["pid"];
  ASSERT_FALSE(pid.empty());

  EXPECT_EQ(ReadLog().values.at("ExternalDumpHandlerUsed"), "1");
  EXPECT_FALSE(fs::exists(DumpPath()));
  // The program writes the record after the launcher has ended: bounded wait.
  for (int i = 0; i < 100 && !fs::exists(record); ++i) usleep(20000);
  ASSERT_TRUE(fs::exists(record));
  // 268 bytes is a 260-byte name field followed by two little-endian 32-bit unsigned fields.
  // "rest" counts the non-zero bytes after the first NUL, so 0 means the name is zero-padded.
  const std::string out = T::RunPython(R"PY(
import struct, sys
block = open(sys.argv[1], 'rb').read()
assert len(block) == 268, len(block)
name, thread, address = struct.unpack('<260sII', block)
print('name=' + name.split(b'\0')[0].decode())
print('rest=%d' % len(name.split(b'\0', 1)[1].strip(b'\0')))
print('thread=%d' % thread)
print('address=%d' % address)
)PY",
                                       {record.string()});
  auto block = ParseLines(out);
  // The base name is relative to the working directory and has no extension; the external program
  // adds its own.
  EXPECT_EQ(block["name"], "out/crashes/kel_test_helper");
  EXPECT_EQ(block["rest"], "0");
  // On Linux the main thread's id equals the process id.
  EXPECT_EQ(block["thread"], pid);  // the main thread crashed
  EXPECT_NE(block["address"], "0");
  // The shared-memory names are gone after the crash.
  EXPECT_TRUE(LinkNames(pid).empty());
}

TEST_F(CrashHandlerTest, BaseNameTooLongForTheBlockLeavesTheDumpToTheProcess) {
  InstallHandlerProgram(true);
  const fs::path record = root_.Path() / "block.bin";
  // 260 bytes or more with the program name: the block could only hold it cut.
  const std::string userData = root_.Str() + "/" + std::string(250, 'u') + "/";
  const T::ChildResult r = Run({"crash_segv"}, {{"KEL_CRASH_HANDLER_MODE", "record-block"},
                                                {"KEL_CRASH_HANDLER_RECORD", record.string()},
                                                {"KEL_TEST_USER_DATA_FOLDER", userData}});
  EXPECT_TRUE(r.signaled && r.signal == SIGSEGV) << r.out << r.err;
  // The crash folder follows KEL_TEST_USER_DATA_FOLDER rather than the default.
  const fs::path base = fs::path(userData) / "crashes" / "kel_test_helper";
  const std::string log = T::ReadFileBytes(base.string() + ".log");
  EXPECT_NE(log.find("ExternalDumpHandlerUsed=0\r\n"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(base.string() + ".dmp"));
  // The process writes its own dump and never hands the external program a block, so no record
  // appears.
  EXPECT_FALSE(fs::exists(record));
}

// Lines of an strace log that allocate memory, made by the crashing thread
// after it took the signal.
std::vector<std::string> AllocationsAfterTheSignal(const std::string& trace) {
  // strace -f prefixes each line with its pid. The first SIGSEGV or SIGTRAP delivery not sent by
  // tkill marks the crashing thread; SI_TKILL marks a signal raised on purpose. From then on only
  // that thread's brk, mmap and mremap lines are collected.
  std::vector<std::string> found;
  std::string crashing;
  for (const std::string& line : T::Split(trace, '\n')) {
    const std::string pid = line.substr(0, line.find(' '));
    if (crashing.empty()) {
      const bool crash = line.find("--- SIGSEGV") != std::string::npos ||
                         line.find("--- SIGTRAP") != std::string::npos;
      if (crash && line.find("SI_TKILL") == std::string::npos) crashing = pid;
      continue;
    }
    if (pid != crashing) continue;
    for (const char* call : {" brk(", " mmap(", " mremap("})
      if (line.find(call) != std::string::npos) found.push_back(line);
  }
  // A sentinel entry makes the empty-list expectation fail when the trace shows no crash at all.
  if (crashing.empty()) found.push_back("no signal in the trace");
  return found;
}

TEST_F(CrashHandlerTest, HandlerAllocatesNothing) {
  // The fatal stop, two threads and stack overflow each reach the handler by a different path.
  const std::vector<std::vector<std::string>> rows = {
      {"crash_segv"}, {"crash_fatal", "text"}, {"crash_two_threads"}, {"crash_stack_overflow"}};
  for (const auto& args : rows) {
    SCOPED_TRACE(args[0]);
    const std::string trace = (root_.Path() / "trace.txt").string();
    // strace must start the helper itself, so Run is not used and its environment is rebuilt by
    // hand.
    std::vector<std::string> argv = {"strace", "-f", "-o", trace, "-e", "trace=brk,mmap,mremap",
                                     T::HelperPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    T::ChildOptions options;
    options.workDir = root_.Str();
    options.env["KEL_LOCK_DIR"] = (root_.Path() / "locks").string();
#if defined(__SANITIZE_ADDRESS__)
    options.env["ASAN_OPTIONS"] =
        "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
#endif
    const T::ChildResult r = T::RunProgram(argv, options);
    // GTEST_SKIP leaves the whole test, including the remaining rows.
    if (!fs::exists(trace)) GTEST_SKIP() << "strace cannot trace here: " << r.err;
    EXPECT_EQ(AllocationsAfterTheSignal(T::ReadFileBytes(trace)), std::vector<std::string>{});
    // The log must still be written under tracing, so an empty allocation list means something.
    EXPECT_TRUE(fs::exists(LogPath()));
    fs::remove_all(Crashes());
  }
}

TEST_F(CrashHandlerTest, ExternalProgramWritesADumpGdbLoads) {
  // The shipped build is installed, so the dump comes from the external program.
  InstallHandlerProgram();
  const T::ChildResult r = Run({"crash_fatal", "outside"});
  EXPECT_TRUE(r.signaled && r.signal == SIGTRAP) << r.out << r.err;
  EXPECT_EQ(ReadLog().values.at("ExternalDumpHandlerUsed"), "1");
  // The external program finishes after the process has ended. The loop waits up to about 2 s for
  // the dump.
  for (int i = 0; i < 100 && !fs::exists(DumpPath()); ++i) usleep(20000);
  const std::string bt = Backtrace();
  EXPECT_NE(bt.find("FatalStopHere"), std::string::npos) << bt;
}

TEST_F(CrashHandlerTest, EndedExternalProgramLeavesTheDumpToTheProcess) {
  InstallHandlerProgram(true);
  // exit-now ends the external program at once. The process notices, logs
  // ExternalDumpHandlerUsed=0 and writes its own dump.
  const T::ChildResult r = Run({"crash_segv"}, {{"KEL_CRASH_HANDLER_MODE", "exit-now"}});
  EXPECT_TRUE(r.signaled && r.signal == SIGSEGV) << r.out << r.err;
  EXPECT_EQ(ReadLog().values.at("ExternalDumpHandlerUsed"), "0");
  EXPECT_NE(Backtrace().find("CrashHereSegv"), std::string::npos);
}

// The program players get writes its dump whatever test mode its
// environment names; the modes' names are not even in its bytes. The test
// build obeys them (the control).
TEST_F(CrashHandlerTest, ShippedExternalProgramIgnoresTheTestModes) {
  const fs::path record = root_.Path() / "block.bin";
  // no-dump asks the program to skip the dump; record-block asks it to write the received block to
  // the record path.
  const std::map<std::string, std::string> modes[] = {
      {{"KEL_CRASH_HANDLER_MODE", "no-dump"}},
      {{"KEL_CRASH_HANDLER_MODE", "record-block"}, {"KEL_CRASH_HANDLER_RECORD", record.string()}},
  };
  for (const bool testBuild : {true, false}) {
    // Runs the test build first, then the shipped build, replacing the link before each pass.
    InstallHandlerProgram(testBuild);
    for (const auto& env : modes) {
      SCOPED_TRACE(env.at("KEL_CRASH_HANDLER_MODE") + (testBuild ? ", test build" : ", shipped"));
      fs::remove_all(Crashes());
      const T::ChildResult r = Run({"crash_fatal", "outside"}, env);
      EXPECT_TRUE(r.signaled && r.signal == SIGTRAP) << r.out << r.err;
      EXPECT_EQ(ReadLog().values.at("ExternalDumpHandlerUsed"), "1");
      // Only the test build in record-block mode writes a record.
      const bool recorded = env.count("KEL_CRASH_HANDLER_RECORD") != 0 && testBuild;
      // The program ends after the launcher: bounded waits for what it writes.
      for (int i = 0; i < 100 && !fs::exists(recorded ? record : DumpPath()); ++i) usleep(20000);
      // The test build writes no dump in either mode. The shipped build writes a dump in both
      // modes and never writes a record.
      if (testBuild) {
        EXPECT_EQ(fs::exists(record), recorded);
        EXPECT_FALSE(fs::exists(DumpPath()));
      } else {
        EXPECT_FALSE(fs::exists(record));
        EXPECT_NE(Backtrace().find("FatalStopHere"), std::string::npos);
      }
      // Clears the record so the next pass starts without it.
      fs::remove(record);
    }
  }
  // The Python line searches each binary's raw bytes for these five strings and prints those
  // present, in this order. Expected: none in the shipped build, all five in the test build.
  const std::string names = "[b'KEL_CRASH_HANDLER_MODE', b'KEL_CRASH_HANDLER_RECORD', b'record-block', b'no-dump',"
                            " b'exit-now']";
  EXPECT_EQ(T::RunPython("import sys\n"
                         "for f in sys.argv[1:]:\n"
                         "    data = open(f, 'rb').read()\n"
                         "    print([n.decode() for n in " + names + " if n in data])\n",
                         {HandlerProgram(false).string(), HandlerProgram(true).string()}),
            "[]\n['KEL_CRASH_HANDLER_MODE', 'KEL_CRASH_HANDLER_RECORD', 'record-block', 'no-dump', 'exit-now']\n");
}

TEST_F(CrashHandlerTest, NormalEndLeavesNoSharedNames) {
  InstallHandlerProgram();
  // A normal end with the shipped program installed.
  const T::ChildResult r = Run({"crash_shutdown"});
  EXPECT_TRUE(r.exited && r.exitCode == 0) << r.out << r.err;
  const std::string pid = ParseLines(r.out)["pid"];
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(LinkNames(pid).empty());
  // No crash folder is ever created on a normal end.
  EXPECT_FALSE(fs::exists(Crashes()));
}

// Checks the pure mapping from signal, si_code and the overflow flag to the stored code. A SIGSEGV
// with the overflow flag set maps to a different code than a plain access fault. SIGBUS maps like
// SIGSEGV.
TEST(CrashCodeTest, SignalsMapToStoredCrashCodes) {
  struct Row {
    int signal;
    int code;
    bool overflow;
    uint32_t expected;
  } rows[] = {
      {SIGSEGV, SEGV_MAPERR, false, 0xc0000005u}, {SIGBUS, BUS_ADRERR, false, 0xc0000005u},
      {SIGSEGV, SEGV_ACCERR, true, 0xc00000fdu},  {SIGILL, ILL_ILLOPC, false, 0xc000001du},
      {SIGFPE, FPE_INTDIV, false, 0xc0000094u},   {SIGFPE, FPE_INTOVF, false, 0xc0000095u},
      {SIGFPE, FPE_FLTDIV, false, 0xc000008eu},   {SIGFPE, FPE_FLTINV, false, 0xc0000090u},
      {SIGTRAP, SI_KERNEL, false, 0x80000003u},
  };
  for (const Row& row : rows)
    EXPECT_EQ(Kel::CrashHandler::ExceptionCodeOf(row.signal, row.code, row.overflow), row.expected)
        << row.signal << " " << row.code;
}

// ReadKeyValueFile splits at the first '=', so "a=b=c" gives a -> "b=c". It skips lines without
// '=' (the section header and the blank line), and a later duplicate wins. An LF-only line and an
// empty key are accepted. Only one CR is dropped, so "T\r\r\n" gives "T\r".
TEST(KeyValueFileTest, SplitsAtTheFirstEqualsAndDropsOneCarriageReturn) {
  T::TempDir dir;
  const fs::path file = dir.Path() / "crash.log";
  T::WriteFileBytes(file,
                    "[ExceptionInfo]\r\n"
                    "a=b=c\r\n"
                    "ExceptionAddress=123\r\n"
                    "no equals sign\r\n"
                    "dup=first\r\n"
                    "dup=second\r\n"
                    "=empty key\n"
                    "CrashInfo=T\r\r\n"
                    "\r\n");
  // Entries already in the map stay; the file's entries are merged in.
  std::map<std::string, std::string> values{{"kept", "1"}};
  ReadKeyValueFile(file.string(), values);
  const std::map<std::string, std::string> expected{
      {"kept", "1"},      {"a", "b=c"},      {"ExceptionAddress", "123"},
      {"dup", "second"}, {"", "empty key"}, {"CrashInfo", "T\r"}};
  EXPECT_EQ(values, expected);

  std::map<std::string, std::string> untouched{{"x", "y"}};
  // A missing file leaves the map exactly as it was.
  ReadKeyValueFile((dir.Path() / "missing.log").string(), untouched);
  EXPECT_EQ(untouched, (std::map<std::string, std::string>{{"x", "y"}}));
}

TEST(CrashFilesTest, ListingIgnoresCaseAndReportsLowerCasePaths) {
  T::TempDir dir;
  const std::string userData = dir.Str() + "/";
  // GetCrashesFolder appends "crashes/" to the user data folder.
  SetUserDataFolder(userData);
  EXPECT_EQ(Kel::CrashHandler::GetCrashesFolder(), userData + "crashes/");
  fs::create_directories(dir.Path() / "crashes" / "sub");
  for (const char* name : {"Trailgate.DMP", "trailgate_test.dmp", "Trailgate.log", "other.dmp"})
    T::WriteFileBytes(dir.Path() / "crashes" / name, "x");
  T::WriteFileBytes(dir.Path() / "crashes" / "sub" / "trailgate.dmp", "x");
  // The pattern matches case-insensitively in the folder itself only. Trailgate.DMP and
  // trailgate_test.dmp match. The .log file, other.dmp and the sub folder's file do not.
  std::vector<std::string> found = Kel::CrashHandler::ListCrashFiles("trailgate*.dmp");
  std::sort(found.begin(), found.end());
  const std::string folder = userData + "crashes/";
  std::string lowerFolder = folder;
  // The whole returned path is lowercase, folder included.
  for (char& c : lowerFolder) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(found, (std::vector<std::string>{lowerFolder + "trailgate.dmp",
                                             lowerFolder + "trailgate_test.dmp"}));
  // An empty folder restores the default "out/crashes/", so later tests see the default.
  SetUserDataFolder("");
  EXPECT_EQ(Kel::CrashHandler::GetCrashesFolder(), "out/crashes/");
}

TEST(CrashFilesTest, MiniDumpOfTheRunningProcessLoadsAsACore) {
  T::TempDir dir;
  const std::string path = (dir.Path() / "self.dmp").string();
  // With no crash context, the dump describes the live test process itself.
  ASSERT_TRUE(Kel::CrashHandler::WriteMiniDump(nullptr, path.c_str()));
  const T::ChildResult header = T::RunProgram({"readelf", "-h", "-n", path});
  EXPECT_NE(header.out.find("CORE (Core file)"), std::string::npos) << header.out;
  EXPECT_NE(header.out.find("NT_AUXV"), std::string::npos) << header.out;
}

}  // namespace

namespace {

// The first Ethernet adapter's address, read by Python from /sys/class/net.
TEST_F(CrashHandlerTest, CrashLogCarriesTheFirstEthernetAddress) {
  // The first interface in sorted name order that is not lo, has type 1 and has a non-zero
  // address. Its address is printed as a decimal integer, or 0 if none qualifies. Example:
  // "00:00:00:00:01:00" prints 256, the form the log uses.
  const std::string expected = T::Split(T::RunPython(R"PY(
import os
value = 0
base = '/sys/class/net'
for name in sorted(os.listdir(base)) if os.path.isdir(base) else []:
    try:
        kind = open(os.path.join(base, name, 'type')).read().strip()
        address = open(os.path.join(base, name, 'address')).read().strip()
    except OSError:
        continue
    number = int(address.replace(':', '') or '0', 16)
    if name != 'lo' and kind == '1' and number != 0:
        value = number
        break
print(value)
)PY"), '\n')[0];
  const T::ChildResult r = Run({"crash_segv"});
  EXPECT_TRUE(r.signaled && r.signal == SIGSEGV) << r.out << r.err;
  EXPECT_EQ(ReadLog().values.at("MacAddress"), expected);
}

// A handler that another part of the process replaced is put back when the
// guard is switched on again, so the crash still leaves its files.
TEST_F(CrashHandlerTest, GuardPutsBackAReplacedHandler) {
  // The helper replaces the handler, switches the guard on again and prints "guard=1". The crash
  // must still leave both files.
  const T::ChildResult r = Run({"crash_segv_replaced"});
  EXPECT_TRUE(r.signaled && r.signal == SIGSEGV) << r.out << r.err;
  EXPECT_NE(r.out.find("guard=1"), std::string::npos) << r.out;
  ASSERT_TRUE(fs::exists(LogPath()));
  EXPECT_EQ(ReadLog().values.at("ExceptionCode"), "c0000005");
  EXPECT_TRUE(fs::exists(DumpPath()));
}

// A small file system of its own for the crash files; skipped where mounting
// is not permitted.
class FullDiskCrashTest : public CrashHandlerTest {
 protected:
  void SetUp() override {
    // The mount is attempted when the fixture is constructed; SetUp only checks whether it
    // succeeded.
    if (!mount_.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  }

  // 64 KiB: enough for the log but not for a dump.
  static constexpr uint64_t kSize = 64 * 1024;
  // Declared before mount_ so it is initialised first. root_ in the base class already exists by
  // then.
  fs::path small_ = root_.Path() / "small";
  T::TmpfsMount mount_{small_, kSize};
};

// The dump does not fit: none is left behind (a stub would be offered for
// upload at the next start and no debugger loads it); the log does fit.
TEST_F(FullDiskCrashTest, DumpThatDoesNotFitIsNotLeftBehind) {
  // Points the crash folder into the small mount.
  const T::ChildResult r = Run({"crash_segv"}, {{"KEL_TEST_USER_DATA_FOLDER", small_.string() + "/"}});
  EXPECT_TRUE(r.signaled && r.signal == SIGSEGV) << r.out << r.err;
  const fs::path base = small_ / "crashes" / "kel_test_helper";
  // gtest evaluates the streamed message only on failure, so file_size runs only when the dump
  // exists.
  EXPECT_FALSE(fs::exists(base.string() + ".dmp")) << fs::file_size(base.string() + ".dmp") << " bytes left";
  const std::string log = T::ReadFileBytes(base.string() + ".log");
  EXPECT_NE(log.find("ExceptionCode=c0000005\r\n"), std::string::npos) << log;
  // The size check keeps substr valid for logs shorter than 4 bytes. The log must end complete.
  EXPECT_EQ(log.substr(log.size() < 4 ? 0 : log.size() - 4), "\r\n\r\n");

  // With the disk filled to the last byte even the log cannot be written:
  // nothing at all is left then, and the process still ends by its signal.
  fs::remove(base.string() + ".log");
  // kSize bytes fill the mount; the write stops once the file system is full.
  std::string filler(kSize, 'f');
  {
    std::ofstream out(small_ / "filler", std::ios::binary);
    out.write(filler.data(), static_cast<std::streamsize>(filler.size()));
  }
  const T::ChildResult again = Run({"crash_segv"}, {{"KEL_TEST_USER_DATA_FOLDER", small_.string() + "/"}});
  EXPECT_TRUE(again.signaled && again.signal == SIGSEGV) << again.out << again.err;
  EXPECT_FALSE(fs::exists(base.string() + ".dmp"));
  // A log may still appear, but only if it is complete, ending in CR LF CR LF.
  if (fs::exists(base.string() + ".log")) {
    const std::string partial = T::ReadFileBytes(base.string() + ".log");
    EXPECT_EQ(partial.substr(partial.size() < 4 ? 0 : partial.size() - 4), "\r\n\r\n") << "a cut log was kept";
  }
}

}  // namespace
