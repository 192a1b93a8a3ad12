// Crash-report upload against the local HTTP server. The posted form, the
// crashInfo XML and the zipped dump are read back with Python's urllib,
// xml.etree and zipfile.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "config/AppEnvironment.h"
#include "config/OptionStore.h"
#include "config/RegistrySetting.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/TextUtils.h"
#include "packages/CrashReport.h"
#include "platform/MessageBox.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
namespace CR = Kel::CrashReport;

namespace {

// These are the answers the message-box handler returns; tests queue them in answers_ in the order
// the boxes appear.
constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdRetry = 4;

// Reads one posted form: prints the form's keys, the crashInfo children as
// "name=text" lines, then each zip member as "zip name size sha1"; the zip
// must pass testzip.
const char* const kReadForm = R"PY(
import sys, io, base64, zipfile, hashlib, urllib.parse, xml.etree.ElementTree as ET
body = sys.stdin.read()
form = urllib.parse.parse_qs(body, keep_blank_values=True, strict_parsing=True)
print("keys=" + ",".join(sorted(form)))
root = ET.fromstring(form["crashInfo"][0])
print("root=" + root.tag + " attrs=" + str(len(root.attrib)))
for child in root:
    print(child.tag + "=" + (child.text or ""))
raw = base64.b64decode(form["crashDump"][0])
z = zipfile.ZipFile(io.BytesIO(raw))
print("testzip=" + str(z.testzip()))
for info in z.infolist():
    data = z.read(info)
    print("zip %s %d %s" % (info.filename, len(data), hashlib.sha1(data).hexdigest()))
)PY";

// The last newline of the Python output leaves an empty final entry, which is dropped so that line
// vectors compare exactly.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  SplitList(out, text, '\n', false);
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// Builds the same "zip name size sha1" line that kReadForm prints, with the digest computed by
// Python's hashlib. Has can then prove that a member is present with exactly these bytes.
std::string Sha1Line(const std::string& name, const std::string& bytes) {
  const std::string sha = Kel::Test::RunPython("import sys,hashlib;print(hashlib.sha1(sys.stdin.buffer.read()).hexdigest(),end='')",
                                               {}, bytes);
  return "zip " + name + " " + std::to_string(bytes.size()) + " " + sha;
}

// One recorded message-box call.
struct Box {
  std::string text;
  std::string caption;
  uint32_t type;
};

class CrashReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user data folder is given a trailing slash. The crashes folder is created here so each
    // test can write dumps into it at once.
    SetUserDataFolder(data_.Path().string() + "/");
    fs::create_directories(Crashes());
    ReplaceOptionStore(std::make_unique<OptionStore>());
    SetSiteNameForTesting("");
    previousBox_ = Kel::Sys::SetMessageBoxHandler([this](const std::string& text, const std::string& caption,
                                                         uint32_t type) {
      boxes_.push_back({text, caption, type});
      // An unscripted box is answered with Cancel, so it never blocks, and boxes_ still shows that
      // it was asked.
      if (answers_.empty()) return kIdCancel;
      const int answer = answers_.front();
      answers_.erase(answers_.begin());
      return answer;
    });
  }
  void TearDown() override {
    Kel::Sys::SetMessageBoxHandler(previousBox_);
    // This undoes the dump-size limit that the oversize test sets, so no limit carries over into
    // the next test.
    CR::SetMaxDumpBytesForTesting(0);
    SetUserDataFolder("");
    SetSiteNameForTesting("");
  }

  fs::path Crashes() const { return data_.Path() / "crashes"; }

  void PointAt(const Kel::Test::LocalHttpServer& server) {
    // The report URL option is overridden to post to the local server's "/crashreport.xml".
    ApplyOptionOverrides({std::string("crash.report_url=") + server.Url("/crashreport.xml")});
  }

  // A dump of every byte value (NULs included) and its log with CRLF lines.
  std::pair<std::string, std::string> WriteCrash(const std::string& base, size_t dumpSize,
                                                 const std::string& logLines) {
    std::string dump;
    // Byte i is i × 7 mod 256. Because 7 is odd, any 256 consecutive bytes hold every value once,
    // with NUL at i = 0.
    for (size_t i = 0; i < dumpSize; ++i) dump.push_back(static_cast<char>(i * 7 % 256));
    Kel::Test::WriteFileBytes(Crashes() / (base + ".dmp"), dump);
    // An empty logLines writes no .log file, as the test of a dump without a log needs.
    if (!logLines.empty()) Kel::Test::WriteFileBytes(Crashes() / (base + ".log"), logLines);
    return {dump, logLines};
  }

  Kel::Test::TempDir data_;
  Kel::Test::TempDir registry_;
  // The registry is pointed into a temp dir, so SetRegistryBool writes nothing outside the test.
  // The member is declared after registry_ so that its path exists when this is built.
  Kel::Test::ScopedEnv registryEnv_{"KEL_REGISTRY_DIR", registry_.Path().string()};
  Kel::Sys::MessageBoxHandler previousBox_;
  std::vector<Box> boxes_;
  std::vector<int> answers_;
};

