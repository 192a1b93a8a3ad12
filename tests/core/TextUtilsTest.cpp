// Text utilities, checked against tables and against Python's standard library on
// seeded random inputs (many cases per Python run).
#include "core/TextUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::Test::RunPython;
using Kel::Test::ToHex;

// Decodes each pair of hex digits into one byte, so "0aff" gives the bytes 0x0A and 0xFF. The loop
// needs i + 1 < size, so an odd last digit is dropped. It is only fed hex printed by the Python
// scripts.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

// std::getline drops the final newline without adding an empty entry, but keeps empty lines in the
// middle: "a\n\nb\n" gives {"a", "", "b"}. This matters because Python prints an empty line for an
// empty result.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Runs `script` once with `inputs` as hex lines on standard input and returns
// one output line per input line.
std::vector<std::string> PythonPerLine(const std::string& script,
                                       const std::vector<std::string>& inputs) {
  // Every input, including an empty one, becomes a full line ending in "\n". The script's
  // split('\n')[:-1] removes only the piece after the last newline, so the input and output lines
  // stay paired by index.
  std::string stdinText;
  for (const std::string& in : inputs) stdinText += in + "\n";
  std::vector<std::string> out = Lines(RunPython(script, {}, stdinText));
  // A count mismatch is recorded but does not stop the test.
  EXPECT_EQ(out.size(), inputs.size()) << "witness gave a different number of lines";
  // Resizing keeps the callers' index loops in bounds even after a mismatch; any missing entries
  // compare as empty strings and fail there.
  out.resize(inputs.size());
  return out;
}

// Python snippet that feeds each stdin line, hex-decoded, to f and prints the result.
std::string PerLineScript(const std::string& body) {
  // The body must define f(b), taking the decoded bytes and returning a str, because print would
  // show bytes as b'...'. Each stdin line is unhexlified before the call, so arbitrary bytes,
  // including newlines, can travel one per line.
  return "import sys, binascii\n" + body +
         "\nfor line in sys.stdin.read().split('\\n')[:-1]:\n"
         "    print(f(binascii.unhexlify(line)))\n";
}

std::string RandomBytes(std::mt19937& rng, size_t maxLength, const std::string& alphabet = {}) {
  // The length range includes both 0 and maxLength, so empty strings are among the generated
  // cases.
  std::uniform_int_distribution<size_t> length(0, maxLength);
  std::uniform_int_distribution<int> byte(0, 255);
  // Every draw advances the shared generator. Changing the order of calls in a test changes all
  // later inputs, though each run stays the same for a fixed seed.
  const size_t n = length(rng);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (alphabet.empty()) {
      s += static_cast<char>(byte(rng));
    } else {
      // With an alphabet, each byte draw picks a character by modulo, which keeps the inputs
      // inside the characters a test wants to exercise.
      s += alphabet[static_cast<size_t>(byte(rng)) % alphabet.size()];
    }
  }
  return s;
}

// ---------------------------------------------------------------- Base64

TEST(Base64EncodeTest, KnownTexts) {
  // 57 bytes are 19 three-byte groups, which encode to exactly 76 characters. That makes 57 the
  // largest input that fills one 76-character line with no padding.
  const std::string b57(57, 'x');
  const std::string b58(58, 'x');
  // Line length 0 gives the unbroken text, which the cases below use as a building block for the
  // expected results.
  const std::string x76 = Base64Encode(b57, 0);
  // Later expectations slice x76 at 76, so the test stops here if that length is wrong.
  ASSERT_EQ(x76.size(), 76u);
  struct Case {
    const char* name;
    std::string input;
    uint32_t lineLength;
    std::string expected;
  };
  // The breaking rule: a "\r\n" follows every lineLength alphabet characters, '=' padding is never
  // counted, and a trailing break appears when the last line is exactly full. Example: "ab" at
  // length 3 encodes to the characters "YWI" plus one pad, so the break comes after "YWI" and the
  // "=" follows it.
  const Case cases[] = {
      {"three bytes", "abc", 76, "YWJj"},
      {"two bytes, one pad", "ab", 76, "YWI="},
      {"one byte, two pads", "a", 76, "YQ=="},
      {"empty", "", 76, ""},
      {"57 bytes end in a line break", b57, 76, x76 + "\r\n"},
      {"58 bytes: break, then two characters and two pads", b58, 76,
       x76 + "\r\n" + Base64Encode(b58, 0).substr(76)},
      {"break before padding when the line is full", "abcd", 4, "YWJj\r\nZA=="},
      {"padding never counted", "ab", 3, "YWI\r\n="},
      {"line length 1", "ab", 1, "Y\r\nW\r\nI\r\n="},
      {"high bytes", std::string("\xff\xfe\x00", 3), 0, "//4A"},
  };
  // SCOPED_TRACE tags each failure with the case name, because the loop body is shared by all the
  // cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Base64Encode(c.input, c.lineLength), c.expected);
  }
  // Line length 0 never breaks.
  const std::string oneLine = Base64Encode(std::string(300, 'q'), 0);
  // 300 bytes are 100 full groups, so the result is 400 characters with no padding.
  EXPECT_EQ(oneLine.size(), 400u);
  EXPECT_EQ(oneLine.find('\r'), std::string::npos);
}

TEST(Base64EncodeTest, MatchesPythonBase64WithLineBreaks) {
  // The fixed seed makes the 400 cases the same on every run, so a failure can be reproduced.
  std::mt19937 rng(1402);
  const uint32_t lineLengths[] = {0, 1, 2, 3, 4, 5, 7, 64, 76, 100};
  std::vector<std::string> inputs;
  std::vector<std::string> ours;
  for (int i = 0; i < 400; ++i) {
    const std::string data = RandomBytes(rng, 400);
    // The ten line lengths are cycled, so each one gets 40 random inputs.
    const uint32_t line = lineLengths[static_cast<size_t>(i) % std::size(lineLengths)];
    // Each line is "length hex". For empty data the line ends in a blank, which the script splits
    // into the length and an empty hex string.
    inputs.push_back(std::to_string(line) + " " + ToHex(data));
    ours.push_back(ToHex(Base64Encode(data, line)));
  }
  // base64 gives the characters; the break after every `line` alphabet
  // characters, padding not counted, is added here.
  const std::string script = R"(
import sys, base64, binascii
for line in sys.stdin.read().split('\n')[:-1]:
    n, hexdata = line.split(' ') if ' ' in line else (line, '')
    n = int(n)
    s = base64.b64encode(binascii.unhexlify(hexdata)).decode()
    core = s.rstrip('='); pad = s[len(core):]
    out = ''
    if n == 0:
        out = core
    else:
        for i in range(0, len(core), n):
            piece = core[i:i + n]
            out += piece + ('\r\n' if len(piece) == n else '')
    print((out + pad).encode().hex())
)";
  std::string stdinText;
  for (const std::string& in : inputs) stdinText += in + "\n";
  // The whole batch goes through a single Python run, with one printed line per input.
  const std::vector<std::string> expected = Lines(RunPython(script, {}, stdinText));
  // This check stops the test before the index loop if the line counts differ.
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(ours[i], expected[i]) << "case " << i << ": " << inputs[i];
  }
}

