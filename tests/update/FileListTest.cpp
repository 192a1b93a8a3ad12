// The client file list: valid documents read field for field as Python's
// xml.etree reads them, malformed and hostile ones refused as a whole (also
// deep nesting, and document types with their entities, with no request
// leaving), and the entry helpers (cache names against Python, display names,
// the filter against re.fullmatch, byte totals).
#include "update/FileList.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/TextUtils.h"
#include "tests/net/LocalHttpServer.h"
#include "tests/support/TestSupport.h"

namespace {

// Two 40-digit SHA-1 texts. The second mixes upper and lower case, so a comparison with Python's
// lower() checks that parsed digests come back in lower case.
const std::string kHexA = "0123456789abcdef0123456789abcdef01234567";
const std::string kHexB = "89ABCDEF0123456789abcdef0123456789ABCDEF";

// The defaults make one valid entry with all five attributes. Any argument can be swapped for a
// bad value to build a single-fault case.
std::string FileElement(const std::string& path, const std::string& size = "10",
                        const std::string& sizeZip = "5", const std::string& sha1 = kHexA,
                        const std::string& sha1Zip = kHexB) {
  return "<file path=\"" + path + "\" sha1=\"" + sha1 + "\" sha1_zip=\"" + sha1Zip + "\" size=\"" + size +
         "\" size_zip=\"" + sizeZip + "\"/>";
}

// A root with the three attributes a valid list needs. The children are inserted as raw text, so
// cases can put comments, text or foreign elements inside.
std::string Document(const std::string& children, const std::string& version = "1.2.3.4",
                     const std::string& crc = "1a2b", const std::string& crc64 = "0") {
  return "<files version=\"" + version + "\" client_crc=\"" + crc + "\" client_crc64=\"" + crc64 + "\">" +
         children + "</files>";
}

struct ValidCase {
  const char* name;
  std::string xml;
};

// Python's reading of each file named: a header line, then one line per entry,
// the numbers as the list's rules define them (hex saturating at 32 bits),
// and "--" after each document.
const char* kPythonReader = R"(
import sys, xml.etree.ElementTree as ET
def crc(t): return min(int(t, 16), 0xFFFFFFFF) if t else 0
for name in sys.argv[1:]:
    root = ET.parse(name).getroot()
    assert root.tag == "files"
    print(root.get("version"), crc(root.get("client_crc")), crc(root.get("client_crc64")))
    for f in root:
        assert f.tag == "file"
        print(f.get("path"), int(f.get("size")), int(f.get("size_zip")), f.get("sha1").lower(), f.get("sha1_zip").lower())
    print("--")
)";

// Writes a parsed list in kPythonReader's line format, minus the "--" separator, so the whole
// document compares as one string. It also checks that no entry comes out of parsing marked as
// missing.
std::string OurReading(const FileList& list) {
  std::string text = list.version.ToString() + " " + ToString(list.client_crc) + " " + ToString(list.client_crc64) + "\n";
  for (const FileEntry& e : list.entries) {
    text += e.GetPath() + " " + ToString(e.GetSize()) + " " + ToString(e.GetSizeZip()) + " " +
            HexEncodeLower(e.GetSha1().data(), 20) + " " + HexEncodeLower(e.GetSha1Zip().data(), 20) + "\n";
    EXPECT_FALSE(e.IsMissing());
  }
  return text;
}