// The log mixes XML-special characters with malformed numbers. The expected lines below show each
// mapping: PosY=abc and PosZ=2147483648 (one past the 32-bit signed maximum) both become 0,
// ServerID=+7 becomes 7, and MacAddress becomes customerID.
const std::string kFullLog =
    "[ExceptionInfo]\r\nGraphicsCard=Vendor <R&D> \"GPU\"\r\nVersion=1.2.3\r\nExceptionAddress=4198400\r\n"
    "Created=2026-03-07 09:05:00\r\nOS=Linux & friends\r\nSystemMemory=16384\r\nGraphicsDriver=5.6.7.8\r\n"
    "SoundCard=HDA\r\nSoundDriver=1.0.0.0\r\nMacAddress=123456789\r\n64Bit=1\r\nLogin=a<b>c\r\n"
    "PosX=-12\r\nPosY=abc\r\nPosZ=2147483648\r\nServerID=+7\r\nUsedMemory=300\r\nRunningTime=01:02:03\r\n"
    "CorruptData=1\r\n";

}  // namespace

TEST_F(CrashReportTest, AutomaticSendPostsEveryDumpInOrderAndDeletesThem) {
  Kel::Test::LocalHttpServer server(data_.Path());
  PointAt(server);
  // With automatic sending on, no send question is asked.
  SetRegistryBool(Kel::Settings::AutoSendCrashes, true);
  // The site name becomes both the alternatesrv cookie and the site element.
  SetSiteNameForTesting("stage3");
  const auto [dumpA, logA] = WriteCrash("quorvane_a", 5000, kFullLog);
  // An empty dump whose log says nothing of damage.
  const auto [dumpB, logB] = WriteCrash("trailgate", 0, "Version=9\r\nCorruptData=0\r\n");

  bool damaged = false;
  CR::FindAndSendCrashReports(damaged);
  // Only the first log says CorruptData=1, so damage reported by either dump sets the flag.
  EXPECT_TRUE(damaged);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/crashreport.xml");
    EXPECT_EQ(request.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.Header("Cookie"), "alternatesrv=stage3");
  }

  const auto first = Lines(Kel::Test::RunPython(kReadForm, {}, requests[0].body));
  const std::vector<std::string> expected = {
      "keys=crashDump,crashInfo",
      "root=crashInfo attrs=0",
      "time=2026-03-07 09:05:00",
      "site=stage3",
      "login=a<b>c",
      "osName=Linux & friends",
      "memory=16384",
      "gfxName=Vendor <R&D> \"GPU\"",
      "gfxDriver=5.6.7.8",
      "sndName=HDA",
      "sndDriver=1.0.0.0",
      "exceptionAddress=4198400",
      "clientVersion=1.2.3",
      "posX=-12",
      "posY=0",
      "posZ=0",
      "serverID=7",
      "customerID=123456789",
      "usedMemory=300",
      "runningTime=01:02:03",
      "client64bit=1",
      "testzip=None",
      Sha1Line("quorvane_a.dmp", dumpA),
      Sha1Line("quorvane_a.log", logA),
  };
  // The comparison is exact, so the XML children must appear in this order and no other line may
  // appear.
  EXPECT_EQ(first, expected);

  // The empty dump is left out of its archive; the log still goes.
  const auto second = Lines(Kel::Test::RunPython(kReadForm, {}, requests[1].body));
  EXPECT_TRUE(Has(second, "clientVersion=9"));
  EXPECT_TRUE(Has(second, Sha1Line("trailgate.log", logB)));
  // An empty dump gives no zip member at all, not even a zero-length one.
  EXPECT_FALSE(Has(second, Sha1Line("trailgate.dmp", "")));

  for (const char* name : {"quorvane_a.dmp", "quorvane_a.log", "trailgate.dmp", "trailgate.log"})
    EXPECT_FALSE(fs::exists(Crashes() / name)) << name;
  // Automatic sending asks nothing; the one box is the damage warning.
  ASSERT_EQ(boxes_.size(), 1u);  // only the data-damage message
  EXPECT_EQ(boxes_[0].caption, "Possible data damage");
  EXPECT_EQ(boxes_[0].type, 0x10u);
}