// ---------------------------------------------------------------- Hex

TEST(HexTest, EncodeAndDecodeMatchBinascii) {
  // Each data string is at most 64 bytes; the empty ones test a zero count.
  std::mt19937 rng(77);
  std::vector<std::string> inputs;
  std::vector<std::string> datas;
  for (int i = 0; i < 200; ++i) {
    datas.push_back(RandomBytes(rng, 64));
    inputs.push_back(ToHex(datas.back()));
  }
  // f returns the lowercase hexlify result and the uppercase hex form, separated by a blank. The
  // decoder must accept both cases.
  const std::vector<std::string> expected = PythonPerLine(
      PerLineScript("def f(b): return binascii.hexlify(b).decode() + ' ' + b.hex().upper()"),
      inputs);
  for (size_t i = 0; i < datas.size(); ++i) {
    const std::string& data = datas[i];
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const auto n = static_cast<uint32_t>(data.size());
    // For empty data the Python line is just " ", so find gives 0 and both halves come out empty.
    const std::string lower = expected[i].substr(0, expected[i].find(' '));
    const std::string upper = expected[i].substr(expected[i].find(' ') + 1);
    EXPECT_EQ(HexEncodeLower(bytes, n), lower) << i;
    for (const std::string& text : {lower, upper}) {
      // The buffer has one extra byte filled with 0xEE. It must stay 0xEE, which shows HexDecode
      // writes exactly n bytes.
      std::vector<uint8_t> out(n + 1, 0xEE);
      EXPECT_TRUE(HexDecode(text, out.data(), n)) << text;
      // The sentinel byte is left out, so only the n decoded bytes are compared with the data.
      EXPECT_EQ(std::string(out.begin(), out.end() - 1), data) << text;
      EXPECT_EQ(out[n], 0xEE) << "wrote past count";
    }
  }
}

TEST(HexTest, DecodeRefusesWrongLengthAndNonHexCharacters) {
  // Each case gives the text, the byte count, whether decoding succeeds, the expected leading
  // bytes, and the index from which out must be untouched.
  struct Case {
    const char* name;
    std::string text;
    uint32_t count;
    bool ok;
    std::vector<uint8_t> bytes;  // expected start of out
    uint32_t writtenUpTo;        // out[writtenUpTo..count] must stay untouched
  };
  // The wrong-length cases have writtenUpTo 0, so nothing may be written unless the text is
  // exactly 2 * count characters. A bad pair stops decoding: for "0g12", out[1] stays 0xEE even
  // though "12" is valid. Pairs before the bad one are already written, as with 0x12 in "12zz".
  const Case cases[] = {
      {"mixed case", "0A1b", 2, true, {0x0A, 0x1B}, 2},
      {"count 0, empty", "", 0, true, {}, 0},
      {"three characters for two bytes", "0A1", 2, false, {}, 0},
      {"too long", "0A1B2C", 2, false, {}, 0},
      {"empty for one byte", "", 1, false, {}, 0},
      {"non-hex in first pair", "0g", 1, false, {}, 1},
      {"stops after the bad pair", "0g12", 2, false, {}, 1},
      {"bad second pair", "12zz", 2, false, {0x12}, 2},
      {"blank", " 1", 1, false, {}, 1},
      {"sign", "+1", 1, false, {}, 1},
      {"capital G", "G0", 1, false, {}, 1},
      {"high byte", "\xff" "0", 1, false, {}, 1},
      {"NUL", std::string("0\0", 2), 1, false, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // There is one sentinel slot past count, which checks that no case writes beyond its count.
    std::vector<uint8_t> out(c.count + 1, 0xEE);
    EXPECT_EQ(HexDecode(c.text, out.data(), c.count), c.ok);
    for (size_t i = 0; i < c.bytes.size(); ++i) EXPECT_EQ(out[i], c.bytes[i]) << i;
    // The range includes count itself, so the sentinel is always checked, along with every byte
    // the case says must not be written.
    for (size_t i = c.writtenUpTo; i <= c.count; ++i) EXPECT_EQ(out[i], 0xEE) << i;
  }
}

// ---------------------------------------------------------------- ParseHexU32

TEST(ParseHexU32Test, ReadsAsA32BitStrtoul) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    uint32_t value;
  };
  // The expected results: an empty text succeeds with 0, and leading whitespace, a sign and a 0x
  // prefix are accepted. A magnitude above 32 bits saturates to 0xFFFFFFFF. A minus sign negates
  // modulo 2^32, so "-2" gives 2^32 - 2 = 0xFFFFFFFE. Trailing text fails but still stores the
  // prefix already read, as with "12x" giving 0x12.
  const Case cases[] = {
      {"empty", "", true, 0},
      {"plain", "1a2B", true, 0x1A2B},
      {"prefix", "0x1F", true, 0x1F},
      {"capital prefix", "0XfF", true, 0xFF},
      {"leading blanks", " \t\n\v\f\r10", true, 0x10},
      {"plus sign", "+ff", true, 0xFF},
      {"largest", "FFFFFFFF", true, 0xFFFFFFFF},
      {"one past 32 bits saturates", "100000000", true, 0xFFFFFFFF},
      {"far past 32 bits saturates", "123456789ABCDEF", true, 0xFFFFFFFF},
      {"past 64 bits saturates", "1FFFFFFFFFFFFFFFF", true, 0xFFFFFFFF},
      {"minus negates in 32 bits", "-2", true, 0xFFFFFFFE},
      {"minus largest", "-FFFFFFFF", true, 1},
      {"minus zero", "-0", true, 0},
      {"minus beyond 32 bits saturates", "-100000000", true, 0xFFFFFFFF},
      {"minus beyond 64 bits saturates", "-10000000000000000", true, 0xFFFFFFFF},
      {"minus with prefix", "-0x10", true, 0xFFFFFFF0},
      {"leading zeros", "0000000000000000000001", true, 1},
      {"trailing character", "12x", false, 0x12},
      {"trailing blank", "12 ", false, 0x12},
      {"prefix without digits", "0x", false, 0},
      {"sign only", "-", false, 0},
      {"blank only", " ", false, 0},
      {"not hex", "g", false, 0},
      {"embedded NUL", std::string("1\0" "2", 3), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The starting value 12345 never appears in the table, so each case also proves that value is
    // assigned, even when parsing fails.
    uint32_t value = 12345;
    EXPECT_EQ(ParseHexU32(c.text, value), c.ok);
    EXPECT_EQ(value, c.value);
  }
}