TEST(FileListTest, ValidDocumentsReadAsPythonReadsThem) {
  const ValidCase cases[] = {
      {"two entries, declaration, comment outside the root, upper-case digests",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made by the server -->\n" +
           Document("\n  " + FileElement("bin\\game.dll", "1048576", "524288") + "\n  " +
                        FileElement("launcher.exe", "0", "22", kHexB, kHexA) + "\n",
                    "2.0.15.301", "DEADBEEF", "12345678") +
           "\n<!-- trailing -->\n"},
      {"no entries", Document("")},
      {"byte-order mark", "\xEF\xBB\xBF" + Document(FileElement("a.txt"))},
      {"text between entries is ignored", Document("some text" + FileElement("a.txt") + "more")},
      {"empty crc, crc of eight f digits, 64-bit crc64 saturates",
       Document(FileElement("a"), "1.0.0.0", "", "ffffffff00000001")},
      {"eight f digits", Document(FileElement("a"), "0.0.0.1", "ffffffff", "0")},
      {"escaped characters in the path", Document(FileElement("data\\a&amp;b &lt;c&gt;.pak"))},
      {"largest 64-bit sizes", Document(FileElement("x", "18446744073709551615", "18446744073709551615"))},
      {"many entries in order", Document(FileElement("1") + FileElement("2\\b") + FileElement("3\\c\\d.e"))},
  };
  Kel::Test::TempDir dir;
  std::vector<std::string> files;
  // Each case goes to its own numbered file, so one Python run reads every document in order.
  for (const ValidCase& c : cases) {
    files.push_back((dir.Path() / (std::to_string(files.size()) + ".xml")).string());
    Kel::Test::WriteFileBytes(files.back(), c.xml);
  }
  // The split starts with one empty slot, and every "--" opens the next one. n documents therefore
  // give n+1 slots with the last one empty, which the size check below relies on.
  std::vector<std::string> python(1);
  for (const std::string& line : Kel::Test::Split(Kel::Test::RunPython(kPythonReader, files), '\n')) {
    if (line == "--") {
      python.emplace_back();
    } else {
      python.back() += line + "\n";
    }
  }
  ASSERT_EQ(python.size(), files.size() + 1);
  size_t index = 0;
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.name);
    FileList list;
    // An ASSERT inside the loop ends the whole test on the first case that throws. SCOPED_TRACE
    // still names that case.
    ASSERT_NO_THROW(list = ParseFileList(c.xml));
    const std::string& expected = python[index++];
    EXPECT_EQ(OurReading(list), expected);
  }
}

// A refusal is always a Kel::Exception with an empty message. Any case that parses without
// throwing is reported as accepted.
TEST(FileListTest, MalformedDocumentsFailWholeWithAnEmptyMessage) {
  struct Case {
    const char* name;
    std::string xml;
  };
  // "cut short" keeps 60 characters. With the default attributes that is exactly the root's
  // opening tag (24 + 18 + 17 + 1), so the document stops with files still open.
  std::vector<Case> cases = {
      {"empty text", ""},
      {"not XML", "files version=1.2.3.4"},
      {"cut short", Document(FileElement("a")).substr(0, 60)},
      {"closing tag does not match", "<files version=\"1.2.3.4\" client_crc=\"0\" client_crc64=\"0\"></filez>"},
      {"two root elements", Document("") + "<files/>"},
      {"root is not files", "<list version=\"1.2.3.4\" client_crc=\"0\" client_crc64=\"0\"/>"},
      {"files without attributes", "<files/>"},
      {"no version", "<files client_crc=\"0\" client_crc64=\"0\"/>"},
      {"no client_crc", "<files version=\"1.2.3.4\" client_crc64=\"0\"/>"},
      {"no client_crc64", "<files version=\"1.2.3.4\" client_crc=\"0\"/>"},
      {"version 0.0.0.0", Document("", "0.0.0.0")},
      {"version of three numbers", Document("", "1.2.3")},
      {"version not numbers", Document("", "a.b.c.d")},
      {"version that packs to zero", Document("", "16777216.0.0.0")},
      {"client_crc with a letter beyond f", Document("", "1.2.3.4", "12g4")},
      {"client_crc64 with a blank after", Document("", "1.2.3.4", "0", "12 ")},
      {"comment inside files", Document("<!-- no -->" + FileElement("a"))},
      {"element File", Document("<File path=\"a\" sha1=\"" + kHexA + "\" sha1_zip=\"" + kHexA +
                                "\" size=\"1\" size_zip=\"1\"/>")},
      {"other element after a good one", Document(FileElement("a") + "<dir/>")},
      {"file without attributes", Document("<file/>")},
      {"sha1 of 39 digits", Document(FileElement("a", "1", "1", kHexA.substr(1)))},
      {"sha1 of 41 digits", Document(FileElement("a", "1", "1", kHexA + "0"))},
      {"sha1 with a non-hex digit", Document(FileElement("a", "1", "1", "x" + kHexA.substr(1)))},
      {"sha1_zip of 39 digits", Document(FileElement("a", "1", "1", kHexA, kHexB.substr(1)))},
      {"size with a plus sign", Document(FileElement("a", "+5"))},
      {"size -1", Document(FileElement("a", "-1"))},
      {"size with a unit", Document(FileElement("a", "5kB"))},
      {"size with a blank", Document(FileElement("a", " 5"))},
      {"size empty", Document(FileElement("a", ""))},
      {"size beyond 64 bits", Document(FileElement("a", "18446744073709551616"))},
      {"size_zip not a number", Document(FileElement("a", "1", "ten"))},
      {"path empty", Document(FileElement(""))},
      {"path up and out", Document(FileElement("..\\launcher.cfg"))},
      {"path up in the middle", Document(FileElement("bin\\..\\..\\x.dll"))},
      {"path up with slashes", Document(FileElement("bin/../../x.dll"))},
      {"path ending in ..", Document(FileElement("bin\\.."))},
      {"absolute path with backslash", Document(FileElement("\\etc\\passwd"))},
      {"absolute path with slash", Document(FileElement("/etc/passwd"))},
      {"path with a drive", Document(FileElement("C:\\x.dll"))},
      {"path with a drive and no separator", Document(FileElement("c:x.dll"))},
      {"NUL byte in the text", Document(FileElement("a")) + std::string(1, '\0')},
  };
  // Adds one case per required attribute with that attribute removed. It finds " size=" and erases
  // up to the closing quote of its value, so ` size="10"` disappears. The trailing "=" keeps "
  // sha1=" from matching " sha1_zip=".
  for (const char* attribute : {"path", "sha1", "sha1_zip", "size", "size_zip"}) {
    std::string element = FileElement("a");
    const size_t at = element.find(std::string(" ") + attribute + "=");
    element.erase(at, element.find('"', element.find('"', at) + 1) + 1 - at);
    cases.push_back({attribute, Document(element)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ParseFileList(c.xml);
      ADD_FAILURE() << "accepted";
    } catch (const Kel::Exception& e) {
      EXPECT_STREQ(e.what(), "");
    }
  }
}

// All 200000 opening tags come before any closing tag, so a parser that recursed once per level
// would nest 200000 deep. Only a thrown Kel::Exception counts as a pass here.
TEST(FileListTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  std::string inner;
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) inner += "<d>";
  for (int i = 0; i < depth; ++i) inner += "</d>";
  EXPECT_THROW(ParseFileList(Document(inner)), Kel::Exception);
}