TEST_F(CrashReportTest, FailedUploadKeepsTheFilesAndRetryRebuildsTheArchive) {
  Kel::Test::LocalHttpServer server(data_.Path(), {"--fault", "/crashreport.xml=status:500"});
  PointAt(server);
  WriteCrash("quorvane", 300, "Version=1\r\n");
  // The first box (the send question) is answered OK, the first failure box Retry and the second
  // Cancel. That gives the initial post plus one retry.
  answers_ = {kIdOk, kIdRetry, kIdCancel};

  bool damaged = false;
  CR::SendCrashReport((Crashes() / "quorvane.dmp").string(), false, damaged);
  EXPECT_FALSE(damaged);

  EXPECT_EQ(server.Requests().size(), 2u);
  ASSERT_EQ(boxes_.size(), 3u);
  EXPECT_EQ(boxes_[0].type, 0x11u);
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(boxes_[i].text, "Failed sending error crash report. Retry?");
    EXPECT_EQ(boxes_[i].caption, "Quorvane Vuzizura did not shutdown normally");
    EXPECT_EQ(boxes_[i].type, 0x15u);
  }
  // Both the dump and its log stay because no post succeeded.
  EXPECT_TRUE(fs::exists(Crashes() / "quorvane.dmp"));
  EXPECT_TRUE(fs::exists(Crashes() / "quorvane.log"));
  // The archive of the last attempt stays; unzip and xmllint check it and the XML on their own.
  const auto unzip = Kel::Test::RunProgram({"unzip", "-t", (Crashes() / "crash.zip").string()});
  EXPECT_TRUE(unzip.exited && unzip.exitCode == 0) << unzip.out << unzip.err;
  const std::string xmlPath = (data_.Path() / "crashInfo.xml").string();
  // A markup-heavy login and a control byte must still give XML that xmllint accepts. The empty
  // second argument means no log file.
  Kel::Test::WriteFileBytes(xmlPath, CR::BuildCrashInfoXml({{"Login", "<&>\"'"}, {"OS", "a\x01b"}}, ""));
  const auto lint = Kel::Test::RunProgram({"xmllint", "--noout", xmlPath});
  EXPECT_TRUE(lint.exited && lint.exitCode == 0) << lint.out << lint.err;
}

TEST_F(CrashReportTest, RetryAfterAFailedPostSendsAgainAndThenDeletes) {
  // Only the first request gets 503, so the retry succeeds.
  Kel::Test::LocalHttpServer server(data_.Path(), {"--fault", "/crashreport.xml=first:1:status:503"});
  PointAt(server);
  const auto [dump, log] = WriteCrash("trailgate", 64, "Version=2\r\n");
  answers_ = {kIdRetry};
  bool damaged = false;
  // With true here and in the later tests, no send question appears; the only box is the retry
  // question after the failed post.
  CR::SendCrashReport((Crashes() / "trailgate.dmp").string(), true, damaged);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The retry posts a body byte-for-byte equal to the first.
  EXPECT_EQ(requests[0].body, requests[1].body);
  const auto lines = Lines(Kel::Test::RunPython(kReadForm, {}, requests[1].body));
  EXPECT_TRUE(Has(lines, Sha1Line("trailgate.dmp", dump)));
  EXPECT_TRUE(Has(lines, Sha1Line("trailgate.log", log)));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].type, 0x15u);
  EXPECT_FALSE(fs::exists(Crashes() / "trailgate.dmp"));
  EXPECT_FALSE(fs::exists(Crashes() / "trailgate.log"));
}

