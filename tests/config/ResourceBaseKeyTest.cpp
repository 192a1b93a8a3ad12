// Resource keys: typed parameters read from and appended to "name&p=v" texts.
#include "config/ResourceBaseKey.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using Kel::ResourceBaseKey;

// Each row names a key text, a parameter name and what the three typed reads must give. A missing
// or rejected value reads as 0 and an empty text. The int read takes only a whole decimal text in
// range: trailing letters, a leading space, hex, an exponent, a comma or 2147483648 all give 0,
// while "+12" and "-7" are accepted. The float read takes exponents ("1e5") but gives 0 for
// "1e39", which is beyond float range.
TEST(ResourceBaseKeyTest, ParametersReadAsTheirType) {
  struct Case {
    const char* key;
    const char* name;
    int asInt;
    float asFloat;
    const char* asText;
  };
  const Case cases[] = {
      {"model", "size", 0, 0.0f, ""},
      {"model&size=12", "size", 12, 12.0f, "12"},
      {"model&size=12&scale=0.5", "scale", 0, 0.5f, "0.5"},
      {"model&size=&scale=2", "size", 0, 0.0f, ""},
      {"model&size=12abc", "size", 0, 0.0f, "12abc"},
      {"model&size= 12", "size", 0, 0.0f, " 12"},
      {"model&size=+12", "size", 12, 12.0f, "+12"},
      {"model&size=-7", "size", -7, -7.0f, "-7"},
      {"model&size=2147483647", "size", 2147483647, 2147483648.0f, "2147483647"},
      {"model&size=2147483648", "size", 0, 2147483648.0f, "2147483648"},
      {"model&size=0x10", "size", 0, 0.0f, "0x10"},
      {"model&size=1e5", "size", 0, 1e5f, "1e5"},
      {"model&size=1e39", "size", 0, 0.0f, "1e39"},
      {"model&size=1,5", "size", 0, 0.0f, "1,5"},
      // The leading "&" and the trailing "=" keep suffixes and prefixes apart.
      {"model&fontsize=9&size=3", "size", 3, 3.0f, "3"},
      {"model&sizex=9&size=3", "size", 3, 3.0f, "3"},
      {"model&size=9", "ize", 0, 0.0f, ""},
      {"size=5&x=1", "size", 0, 0.0f, ""},
      {"model&Size=5", "size", 0, 0.0f, ""},
      // The first of two pairs wins.
      {"model&size=1&size=2", "size", 1, 1.0f, "1"},
      {"model&path=a=b", "path", 0, 0.0f, "a=b"},
      {"model&=4", "", 4, 4.0f, "4"},
  };
  // "size=5&x=1" gives nothing because a match needs "&size=", and the first segment has no "&"
  // before it. Likewise "model&=4" matches the empty name through "&=".
  for (const Case& c : cases) {
    // Names the failing row, since every row runs the same three expectations.
    SCOPED_TRACE(std::string(c.key) + " / " + c.name);
    const ResourceBaseKey key(c.key);
    EXPECT_EQ(key.GetParam<int>(c.name), c.asInt);
    // The float row for 2147483647 expects 2147483648.0f, because a float's 24-bit significand
    // cannot hold 2^31 - 1, and the literal rounds to 2^31.
    EXPECT_EQ(key.GetParam<float>(c.name), c.asFloat);
    EXPECT_EQ(key.GetParam<std::string>(c.name), c.asText);
  }
}