// The server serves x.txt and logs every request. An empty log after all the cases shows that no
// external entity or DTD was fetched.
TEST(FileListTest, DocumentTypesAreRefusedAndNothingIsFetched) {
  Kel::Test::TempDir root;
  Kel::Test::WriteFileBytes(root.Path() / "x.txt", "pwned");
  Kel::Test::LocalHttpServer server(root.Path());
  const std::string external = "<!DOCTYPE files [<!ENTITY x SYSTEM \"" + server.Url("/x.txt") + "\">]>\n";
  // a0 is ten characters, and each a(i) holds ten references to a(i-1). That makes a2 expand to
  // 1000 characters and a9 to 10^10. Both must be refused for the DOCTYPE itself, not for their
  // size.
  std::string laughs = "<!DOCTYPE files [<!ENTITY a0 \"xxxxxxxxxx\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&a" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]>";
  const std::string cases[] = {
      external + Document(FileElement("&x;")),
      external + Document("&x;" + FileElement("a")),
      "<?xml version=\"1.0\"?><!-- c --><!DOCTYPE files SYSTEM \"" + server.Url("/x.dtd") + "\">" + Document(""),
      laughs + Document(FileElement("&a9;")),
      laughs + Document(FileElement("&a2;")),
      "<!DOCTYPE files>" + Document(""),
  };
  for (const std::string& xml : cases) {
    SCOPED_TRACE(xml.substr(0, 80));
    EXPECT_THROW(ParseFileList(xml), Kel::Exception);
  }
  // The same words inside a comment are only text.
  EXPECT_NO_THROW(ParseFileList("<!-- <!DOCTYPE files> -->" + Document("")));
  EXPECT_TRUE(server.Requests().empty());
}

// Every helper entry uses kHexA as its SHA-1 and kHexB as its zip SHA-1. Only the path and the two
// sizes vary.
FileEntry Entry(const std::string& path, uint64_t size = 1, uint64_t sizeZip = 1) {
  Sha1Digest sha1{}, sha1Zip{};
  HexDecode(kHexA, sha1.data(), 20);
  HexDecode(kHexB, sha1Zip.data(), 20);
  return FileEntry(path, size, sizeZip, sha1, sha1Zip);
}

// Python's rule: turn backslashes into slashes, strip only the last extension of the file name,
// then append "_" plus the SHA-1 hex and ".zip" under client_files. So "a.tar.gz" becomes
// client_files/a.tar_<hex>.zip and ".cfg" becomes client_files/_<hex>.zip.
TEST(FileListTest, CachedZipPathsMatchPythonsReckoning) {
  const std::vector<std::string> paths = {"bin\\game.dll", "a.tar.gz", ".cfg", "README",
                                          "data\\sub\\x.y.pak", "bin\\noext"};
  std::string input;
  for (const std::string& p : paths) input += p + "\n";
  const std::string python = Kel::Test::RunPython(R"(
import sys
for line in sys.stdin.read().splitlines():
    parent, _, name = line.replace("\\", "/").rpartition("/")
    stem = name.rsplit(".", 1)[0] if "." in name else name
    print("client_files/" + (parent + "/" if parent else "") + stem + "_" + sys.argv[1] + ".zip")
)",
                                                  {kHexA}, input);
  std::string ours;
  for (const std::string& p : paths) ours += GetCachedZipPath(Entry(p)) + "\n";
  EXPECT_EQ(ours, python);
  EXPECT_EQ(GetCachedZipPath(Entry("bin\\game.dll")), "client_files/bin/game_" + kHexA + ".zip");
}