TEST_F(CrashReportTest, UnreachableServerKeepsTheFiles) {
  std::string url;
  {
    // The server is destroyed at the end of this scope, so the URL names a port where nobody
    // listens.
    Kel::Test::LocalHttpServer gone(data_.Path());
    url = gone.Url("/crashreport.xml");
  }
  ApplyOptionOverrides({"crash.report_url=" + url});
  WriteCrash("quorvane", 10, "Version=1\r\n");
  // Cancelling the retry question ends the attempt with the files kept.
  answers_ = {kIdCancel};
  bool damaged = false;
  CR::SendCrashReport((Crashes() / "quorvane.dmp").string(), true, damaged);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].type, 0x15u);
  EXPECT_TRUE(fs::exists(Crashes() / "quorvane.dmp"));
  EXPECT_TRUE(fs::exists(Crashes() / "quorvane.log"));
}

TEST_F(CrashReportTest, DeclinedQuestionDeletesWithoutSending) {
  Kel::Test::LocalHttpServer server(data_.Path());
  PointAt(server);
  WriteCrash("quorvane", 10, "ExceptionAddress=4198400\r\nVersion=4.5\r\nGraphicsCard=Card X\r\nCorruptData=true\r\n");
  // Cancel declines the send question that the false argument brings.
  answers_ = {kIdCancel};
  bool damaged = false;
  CR::SendCrashReport((Crashes() / "quorvane.dmp").string(), false, damaged);
  // CorruptData=true counts as damage just as 1 does.
  EXPECT_TRUE(damaged);  // declined dumps still count
  EXPECT_TRUE(server.Requests().empty());
  ASSERT_EQ(boxes_.size(), 1u);
  const std::string& text = boxes_[0].text;
  // rfind with position 0 checks only for a prefix.
  EXPECT_EQ(text.rfind("Quorvane Vuzizura did not shutdown normally\n\nYou may submit", 0), 0u) << text;
  // These labels appear even for facts the log lacks, such as OS, Memory and the driver version.
  for (const char* part : {"\n\nOS = ", "\nMemory = ", "\nGraphics Adapter = Card X\n",
                           "\nGraphics Adapter Driver Version = ", "\nException Address = 4198400\n",
                           "\nVersion = 4.5\n"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  EXPECT_FALSE(fs::exists(Crashes() / "quorvane.dmp"));
  EXPECT_FALSE(fs::exists(Crashes() / "quorvane.log"));
}

TEST_F(CrashReportTest, DumpWithoutLogIsSentWithCurrentFacts) {
  Kel::Test::LocalHttpServer server(data_.Path());
  PointAt(server);
  const auto [dump, log] = WriteCrash("quorvane", 777, "");
  bool damaged = false;
  CR::SendCrashReport((Crashes() / "quorvane.dmp").string(), true, damaged);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // An empty site name sends no cookie, and the site element falls back to kDefaultCrashSiteId.
  EXPECT_FALSE(requests[0].HasHeader("Cookie"));
  const auto lines = Lines(Kel::Test::RunPython(kReadForm, {}, requests[0].body));
  EXPECT_TRUE(Has(lines, std::string("site=") + CR::kDefaultCrashSiteId));
  EXPECT_TRUE(Has(lines, Sha1Line("quorvane.dmp", dump)));
  // Exactly one zip member is expected, the dump, since there is no log.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("zip ", 0) == 0; }),
            1);
  // The current time in the fixed layout.
  const auto time = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("time=", 0) == 0; });
  ASSERT_NE(time, lines.end());
  // strptime raises on any mismatch, so "ok" is printed only if the time fits "YYYY-MM-DD
  // HH:MM:SS".
  EXPECT_EQ(Kel::Test::RunPython("import sys,datetime;datetime.datetime.strptime(sys.argv[1], '%Y-%m-%d %H:%M:%S');print('ok',end='')",
                                 {time->substr(5)}),
            "ok");
  EXPECT_FALSE(fs::exists(Crashes() / "quorvane.dmp"));
  EXPECT_EQ(boxes_.size(), 0u);
}