// The float read accepts "inf", "Infinity" and both spellings of NaN. NaN is checked with isnan
// because NaN never compares equal to itself.
TEST(ResourceBaseKeyTest, SpecialFloatTextsRead) {
  const ResourceBaseKey key("k&a=inf&b=-Infinity&c=NaN&d=nan");
  EXPECT_EQ(key.GetParam<float>("a"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(key.GetParam<float>("b"), -std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(key.GetParam<float>("c")));
  EXPECT_TRUE(std::isnan(key.GetParam<float>("d")));
}

TEST(ResourceBaseKeyTest, NamesNeedNoTerminatingNul) {
  const char buffer[] = "sizeXYZ";
  // The name is the first 4 characters of the buffer ("size"). The read and the write must stop at
  // that length and not at a NUL.
  const ResourceBaseKey::ParamName name(buffer, 4);
  ResourceBaseKey key("m");
  key.SetParam<int>(name, 8);
  EXPECT_EQ(key.GetKey(), "m&size=8");
  EXPECT_EQ(key.GetParam<int>(name), 8);
}

// Each SetParam appends a new "&name=value" pair. A second "size" therefore does not replace the
// first, and the read still returns 12 because the first pair wins. Spaces are written as they
// are, and an empty string writes "empty=".
TEST(ResourceBaseKeyTest, SetAppendsAndKeepsEarlierPairs) {
  ResourceBaseKey key("model");
  key.SetParam<int>("size", 12);
  key.SetParam<int>("size", -3);
  key.SetParam<std::string>("name", std::string("a b"));
  key.SetParam<std::string>("empty", std::string());
  key.SetParam<float>("scale", 0.25f);
  EXPECT_EQ(key.GetKey(), "model&size=12&size=-3&name=a b&empty=&scale=0.25");
  EXPECT_EQ(key.GetParam<int>("size"), 12);
  EXPECT_EQ(key.GetParam<std::string>("name"), "a b");
  EXPECT_EQ(key.GetParam<std::string>("empty"), "");
  EXPECT_EQ(key.GetParam<float>("scale"), 0.25f);

  // A value holding "&" is not escaped: it ends early and adds a parameter.
  ResourceBaseKey unescaped("m");
  // The key becomes "m&a=x&b=1", so "a" reads as "x" and a separate "b" pair appears.
  unescaped.SetParam<std::string>("a", std::string("x&b=1"));
  EXPECT_EQ(unescaped.GetParam<std::string>("a"), "x");
  EXPECT_EQ(unescaped.GetParam<int>("b"), 1);
}

// The values cover a fraction, a third, large and tiny numbers, -0.0, the smallest subnormal, the
// smallest normal, the float maximum and 16777217.0f. That last literal rounds to 16777216 as a
// float.
TEST(ResourceBaseKeyTest, FloatTextsHaveNineSignificantDigitsAndRoundTrip) {
  const std::vector<float> values = {0.1f,     1.0f / 3.0f, 1e20f,    -0.0f,  0.5f,     100.0f,
                                     123456789.0f, 1e-45f,  1.17549435e-38f,
                                     std::numeric_limits<float>::max(), -2.5e-7f, 16777217.0f};
  // Holds each float's in-memory bytes as hex, one space-separated group per value. The script
  // unpacks each group as little-endian '<f'.
  std::string bits;
  for (float value : values) {
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    bits += Kel::Test::ToHex(std::string(reinterpret_cast<const char*>(bytes), sizeof value)) + " ";
  }
  // Python formats the same single-precision values.
  const std::string expected = Kel::Test::RunPython(
      "import struct, sys\n"
      "for h in sys.argv[1].split():\n"
      "    print('%.9g' % struct.unpack('<f', bytes.fromhex(h))[0])\n",
      {bits});
  // Python prints one '%.9g' line per value, in the same order as values.
  std::istringstream lines(expected);
  for (float value : values) {
    SCOPED_TRACE(value);
    std::string line;
    // Stops this value if Python printed fewer lines than there are values.
    ASSERT_TRUE(std::getline(lines, line));
    ResourceBaseKey key("m");
    key.SetParam<float>("v", value);
    EXPECT_EQ(key.GetParam<std::string>("v"), line);
    const float back = key.GetParam<float>("v");
    // Compares bits rather than values, so -0.0f must keep its sign. EXPECT_EQ would count it
    // equal to 0.0f.
    EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0);
  }

  // Only the read-back value is checked for infinities. The written text is shown on failure.
  for (float special : {std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()}) {
    ResourceBaseKey key("m");
    key.SetParam<float>("v", special);
    EXPECT_EQ(key.GetParam<float>("v"), special) << key.GetKey();
  }
  ResourceBaseKey nan("m");
  nan.SetParam<float>("v", std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(std::isnan(nan.GetParam<float>("v"))) << nan.GetKey();
}

}  // namespace