// The folder "data\planets\" is 13 characters long. That leaves 22 n's plus ".pak" for 39
// characters and 23 n's for 40. Only the 40-character path loses its folder in the display name.
TEST(FileListTest, DisplayNameIsTheFileNameFromFortyCharactersOn) {
  const std::string folder = "data\\planets\\";
  const std::string shortPath = folder + std::string(39 - folder.size() - 4, 'n') + ".pak";
  const std::string longPath = folder + std::string(40 - folder.size() - 4, 'n') + ".pak";
  ASSERT_EQ(shortPath.size(), 39u);
  ASSERT_EQ(longPath.size(), 40u);
  EXPECT_EQ(GetDisplayName(Entry(shortPath)), shortPath);
  EXPECT_EQ(GetDisplayName(Entry(longPath)), longPath.substr(folder.size()));

  // A download item takes its size (40, not 100) and its digest (lower-cased kHexB) from the zip
  // side of the entry.
  const DownloadItem item(Entry(longPath, 100, 40));
  EXPECT_EQ(item.cachedZipPath, GetCachedZipPath(Entry(longPath)));
  EXPECT_EQ(item.size, 40u);
  EXPECT_EQ(HexEncodeLower(item.digest.data(), 20), ToLower(kHexB));
  EXPECT_EQ(item.displayName, longPath.substr(folder.size()));
}

// Only the first two paths match. The third fails on case, the fourth on slashes, the fifth on the
// extension's case, the sixth for lacking a dot, and the seventh for its prefix. The ".*" may span
// backslashes, which is why "sub\b.xbc" matches.
TEST(FileListTest, FilterMatchesListedPathsAsPythonFullmatchDoes) {
  const std::vector<std::string> paths = {"program_data\\file_descs\\a.xbc", "program_data\\file_descs\\sub\\b.xbc",
                                          "Program_data\\file_descs\\a.xbc", "program_data/file_descs/a.xbc",
                                          "program_data\\file_descs\\a.XBC", "program_data\\file_descs\\axbc",
                                          "x\\program_data\\file_descs\\a.xbc"};
  const std::string pattern = R"(^program_data\\file_descs\\.*\.xbc$)";
  FileList list;
  std::string input;
  for (const std::string& p : paths) {
    list.entries.push_back(Entry(p));
    input += p + "\n";
  }
  const std::string python = Kel::Test::RunPython(R"(
import re, sys
for line in sys.stdin.read().splitlines():
    if re.fullmatch(sys.argv[1], line): print(line)
)",
                                                  {pattern}, input);
  std::string ours;
  for (const FileEntry& e : FilterEntries(list, std::regex(pattern))) ours += e.GetPath() + "\n";
  EXPECT_EQ(ours, python);
  EXPECT_EQ(FilterEntries(list, std::regex(pattern)).size(), 2u);
}

// SumEntrySizes adds the zip sizes of every entry: 10 + 20 + 40 = 70. SumMissingEntrySizes adds
// the full sizes of the missing entries only: 200 + 400 = 600.
TEST(FileListTest, TotalsCountZipSizesAndMissingFilesWithoutWrapping) {
  FileList list;
  list.entries = {Entry("a", 100, 10), Entry("b", 200, 20), Entry("c", 400, 40)};
  list.entries[1].SetMissing(true);
  list.entries[2].SetMissing(true);
  EXPECT_EQ(SumEntrySizes(list), 70u);
  EXPECT_EQ(SumMissingEntrySizes(list), 600u);

  // Adding UINT64_MAX - 1 to either running sum would wrap around, so both totals must stop at
  // UINT64_MAX.
  list.entries.push_back(Entry("d", UINT64_MAX - 1, UINT64_MAX - 1));
  list.entries.back().SetMissing(true);
  EXPECT_EQ(SumEntrySizes(list), UINT64_MAX);
  EXPECT_EQ(SumMissingEntrySizes(list), UINT64_MAX);
}

}  // namespace
