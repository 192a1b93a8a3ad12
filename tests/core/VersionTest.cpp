// Versions: the grammar (against a Python model on random texts), printing,
// ordering and packing.
#include "core/Version.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using Kel::Test::Split;

struct ParseCase {
  const char* text;
  const char* expected;  // printed value; "0.0.0.0" for a failed parse
  bool ok;
};

// The cases cover sign prefixes, leading zeros, negative parts kept as their 32-bit two's
// complement (-1 prints 4294967295, -2147483648 prints 2147483648), the signed 32-bit bounds
// (2147483648 and -2147483649 fail), wrong part counts, stray dots, spaces, line endings, letters
// and the empty text.
const ParseCase kParseCases[] = {
    {"1.2.3.4", "1.2.3.4", true},
    {"01.2.3.4", "1.2.3.4", true},
    {"+1.2.3.4", "1.2.3.4", true},
    {"0.0.0.0", "0.0.0.0", true},
    {"1.-0.+3.0004", "1.0.3.4", true},
    {"-1.0.0.0", "4294967295.0.0.0", true},
    {"-2147483648.2147483647.0.0", "2147483648.2147483647.0.0", true},
    {"000000000000000000000000009.1.1.1", "9.1.1.1", true},
    {"2147483648.0.0.0", "0.0.0.0", false},
    {"0.0.0.-2147483649", "0.0.0.0", false},
    {"99999999999999999999.0.0.0", "0.0.0.0", false},
    {"1.2.3", "0.0.0.0", false},
    {"1.2.3.4.5", "0.0.0.0", false},
    {"1.2.3.4.", "0.0.0.0", false},
    {".1.2.3.4", "0.0.0.0", false},
    {"1..3.4", "0.0.0.0", false},
    {" 1.2.3.4", "0.0.0.0", false},
    {"1.2.3.4 ", "0.0.0.0", false},
    {"1.2 .3.4", "0.0.0.0", false},
    {"1.2.3.4\r", "0.0.0.0", false},
    {"1.2.3.4\n", "0.0.0.0", false},
    {"1.2.3.a", "0.0.0.0", false},
    {"1.2.3.4a", "0.0.0.0", false},
    {"1.2.3.+", "0.0.0.0", false},
    {"1.2.3.+-4", "0.0.0.0", false},
    {"1,2,3,4", "0.0.0.0", false},
    {"", "0.0.0.0", false},
};

TEST(VersionTest, ParsesTheGrammarAndPrintsBack) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    Version v(7, 7, 7, 7);
    EXPECT_EQ(v.Parse(c.text), c.ok);
    EXPECT_EQ(v.ToString(), c.expected);
    EXPECT_EQ(v.IsNull(), std::string(c.expected) == "0.0.0.0");
  }
  // A text with a NUL inside is not a version.
  Version v(7, 7, 7, 7);
  // The explicit length of 8 keeps the trailing NUL in the string; built from a plain char pointer
  // it would stop before it.
  EXPECT_FALSE(v.Parse(std::string("1.2.3.4\0", 8)));
  EXPECT_TRUE(v.IsNull());
}

// Random texts over the grammar's alphabet, judged by a Python model: a full
// match of [+-]?[0-9]+ four times joined by ".", each part a signed 32-bit number.
TEST(VersionTest, AgreesWithAReferenceModelOnRandomTexts) {
  // A fixed seed makes the 3000 texts the same on every run, so any mismatch reproduces.
  std::mt19937 rng(1142);
  // Repeated '.', space and '9' weight those characters, and 'x' lies outside the grammar.
  const std::string alphabet = "0123456789..+-  x9";
  std::vector<std::string> texts;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    if (i % 2 == 0) {
      // Near-valid: four numbers, then a few random edits.
      for (int p = 0; p < 4; ++p) {
        if (p > 0) text += '.';
        // About one part in eight gets a sign.
        if (rng() % 8 == 0) text += "+-"[rng() % 2];
        // One to eleven digits, so many parts of ten or more digits fall outside the signed 32-bit
        // range.
        const int digits = 1 + static_cast<int>(rng() % 11);
        for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + rng() % 10);
      }
      // Zero to two edits, each deleting or inserting one character; the emptiness check keeps the
      // modulo off a zero size.
      for (int e = static_cast<int>(rng() % 3); e > 0 && !text.empty(); --e) {
        const size_t at = rng() % text.size();
        if (rng() % 2) text.erase(at, 1);
        else text.insert(at, 1, alphabet[rng() % alphabet.size()]);
      }
    } else {
      // Odd indices are wholly random texts of 0 to 15 characters, the empty text among them.
      const int length = static_cast<int>(rng() % 16);
      for (int k = 0; k < length; ++k) text += alphabet[rng() % alphabet.size()];
    }
    texts.push_back(text);
  }
  std::string input;
  // The alphabet has no newline, so one text per line is recoverable; the model drops the empty
  // piece after the last newline with [:-1].
  for (const std::string& t : texts) input += t + "\n";
  const std::string out = Kel::Test::RunPython(
      "import re, sys\n"
      "for t in sys.stdin.read().split('\\n')[:-1]:\n"
      "    ok = re.fullmatch(r'[+-]?[0-9]+(\\.[+-]?[0-9]+){3}', t) is not None\n"
      "    parts = [int(p) for p in t.split('.')] if ok else []\n"
      "    ok = ok and all(-2**31 <= p < 2**31 for p in parts)\n"
      "    print('.'.join(str(p & 0xFFFFFFFF) for p in parts) if ok else 'fail')\n",
      {}, input);
  const std::vector<std::string> lines = Split(out, '\n');
  // One model line per text keeps the comparison below aligned.
  ASSERT_EQ(lines.size(), texts.size());
  int valid = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    Version v(1, 1, 1, 1);
    const bool ok = v.Parse(texts[i]);
    EXPECT_EQ(ok ? v.ToString() : "fail", lines[i]) << "\"" << texts[i] << "\"";
    if (!ok) {
      EXPECT_TRUE(v.IsNull());
    }
    valid += ok ? 1 : 0;
  }
  // Both outcomes are well represented.
  EXPECT_GT(valid, 300);
  // These bounds catch a generator drifting to almost all valid or almost all invalid texts.
  EXPECT_LT(valid, 2700);
}