TEST(ParseHexU32Test, RandomNumbersMatchPythonInt) {
  std::mt19937 rng(5);
  std::vector<std::string> texts;
  for (int i = 0; i < 500; ++i) {
    // Each text is up to two blanks, then an optional sign, an optional prefix in either case, and
    // a non-empty run of mixed-case digits.
    std::string t = RandomBytes(rng, 2, " \t");
    const int sign = static_cast<int>(rng() % 3);
    if (sign == 1) t += '-';
    if (sign == 2) t += '+';
    if (rng() % 2) t += (rng() % 2) ? "0x" : "0X";
    std::string digits = RandomBytes(rng, 20, "0123456789abcdefABCDEF");
    // An empty digit run becomes "7", so every generated text is one that should parse
    // successfully.
    if (digits.empty()) digits = "7";
    texts.push_back(t + digits);
  }
  std::vector<std::string> hexTexts;
  // The texts are hex-encoded so the blanks and tabs survive the line-based transfer to Python.
  for (const std::string& t : texts) hexTexts.push_back(ToHex(t));
  // int() reads the number; the 32-bit unsigned reading is applied on top.
  const std::vector<std::string> expected = PythonPerLine(PerLineScript(R"(
def f(b):
    v = int(b.decode(), 16)
    m = abs(v)
    return 0xFFFFFFFF if m > 0xFFFFFFFF else v & 0xFFFFFFFF
)"),
                                                          hexTexts);
  // Python's f applies the same 32-bit rule: for v = -2 the magnitude fits, so the result is v &
  // 0xFFFFFFFF = 4294967294. A magnitude above 0xFFFFFFFF gives 4294967295, whatever the sign.
  for (size_t i = 0; i < texts.size(); ++i) {
    uint32_t value = 0;
    EXPECT_TRUE(ParseHexU32(texts[i], value)) << texts[i];
    // Python prints decimal integers, so our value is compared through std::to_string.
    EXPECT_EQ(std::to_string(value), expected[i]) << texts[i];
  }
}

// ---------------------------------------------------------------- ParseU64

TEST(ParseU64Test, DecimalTexts) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    uint64_t value;
  };
  const uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // ParseU64 is stricter than ParseHexU32. It reads decimal only and accepts no blanks or prefix,
  // though "+" is allowed and "-1" wraps to the largest value. One past the largest value fails
  // with 0 instead of saturating.
  const Case cases[] = {
      {"zero", "0", true, 0},
      {"plain", "1234567890123", true, 1234567890123ull},
      {"largest", "18446744073709551615", true, kMax},
      {"plus sign", "+5", true, 5},
      {"minus one wraps", "-1", true, kMax},
      {"one past the largest", "18446744073709551616", false, 0},
      {"empty", "", false, 0},
      {"leading blank", " 5", false, 0},
      {"trailing blank", "5 ", false, 0},
      {"hex", "0x10", false, 0},
      {"letters", "abc", false, 0},
      {"fraction", "1.5", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 99 is not an expected value in any case, so a failure must visibly reset value to 0.
    uint64_t value = 99;
    EXPECT_EQ(ParseU64(c.text, value), c.ok);
    EXPECT_EQ(value, c.value);
  }
}

// ---------------------------------------------------------------- Numbers