TEST_F(CrashReportTest, TimeWithoutCreatedIsTheLogFileBirth) {
  WriteCrash("quorvane", 1, "Version=1\r\n");
  const std::string logPath = (Crashes() / "quorvane.log").string();
  // stat reports the birth time, 0 when the file system keeps none; then the modification time.
  const auto stat = Kel::Test::RunProgram({"stat", "-c", "%W %Y", logPath});
  ASSERT_TRUE(stat.exited && stat.exitCode == 0) << stat.err;
  const std::string expected = Kel::Test::RunPython(R"PY(
import sys, datetime
birth, modified = (int(x) for x in sys.argv[1].split())
t = birth if birth > 0 else modified
sys.stdout.write("<time>" + datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S") + "</time>")
)PY",
                                                    {stat.out});
  const std::string xml = CR::BuildCrashInfoXml({{"Version", "1"}}, logPath);
  // The XML must begin with the time element, formatted in UTC from the birth time, or from the
  // modification time when the birth time is 0.
  EXPECT_EQ(xml.rfind("<crashInfo>" + expected, 0), 0u) << xml << " " << expected;
}

TEST_F(CrashReportTest, OversizedDumpIsLeftOutAndTheLogStillGoes) {
  Kel::Test::LocalHttpServer server(data_.Path());
  PointAt(server);
  // The limit is 100 bytes, so the 101-byte dump is one byte over.
  CR::SetMaxDumpBytesForTesting(100);
  const auto [dump, log] = WriteCrash("quorvane", 101, "Version=1\r\n");
  bool damaged = false;
  CR::SendCrashReport((Crashes() / "quorvane.dmp").string(), true, damaged);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto lines = Lines(Kel::Test::RunPython(kReadForm, {}, requests[0].body));
  EXPECT_TRUE(Has(lines, Sha1Line("quorvane.log", log)));
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("zip ", 0) == 0; }),
            1);
  // The oversized dump is still deleted once the report with its log has been sent.
  EXPECT_FALSE(fs::exists(Crashes() / "quorvane.dmp"));
}

TEST_F(CrashReportTest, FormEncodingMatchesIndependentEncoders) {
  // The XML holds characters that the form encoding must escape: '&', space, '~', '+', '/' and
  // '='.
  const std::string xml = "<crashInfo><a>x &amp; y ~+/=</a></crashInfo>";
  // Sizes around the 57-byte (76-character) line and with each padding.
  for (size_t size : {0u, 1u, 2u, 56u, 57u, 58u, 114u, 300u}) {
    SCOPED_TRACE(size);
    std::string zip;
    for (size_t i = 0; i < size; ++i) zip.push_back(static_cast<char>(i * 13 % 256));
    // The encoder here is independent. A CRLF follows each full 76-character run of alphabet
    // characters, and padding goes after the breaks. For 58 bytes, the 80 characters become 76,
    // CRLF, 2, then "==". Percent-encoding keeps $-_.!*'() and commas and turns '~' into %7E.
    const std::string expected = Kel::Test::RunPython(R"PY(
import sys, base64, urllib.parse
b = base64.b64encode(sys.stdin.buffer.read()).decode()
alphabet = b.rstrip("=")
text = "".join(alphabet[i:i+76] + ("\r\n" if len(alphabet[i:i+76]) == 76 else "") for i in range(0, len(alphabet), 76))
text += b[len(alphabet):]
def enc(s): return urllib.parse.quote(s, safe="$-_.!*'(),").replace("~", "%7E")
sys.stdout.write("crashInfo=" + enc(sys.argv[1]) + "&crashDump=" + enc(text))
)PY",
                                                      {xml}, zip);
    EXPECT_EQ(CR::BuildCrashReportForm(xml, zip), expected);
  }
}