TEST(VersionTest, ComparesFieldByFieldUnsigned) {
  struct Case {
    Version a;
    Version b;
    bool less;
  };
  const Case cases[] = {
      {{8, 9, 9, 9}, {9, 0, 0, 0}, true},
      {{9, 0, 0, 0}, {8, 99, 99, 99}, false},
      {{9, 0, 0, 0}, {9, 0, 0, 0}, false},
      {{1, 2, 3, 4}, {1, 2, 3, 5}, true},
      {{1, 2, 4, 0}, {1, 2, 3, 9}, false},
      {{1, 3, 0, 0}, {1, 2, 256, 0}, false},
      {{0x7FFFFFFF, 0, 0, 0}, {0x80000000, 0, 0, 0}, true},  // unsigned, not signed
      {{0, 0, 0, 0}, {0, 0, 0, 0xFFFFFFFF}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.ToString() + " vs " + c.b.ToString());
    EXPECT_EQ(c.a < c.b, c.less);
    EXPECT_EQ(c.a >= c.b, !c.less);
    // ToString prints all four fields in full, so differing text means differing values.
    EXPECT_EQ(c.a != c.b, c.a.ToString() != c.b.ToString());
  }
  EXPECT_FALSE(Version(1, 2, 3, 4) != Version(1, 2, 3, 4));
  EXPECT_TRUE(Version(9, 0, 0, 0) >= Version(9, 0, 0, 0));
}

// Fields are shifted to bit 48, 40, 32 and 0: 1<<48 gives 0x0001000000000000, 2<<40 adds
// 0x020000000000, 3<<32 adds 0x0300000000, and 4 fills the low word.
TEST(VersionTest, PacksIntoSixtyFourBits) {
  EXPECT_EQ(Version(1, 2, 3, 4).ToUInt64(), 0x0001020300000004ULL);
  // The build field spills into the minor byte.
  EXPECT_EQ(Version(1, 2, 256, 0).ToUInt64(), Version(1, 3, 0, 0).ToUInt64());
  // Bits shifted out of 32 are lost.
  EXPECT_EQ(Version(0x01000000, 0, 0, 0).ToUInt64(), 0u);
  // The build field occupies the whole low 32 bits on its own.
  EXPECT_EQ(Version(0, 0, 0, 0xFFFFFFFF).ToUInt64(), 0xFFFFFFFFULL);
  // Although the fields overlap, all-ones fields give all 64 bits set.
  EXPECT_EQ(Version(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF).ToUInt64(),
            0xFFFFFFFFFFFFFFFFULL);
  EXPECT_EQ(Version().ToUInt64(), 0u);
}

TEST(VersionTest, FileWithoutVersionResourceLeavesTheValue) {
  Kel::Test::TempDir dir;
  const std::string file = dir.Str() + "/plain.bin";
  Kel::Test::WriteFileBytes(file, "not a program");
  for (const std::string& path : {file, dir.Str() + "/missing.exe", std::string("/proc/self/exe")}) {
    Version v(1, 2, 3, 4);
    EXPECT_FALSE(v.FromFile(path)) << path;
    EXPECT_EQ(v, Version(1, 2, 3, 4));
  }
}

}  // namespace