TEST(ToStringTest, ExtremesAndPadding) {
  EXPECT_EQ(ToString(int32_t{0}), "0");
  // The minimum values need the full magnitude, one more than the positive maximum, to print
  // correctly.
  EXPECT_EQ(ToString(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(ToString(std::numeric_limits<uint32_t>::max()), "4294967295");
  EXPECT_EQ(ToString(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
  EXPECT_EQ(ToString(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
  EXPECT_EQ(ToString(int32_t{1234567}), "1234567");

  struct Case {
    int32_t value;
    int32_t width;
    const char* expected;
  };
  // Zeros are added on the left until the text reaches the width, and the width counts the sign.
  // So -7 at width 3 gives "0-7", the same as Python's str.rjust. A width at or below the text
  // length leaves the text as it is.
  const Case cases[] = {
      {7, 2, "07"}, {12, 2, "12"}, {123, 2, "123"}, {0, 2, "00"},
      {0, 0, "0"},  {5, 4, "0005"}, {-7, 3, "0-7"},  {-7, 1, "-7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToStringPadded(c.value, c.width), c.expected) << c.value << " width " << c.width;
  }
}

TEST(ToStringTest, RandomValuesMatchPython) {
  std::mt19937_64 rng(64);
  std::vector<std::string> inputs;
  std::vector<std::string> ours;
  for (int i = 0; i < 300; ++i) {
    // Shifting right by a random 0 to 63 bits spreads the values over all magnitudes, so both
    // short and long numbers occur.
    const uint64_t bits = rng() >> (rng() % 64);
    const int32_t width = static_cast<int32_t>(rng() % 12);
    // Only the low 32 bits are kept and then read as signed, so they can be negative.
    const auto i32 = static_cast<int32_t>(static_cast<uint32_t>(bits));
    // Multiplying by ~0ull, which is -1 modulo 2^64, negates the value about half the time. For
    // example, bits = 5 gives i64 = -5.
    const auto i64 = static_cast<int64_t>(bits * ((rng() % 2) ? 1 : ~0ull));
    inputs.push_back(std::to_string(bits) + " " + std::to_string(i32) + " " + std::to_string(i64) +
                     " " + std::to_string(width));
    // The uint32_t form is checked against u64 & 0xFFFFFFFF in the script, and the padded form
    // against rjust.
    ours.push_back(ToString(bits) + " " + ToString(static_cast<uint32_t>(bits)) + " " +
                   ToString(i32) + " " + ToString(i64) + " " + ToStringPadded(i32, width));
  }
  const std::string script = R"(
import sys
for line in sys.stdin.read().split('\n')[:-1]:
    u64, i32, i64, w = (int(x) for x in line.split())
    print(str(u64), str(u64 & 0xFFFFFFFF), str(i32), str(i64), str(i32).rjust(w, '0'))
)";
  std::string stdinText;
  for (const std::string& in : inputs) stdinText += in + "\n";
  const std::vector<std::string> expected = Lines(RunPython(script, {}, stdinText));
  ASSERT_EQ(expected.size(), inputs.size());
  // One whole output line is compared, with five fields per value, so the line for the input shows
  // every mismatch.
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << inputs[i];
}

TEST(FormatByteSizeTest, KnownSizes) {
  struct Case {
    uint64_t bytes;
    const char* expected;
  };
  // Units change at 2^10, 2^20 and 2^30, and the number of decimals grows with the unit, from 1
  // for kB up to 3 for GB. There is nothing beyond GB, so the maximum prints as 2^64 / 2^30 =
  // 17179869184.000 GB. For 1280, the value 1280 / 1024 = 1.25 is an exact tie, and the result is
  // 1.2.
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 kB"},
      {1280, "1.2 kB"},  // an exact tie rounds to even
      {1536, "1.5 kB"},
      {1048575, "1024.0 kB"},
      {1048576, "1.00 MB"},
      {1073741823, "1024.00 MB"},
      {1073741824, "1.000 GB"},
      {5ull * 1073741824, "5.000 GB"},
      {1ull << 32, "4.000 GB"},
      {std::numeric_limits<uint64_t>::max(), "17179869184.000 GB"},
  };
  // Each failure streams the byte count, since the loop has no SCOPED_TRACE.
  for (const Case& c : cases) EXPECT_EQ(FormatByteSize(c.bytes), c.expected) << c.bytes;
}

TEST(FormatByteSizeTest, RandomSizesMatchSinglePrecisionInPython) {
  std::mt19937_64 rng(1024);
  std::vector<std::string> inputs;
  std::vector<std::string> ours;
  for (int i = 0; i < 400; ++i) {
    // The shift spreads the sizes over every unit range, from bytes to very large GB values.
    const uint64_t n = rng() >> (rng() % 64);
    inputs.push_back(std::to_string(n));
    ours.push_back(FormatByteSize(n));
  }
  // float32 is emulated through struct; scaling by a power of two is exact.
  const std::string script = R"(
import sys, struct
def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
for line in sys.stdin.read().split('\n')[:-1]:
    n = int(line)
    if n < 1024: print('%d B' % n)
    elif n < 1 << 20: print('%.1f kB' % f32(f32(float(n)) * 2.0**-10))
    elif n < 1 << 30: print('%.2f MB' % f32(f32(float(n)) * 2.0**-20))
    else: print('%.3f GB' % f32(f32(float(n)) * 2.0**-30))
)";
  // The script rounds to single precision before and after scaling, so the printed decimals must
  // match a float computation. With double precision, large values would come out differently.
  std::string stdinText;
  for (const std::string& in : inputs) stdinText += in + "\n";
  const std::vector<std::string> expected = Lines(RunPython(script, {}, stdinText));
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << inputs[i];
}

// ---------------------------------------------------------------- Text edits

TEST(ReplaceAllTest, InsertedTextIsNotSearchedAgain) {
  struct Case {
    const char* source;
    const char* from;
    const char* to;
    const char* expected;
  };
  // Matches are taken left to right without overlapping, and the inserted text is never searched
  // again. So "aaaa" with "aa" replaced by "a" gives "aa", not "a". An empty search text leaves
  // the source unchanged.
  const Case cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},
      {"abc", "", "x", "abc"},
      {"", "a", "b", ""},
      {"aaaa", "aa", "a", "aa"},
      {"abab", "ab", "", ""},
      {"a.b.c", ".", "/", "a/b/c"},
      {"xyz", "xyz", "", ""},
      {"xyz", "xyzw", "q", "xyz"},
  };
  // Each failure streams the source, search and replacement texts.
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceAll(c.source, c.from, c.to), c.expected)
        << c.source << " " << c.from << " " << c.to;
  }
}

TEST(ReplaceAllTest, RandomTextsMatchPythonReplace) {
  std::mt19937 rng(9);
  std::vector<std::string> inputs;
  std::vector<std::string> ours;
  for (int i = 0; i < 400; ++i) {
    // The alphabet includes the high byte 0xC3, so matching is checked byte by byte and not as
    // characters.
    const std::string source = RandomBytes(rng, 30, "ab\xc3");
    std::string from = RandomBytes(rng, 3, "ab\xc3");
    // Python's bytes.replace with an empty pattern inserts the replacement between every byte,
    // while ReplaceAll leaves the text as it is. So the random cases never use an empty search
    // text.
    if (from.empty()) from = "a";
    const std::string to = RandomBytes(rng, 4, "ab\xc3");
    inputs.push_back(ToHex(source) + " " + ToHex(from) + " " + ToHex(to));
    // Hex output keeps the high bytes intact on the way to Python.
    ours.push_back(ToHex(ReplaceAll(source, from, to)));
  }
  const std::string script = R"(
import sys
for line in sys.stdin.read().split('\n')[:-1]:
    s, a, b = (bytes.fromhex(x) for x in line.split(' '))
    print(s.replace(a, b).hex())
)";
  std::string stdinText;
  for (const std::string& in : inputs) stdinText += in + "\n";
  const std::vector<std::string> expected = Lines(RunPython(script, {}, stdinText));
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << inputs[i];
}

TEST(ToLowerTest, OnlyAsciiLettersChange) {
  // Only the capitals A to Z change; digits, '/', '_' and '.' stay as they are.
  EXPECT_EQ(ToLower("Data/Planet_01.PAK"), "data/planet_01.pak");
  // UTF-8 "ÉÄ" and Latin-1 capitals stay byte for byte, whatever the locale says.
  EXPECT_EQ(ToLower("\xc3\x89\xc3\x84 \xc9\xc4"), "\xc3\x89\xc3\x84 \xc9\xc4");
  // The length stays 3, so the embedded NUL does not end the conversion.
  EXPECT_EQ(ToLower(std::string("A\0B", 3)), std::string("a\0b", 3));

  std::mt19937 rng(26);
  std::vector<std::string> inputs;
  std::vector<std::string> ours;
  for (int i = 0; i < 100; ++i) {
    // Any of the 256 byte values can appear, so every non-letter byte is checked against
    // bytes.lower().
    const std::string s = RandomBytes(rng, 200);
    inputs.push_back(ToHex(s));
    ours.push_back(ToHex(ToLower(s)));
  }
  // bytes.lower() changes ASCII letters only.
  const std::vector<std::string> expected =
      PythonPerLine(PerLineScript("def f(b): return b.lower().hex()"), inputs);
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << inputs[i];
}

// The user's locale settings must neither change the result nor stop the
// process, even when they name a locale that is not installed.
TEST(ToLowerTest, SameResultUnderAnyLocaleSettings) {
  // Only 'I' and 'Z' may change. The two-byte sequence and the single high byte must come back
  // unchanged under every locale.
  const std::string text = "I\xc3\x89Z\xc9i";
  const std::string expected = ToHex("i\xc3\x89z\xc9i") + "\n";
  // Several of these locale names can change how characters are treated, and the last one is not
  // installed, which covers a locale that cannot be loaded.
  const char* locales[] = {"C", "C.UTF-8", "tr_TR.UTF-8", "de_DE.ISO-8859-1", "no_such_locale"};
  for (const char* locale : locales) {
    SCOPED_TRACE(locale);
    Kel::Test::ChildOptions options;
    // All three variables are set, so whichever one the process reads at startup names the locale
    // under test.
    options.env = {{"LANG", locale}, {"LC_ALL", locale}, {"LC_CTYPE", locale}};
    // The child runs the "text_lower" scenario with the text as its argument. The locale then
    // applies to a whole fresh process.
    const Kel::Test::ChildResult r = Kel::Test::RunScenario({"text_lower", text}, options);
    // The child must exit normally with code 0. The child's stderr text is shown if it does not.
    EXPECT_TRUE(r.exited && r.exitCode == 0) << r.err;
    // The child prints the result as hex followed by a newline.
    EXPECT_EQ(r.out, expected);
  }
}

TEST(TrimTest, TablesAndPythonStrip) {
  // The default set is space, tab, CR and LF, removed from both ends only, so the inner blank in
  // "a b" stays.
  EXPECT_EQ(Trim(" \t\r\n a b \r\n"), "a b");
  EXPECT_EQ(Trim(" \t\r\n"), "");
  EXPECT_EQ(Trim(""), "");
  EXPECT_EQ(Trim("\va\f"), "\va\f");  // only the four blanks are trimmed by default
  EXPECT_EQ(Trim("xxaxbxx", "x"), "axb");
  // An empty set trims nothing.
  EXPECT_EQ(Trim("abc", ""), "abc");
  EXPECT_EQ(Trim("//a//", "/"), "a");

  std::mt19937 rng(13);
  std::vector<std::string> inputs;
  std::vector<std::string> ours;
  for (int i = 0; i < 300; ++i) {
    // The alphabet includes '\v', which the default set must keep. It also includes 'x' and 'a',
    // which are used for the custom set.
    const std::string s = RandomBytes(rng, 12, " \t\n\r\vxa");
    inputs.push_back(ToHex(s));
    // Each input is checked twice, once with the default set and once with the set "xa".
    ours.push_back(ToHex(Trim(s)) + " " + ToHex(Trim(s, "xa")));
  }
  // Python's strip is given the same four bytes as the default set, so the results must agree.
  const std::vector<std::string> expected = PythonPerLine(
      PerLineScript("def f(b): return b.strip(b' \\t\\n\\r').hex() + ' ' + b.strip(b'xa').hex()"),
      inputs);
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << inputs[i];
}

TEST(SplitListTest, TokensAreThePiecesBetweenSeparators) {
  struct Case {
    const char* name;
    std::string text;
    char separator;
    bool trim;
    std::vector<std::string> expected;
  };
  // An empty text gives no tokens. Otherwise n separators give n + 1 tokens, and empty ones are
  // kept. Quotes and backslashes have no special meaning. Trimming uses the default blank set,
  // token by token.
  const Case cases[] = {
      {"empty gives nothing", "", ',', false, {}},
      {"one token", "abc", ',', false, {"abc"}},
      {"trailing separator gives an empty token", "a,b,", ',', false, {"a", "b", ""}},
      {"only separators", ",,", ',', false, {"", "", ""}},
      {"trimmed", " a , b", ',', true, {"a", "b"}},
      {"untrimmed keeps blanks", " a , b", ',', false, {" a ", " b"}},
      {"blank token trims to empty", "a, \t,b", ',', true, {"a", "", "b"}},
      {"quotes and backslashes are plain", "\"a,b\"\\,c", ',', false, {"\"a", "b\"\\", "c"}},
      {"colon", "host:80", ':', false, {"host", "80"}},
      {"slash", "/x/y", '/', false, {"", "x", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The "stale" entry must be gone afterwards, so SplitList has to replace what out held before.
    std::vector<std::string> out{"stale"};
    SplitList(out, c.text, c.separator, c.trim);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(SplitListTest, RandomTextsMatchPythonSplit) {
  std::mt19937 rng(3);
  std::vector<std::string> inputs;
  std::vector<std::string> ours;
  for (int i = 0; i < 300; ++i) {
    // The alphabet includes quotes and backslashes, so every case also checks that they are
    // treated as plain characters.
    const std::string s = RandomBytes(rng, 20, ", \ta\"\\");
    // Even cases run untrimmed and odd cases trimmed.
    const bool trim = (i % 2) != 0;
    inputs.push_back(ToHex(s) + " " + (trim ? "1" : "0"));
    std::vector<std::string> tokens;
    SplitList(tokens, s, ',', trim);
    std::string joined;
    // The brackets keep empty tokens visible, so "a," gives "[61][]". Without them, a trailing
    // empty token would vanish from the joined text.
    for (const std::string& t : tokens) joined += "[" + ToHex(t) + "]";
    ours.push_back(joined);
  }
  // Python's split gives one token for an empty text; the list has none.
  const std::string script = R"(
import sys
for line in sys.stdin.read().split('\n')[:-1]:
    h, trim = line.split(' ')
    s = bytes.fromhex(h)
    toks = [] if s == b'' else s.split(b',')
    if trim == '1': toks = [t.strip(b' \t\n\r') for t in toks]
    print(''.join('[' + t.hex() + ']' for t in toks))
)";
  std::string stdinText;
  for (const std::string& in : inputs) stdinText += in + "\n";
  const std::vector<std::string> expected = Lines(RunPython(script, {}, stdinText));
  ASSERT_EQ(expected.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << inputs[i];
}

// ---------------------------------------------------------------- UrlEncode

TEST(UrlEncodeTest, KnownTexts) {
  // Letters, digits and the set $-_.!*'(), are kept as they are. Everything else becomes %XX,
  // including the blank as %20 and '~'.
  EXPECT_EQ(UrlEncode("a b/c~d"), "a%20b%2Fc%7Ed");
  EXPECT_EQ(UrlEncode("AZaz09$-_.!*'(),"), "AZaz09$-_.!*'(),");
  EXPECT_EQ(UrlEncode("?&=%+:#@;"), "%3F%26%3D%25%2B%3A%23%40%3B");
  // Percent codes use uppercase hex for every byte value, including NUL and bytes above 0x7F.
  EXPECT_EQ(UrlEncode(std::string("\x00\x7f\x80\xff", 4)), "%00%7F%80%FF");
  // An empty input gives an empty output.
  EXPECT_EQ(UrlEncode(""), "");
}

TEST(UrlEncodeTest, RandomBytesMatchUrllibQuote) {
  std::mt19937 rng(2);
  std::vector<std::string> inputs;
  std::vector<std::string> ours;
  for (int i = 0; i < 200; ++i) {
    // Any byte can occur, so each input also covers bytes outside ASCII.
    const std::string s = RandomBytes(rng, 100);
    inputs.push_back(ToHex(s));
    ours.push_back(UrlEncode(s));
  }
  // quote() never encodes "~"; this encoding does.
  const std::vector<std::string> expected = PythonPerLine(
      PerLineScript("import urllib.parse\n"
                    "def f(b): return urllib.parse.quote(b, safe=\"$-_.!*'(),\").replace('~', '%7E')"),
      inputs);
  // The '~' replacement cannot clash with anything, because quote writes '%' itself as %25.
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << inputs[i];
}

// ---------------------------------------------------------------- XML

TEST(XmlEscapeCharTest, EveryByte) {
  for (int c = 0; c < 256; ++c) {
    std::string expected(1, static_cast<char>(c));
    // Control bytes other than tab, LF and CR are not allowed in XML 1.0, so they become "?".
    if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) expected = "?";
    // Line ends become character references, so that XML attribute normalization does not turn
    // them into blanks.
    if (c == 0x0A) expected = "&#10;";
    if (c == 0x0D) expected = "&#13;";
    if (c == '"') expected = "&quot;";
    if (c == '&') expected = "&amp;";
    if (c == '\'') expected = "&apos;";
    if (c == '<') expected = "&lt;";
    if (c == '>') expected = "&gt;";
    // Bytes from 0x7F up are expected back unchanged, since one byte alone says nothing about
    // UTF-8 validity.
    EXPECT_EQ(XmlEscapeChar(static_cast<uint8_t>(c)), expected) << c;
  }
}

TEST(XmlEscapeTextTest, SequencesAndBrokenBytes) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Valid UTF-8 is copied unchanged. A sequence broken by another byte becomes one "?". A plain
  // byte that breaks it is then escaped as usual, while a breaking lead byte is consumed. So for
  // the lead-byte case, the second lead breaks the first to give "?", and the continuation byte
  // after it is a stray and is dropped. Stray continuations and the bytes F8 to FF are dropped
  // without any "?".
  const Case cases[] = {
      {"entities", "<a href='x'>&\"</a>", "&lt;a href=&apos;x&apos;&gt;&amp;&quot;&lt;/a&gt;"},
      {"line ends", "a\r\nb\tc", "a&#13;&#10;b\tc"},
      {"control byte", "\x01x\x1f", "?x?"},
      {"DEL is kept", "\x7f", "\x7f"},
      {"two-byte character", "\xc3\xa9", "\xc3\xa9"},
      {"three-byte character", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"broken by a plain character", "\xc3" "A", "?A"},
      {"broken and escaped", "\xe2<\x82", "?&lt;"},
      {"broken by two plain characters", "\xe2" "AB", "?AB"},
      {"breaking byte is consumed even when it is a lead", "\xc3\xc3\xa9", "?"},
      {"unfinished at the end", "ab\xe2", "ab?"},
      {"unfinished with a continuation", "\xf0\x9f\x98", "?"},
      {"stray continuation dropped", "a\x80" "b", "ab"},
      {"F8 to FF dropped", "\xf8\xfe\xff" "z", "z"},
      // Forms that no XML reader accepts become "?".
      {"overlong two bytes C0", "\xc0\x80", "?"},
      {"overlong two bytes C1", "\xc1\xbf", "?"},
      {"overlong three bytes", "\xe0\x9f\xbf", "?"},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", "?"},
      {"surrogate D800", "\xed\xa0\x80", "?"},
      {"surrogate DFFF", "\xed\xbf\xbf", "?"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "?"},
      {"lead F5", "\xf5\x80\x80\x80", "?"},
      {"lead F7", "\xf7\xbf\xbf\xbf", "?"},
      {"non-character FFFE", "\xef\xbf\xbe", "?"},
      {"non-character FFFF", "\xef\xbf\xbf", "?"},
      // Neighbours of the refused ranges stay.
      {"U+0080", "\xc2\x80", "\xc2\x80"},
      {"U+0800", "\xe0\xa0\x80", "\xe0\xa0\x80"},
      {"U+D7FF", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"U+E000", "\xee\x80\x80", "\xee\x80\x80"},
      {"U+FFFD", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"U+10000", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80"},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"refused form then text", "\xed\xa0\x80<", "?&lt;"},
  };
  // SCOPED_TRACE names the case, because the loop body is shared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing in hex makes control bytes and high bytes readable in failure messages.
    EXPECT_EQ(ToHex(XmlEscapeText(c.input)), ToHex(c.expected));
  }
}

// Python makes random valid texts (with the characters XML forbids: control
// characters, U+FFFE, U+FFFF) and gives the expected escape through saxutils;
// XML parsers then read our output back.
TEST(XmlEscapeTextTest, ValidTextsMatchSaxutilsAndParseBack) {
  // The script builds random code points from every UTF-8 length and from the edges of the refused
  // ranges. `wanted` is the text with the forbidden characters replaced by "?", and `esc` is its
  // expected escape. saxutils only escapes &, < and >, so quotes and line ends are added through
  // its entity map.
  const std::string generate = R"(
import random, sys
from xml.sax.saxutils import escape
rng = random.Random(1402)
ranges = [(0, 0x7f), (0x80, 0x7ff), (0x800, 0xd7ff), (0xe000, 0xffff), (0x10000, 0x10ffff)]
edges = [0x7f, 0x80, 0x7ff, 0x800, 0xd7ff, 0xe000, 0xfffd, 0xfffe, 0xffff, 0x10000, 0x10ffff]
def allowed(c): return c in (9, 10, 13) or 0x20 <= c <= 0xd7ff or 0xe000 <= c <= 0xfffd or c >= 0x10000
for i in range(300):
    cps = []
    for j in range(rng.randrange(0, 40)):
        lo, hi = ranges[rng.randrange(len(ranges))]
        if rng.random() < 0.3: lo, hi = 0, 0x7f
        if rng.random() < 0.1: lo = hi = rng.choice(edges)
        cps.append(rng.randint(lo, hi))
    text = ''.join(chr(c) for c in cps)
    wanted = ''.join(chr(c) if allowed(c) else '?' for c in cps)
    esc = escape(wanted, {'"': '&quot;', "'": '&apos;', '\n': '&#10;', '\r': '&#13;'})
    print(text.encode('utf-8').hex(), esc.encode('utf-8').hex(), wanted.encode('utf-8').hex())
)";
  // This run takes no stdin. The script writes one row per text, with three hex fields each.
  const std::vector<std::string> rows = Lines(RunPython(generate));
  // The generator prints exactly 300 rows.
  ASSERT_EQ(rows.size(), 300u);
  std::string parseInput;
  std::vector<std::string> wanted;
  for (const std::string& row : rows) {
    std::istringstream fields(row + " ");
    std::string inHex, escHex, wantedHex;
    // For an empty text all three fields are empty and the row holds only blanks. The extractions
    // then leave all three strings empty, and the case still compares empty with empty.
    fields >> inHex >> escHex >> wantedHex;
    // The escaped result must match the saxutils escape, byte for byte.
    const std::string ours = XmlEscapeText(FromHex(inHex));
    EXPECT_EQ(ToHex(ours), escHex) << inHex;
    // Our own output goes to the parsers, so passing depends only on XmlEscapeText and not on the
    // saxutils escape.
    parseInput += ToHex(ours) + "\n";
    wanted.push_back(wantedHex);
  }
  // Each line is wrapped in an element and parsed with ElementTree. minidom must read the same
  // text, and an empty element counts as the empty string for both.
  const std::string parse = R"(
import sys, xml.etree.ElementTree as ET, xml.dom.minidom as MD
for line in sys.stdin.read().split('\n')[:-1]:
    doc = b'<a>' + bytes.fromhex(line) + b'</a>'
    t = ET.fromstring(doc).text or ''
    assert (MD.parseString(doc).documentElement.firstChild.data if t else '') == t
    print(t.encode('utf-8').hex())
)";
  // A parse error stops the script early, so the size assertion catches it before any index runs
  // out of range.
  const std::vector<std::string> parsed = Lines(RunPython(parse, {}, parseInput));
  ASSERT_EQ(parsed.size(), wanted.size());
  // Parsing must give back exactly the wanted text, so every entity and reference has to decode to
  // the original character.
  for (size_t i = 0; i < wanted.size(); ++i) EXPECT_EQ(parsed[i], wanted[i]) << rows[i];
}

TEST(XmlEscapeTextTest, RandomBytesAlwaysGiveWellFormedXml) {
  std::mt19937 rng(404);
  // Mostly bytes that start or continue sequences, so that every branch is hit.
  std::string alphabet = "a<&'\">\r\n\t\x01";
  // All 128 high bytes are added to the ten ASCII characters, so most generated bytes are sequence
  // leads or continuations.
  for (int c = 0x80; c < 0x100; ++c) alphabet += static_cast<char>(c);
  std::string input;
  std::vector<std::string> sources;
  for (int i = 0; i < 1000; ++i) {
    // Each text holds from 0 to 24 bytes.
    const std::string s = RandomBytes(rng, 24, alphabet);
    sources.push_back(s);
    // Only the hex of the escaped output is sent to Python; the sources are kept for the failure
    // messages.
    input += ToHex(XmlEscapeText(s)) + "\n";
  }
  // Each output must be UTF-8, parse as element text and as an attribute value.
  const std::string script = R"(
import sys, xml.etree.ElementTree as ET
bad = 0
for line in sys.stdin.read().split('\n')[:-1]:
    b = bytes.fromhex(line)
    try:
        b.decode('utf-8')
        ET.fromstring(b'<a x="' + b + b'">' + b + b'</a>')
        print('ok')
    except Exception as e:
        print('bad ' + repr(e))
)";
  // Each result is "ok" or "bad" plus the exception text.
  const std::vector<std::string> results = Lines(RunPython(script, {}, input));
  ASSERT_EQ(results.size(), sources.size());
  for (size_t i = 0; i < sources.size(); ++i) {
    // A failure shows the raw source bytes, so the case can be reproduced.
    EXPECT_EQ(results[i], "ok") << ToHex(sources[i]);
  }
}

// ---------------------------------------------------------------- Code pages

TEST(CodePageTest, Utf8BothWaysMatchesPython) {
  // Each row is the code points in decimal followed by their UTF-8 in hex. The ranges leave out
  // the surrogates and start at 1, so the texts contain no NUL.
  const std::string generate = R"(
import random
rng = random.Random(8)
ranges = [(1, 0x7f), (0x80, 0x7ff), (0x800, 0xd7ff), (0xe000, 0xffff), (0x10000, 0x10ffff)]
for i in range(300):
    cps = []
    for j in range(rng.randrange(1, 30)):
        lo, hi = ranges[rng.randrange(len(ranges))]
        cps.append(rng.randint(lo, hi))
    print(' '.join(map(str, cps)), ''.join(map(chr, cps)).encode('utf-8').hex())
)";
  const std::vector<std::string> rows = Lines(RunPython(generate));
  ASSERT_EQ(rows.size(), 300u);
  // The last word of each row is the UTF-8 in hex, and the words before it are code points.
  for (const std::string& row : rows) {
    std::istringstream fields(row);
    std::vector<std::string> words;
    std::string w;
    while (fields >> w) words.push_back(w);
    std::wstring wide;
    // The code points are copied straight into wchar_t values, one unit per code point.
    for (size_t i = 0; i + 1 < words.size(); ++i) wide += static_cast<wchar_t>(std::stoul(words[i]));
    const std::string narrow = FromHex(words.back());
    EXPECT_EQ(ToHex(WideToNarrow(wide, kCodePageUtf8)), words.back()) << row;
    // The process code page is expected to give the same bytes as UTF-8 here.
    EXPECT_EQ(ToHex(WideToNarrow(wide, kCodePageProcess)), words.back()) << row;
    EXPECT_TRUE(NarrowToWide(narrow, kCodePageUtf8) == wide) << row;
    // The reverse conversion must also hold for the process code page.
    EXPECT_TRUE(NarrowToWide(narrow, kCodePageProcess) == wide) << row;
  }
}

TEST(CodePageTest, InvalidUtf8BecomesReplacementCharactersLikePython) {
  std::mt19937 rng(65001);
  std::string alphabet = "aZ";
  // The alphabet is two ASCII letters plus all 128 high bytes, so random mixes of leads and
  // continuations are produced.
  for (int c = 0x80; c < 0x100; ++c) alphabet += static_cast<char>(c);
  std::vector<std::string> inputs;
  std::vector<std::string> ours;
  for (int i = 0; i < 500; ++i) {
    // Even cases end with a three-byte sequence left unfinished, which checks truncation at the
    // end of the input.
    const std::string s = RandomBytes(rng, 16, alphabet) + (i % 2 ? "" : "\xe2\x82");
    inputs.push_back(ToHex(s));
    std::string cps;
    // The result is joined as decimal values with commas, the same format the Python f prints.
    for (wchar_t wc : NarrowToWide(s, kCodePageUtf8)) cps += std::to_string(wc) + ",";
    ours.push_back(cps);
  }
  // decode('replace') replaces each maximal ill-formed part by one U+FFFD.
  const std::vector<std::string> expected = PythonPerLine(
      PerLineScript("def f(b): return ''.join(str(ord(c)) + ',' for c in b.decode('utf-8', 'replace'))"),
      inputs);
  // Each maximal ill-formed part must give exactly one U+FFFD, as Python does. A lead byte
  // followed by 'A' gives U+FFFD and then the 'A' itself.
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << inputs[i];

  // A character that breaks a sequence is not lost.
  EXPECT_TRUE(NarrowToWide("\xc3" "A", kCodePageUtf8) == std::wstring(L"\xfffd" L"A"));
}

TEST(CodePageTest, WideValuesOutsideUnicodeBecomeReplacementCharacter) {
  const std::string fffd = "\xef\xbf\xbd";
  // Surrogate values are not Unicode scalar values, so each becomes the three-byte encoding of
  // U+FFFD.
  EXPECT_EQ(WideToNarrow(std::wstring(1, static_cast<wchar_t>(0xD800)), kCodePageUtf8), fffd);
  EXPECT_EQ(WideToNarrow(std::wstring(1, static_cast<wchar_t>(0xDFFF)), kCodePageUtf8), fffd);
  // 0x110000 is one past the last code point, and -1 is far outside the range; both give U+FFFD.
  EXPECT_EQ(WideToNarrow(std::wstring(1, static_cast<wchar_t>(0x110000)), kCodePageUtf8), fffd);
  EXPECT_EQ(WideToNarrow(std::wstring(1, static_cast<wchar_t>(-1)), kCodePageUtf8), fffd);
  // The NUL is kept, so the text is not cut at the first zero and the result has 3 bytes.
  EXPECT_EQ(WideToNarrow(std::wstring{L'a', L'\0', L'b'}, kCodePageUtf8), std::string("a\0b", 3));
}

TEST(CodePageTest, Windows1252MatchesPythonCodec) {
  std::string all;
  // Every byte except NUL is included. The round trip below must bring all 255 bytes back.
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  // The five bytes the code page leaves undefined map to the same control value.
  const std::string script = R"(
bs = bytes(range(1, 256))
print(','.join(str(ord(bytes([b]).decode('cp1252'))) if b not in (0x81, 0x8d, 0x8f, 0x90, 0x9d) else str(b) for b in bs))
print('\u00c7\u00f1\u00ea\u0152\u20ac\u017e'.encode('cp1252').hex())
)";
  // The first line lists the expected code point for each byte. Python's cp1252 codec rejects the
  // five undefined bytes, so the script writes the byte value itself for them.
  const std::vector<std::string> expected = Lines(RunPython(script));
  ASSERT_EQ(expected.size(), 2u);
  // Undefined bytes must map to the value equal to the byte, so that converting back gives the
  // same byte.
  const std::wstring wide = NarrowToWide(all, kCodePageWindows1252);
  std::string cps;
  for (wchar_t wc : wide) cps += (cps.empty() ? "" : ",") + std::to_string(wc);
  EXPECT_EQ(cps, expected[0]);
  // Every byte from 1 to 255 must survive the round trip, including the five undefined ones.
  EXPECT_EQ(WideToNarrow(wide, kCodePageWindows1252), all);
  // The second Python line is the cp1252 encoding of six characters above U+007F.
  EXPECT_EQ(ToHex(WideToNarrow(L"\u00c7\u00f1\u00ea\u0152\u20ac\u017e", kCodePageWindows1252)), expected[1]);
  // Characters the code page lacks become "?".
  EXPECT_EQ(WideToNarrow(L"a\u0100\u4e2d\U0001F600", kCodePageWindows1252), "a???");
}

TEST(CodePageTest, EmptyTextsAndUnknownCodePages) {
  // An empty text gives an empty result, even for code page 437, which fails on any non-empty text
  // below. So empty input is returned before the code page is checked.
  EXPECT_EQ(WideToNarrow(L"", 437), "");
  EXPECT_TRUE(NarrowToWide("", 437).empty());
  // Each of these code pages must be refused by both directions.
  for (uint32_t codePage : {1u, 437u, 1200u, 65000u}) {
    SCOPED_TRACE(codePage);
    try {
      WideToNarrow(L"x", codePage);
      // Reaching this line means no exception was thrown, which counts as a failure.
      ADD_FAILURE() << "no exception";
    } catch (const Kel::Exception& e) {
      // The exception must carry an empty message.
      EXPECT_STREQ(e.what(), "");
    }
    try {
      NarrowToWide("x", codePage);
      ADD_FAILURE() << "no exception";
    } catch (const Kel::Exception& e) {
      EXPECT_STREQ(e.what(), "");
    }
  }
}

// ---------------------------------------------------------------- Descramble

TEST(DescrambleStringTest, RunningKeyAndRoundTrip) {
  // An empty input gives an empty result, whatever the seed.
  EXPECT_EQ(DescrambleString("", 7), "");
  // Length 1, seed 0: key 251.
  EXPECT_EQ(DescrambleString(std::string(1, static_cast<char>(251 ^ 'A')), 0), "A");

  // The cases use fixed seeds for both the byte strings and the one-byte seeds.
  std::mt19937 rng(251);
  std::vector<std::string> inputs;
  std::vector<std::string> ours;
  for (int i = 0; i < 200; ++i) {
    const std::string s = RandomBytes(rng, 300);
    // Only the low byte is used, so every seed from 0 to 255 is possible.
    const auto seed = static_cast<uint8_t>(rng());
    inputs.push_back(std::to_string(seed) + " " + ToHex(s));
    const std::string plain = DescrambleString(s, seed);
    ours.push_back(ToHex(plain));
    // The key depends only on the length and the seed, and the XOR keeps the length unchanged. So
    // applying the function a second time uses the same keys and gives back the input.
    EXPECT_EQ(DescrambleString(plain, seed), s) << "scrambling again gives the stored form";
  }
  // The script rebuilds the key: the start key is (length * 251 + seed) mod 256, and 5 is
  // subtracted after each byte. For length 2 and seed 3, that is 505 mod 256 = 249 and then 244.
  // The padding with [''] covers an empty string, whose line has nothing after the blank.
  const std::string script = R"(
import sys
for line in sys.stdin.read().split('\n')[:-1]:
    seed, h = (line.split(' ') + [''])[:2]
    b = bytes.fromhex(h)
    key = (len(b) * 251 + int(seed)) % 256
    out = bytearray()
    for x in b:
        out.append(x ^ key); key = (key - 5) % 256
    print(out.hex())
)";
  std::string stdinText;
  for (const std::string& in : inputs) stdinText += in + "\n";
  const std::vector<std::string> expected = Lines(RunPython(script, {}, stdinText));
  ASSERT_EQ(expected.size(), inputs.size());
  // A failure shows the seed and the scrambled hex, which is enough to repeat the case.
  for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << inputs[i];
}

}  // namespace
