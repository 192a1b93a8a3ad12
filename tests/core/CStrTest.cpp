// C strings written into streams: null pointers are safe, width and fill apply.
#include "core/CStr.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

namespace {

// CStr writes text like a string and writes null as the marker "<null>".
TEST(CStrTest, WritesLikeAStringAndNullAsAMarker) {
  struct Row {
    const char* text;
    const char* plain;
    const char* padded;  // width 8, fill '*'
  };
  // The "<null>" marker pads like any other text. Text longer than the width of 8 is never cut.
  const Row rows[] = {
      {nullptr, "<null>", "**<null>"},
      {"", "", "********"},
      {"ab", "ab", "******ab"},
      {"longer than eight", "longer than eight", "longer than eight"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.plain);
    std::ostringstream plain;
    plain << Kel::CStr(r.text);
    EXPECT_EQ(plain.str(), r.plain);
    std::ostringstream padded;
    padded << std::setw(8) << std::setfill('*') << Kel::CStr(r.text) << "|";
    EXPECT_EQ(padded.str(), std::string(r.padded) + "|");
    std::ostringstream left;
    left << std::left << std::setw(8) << std::setfill('.') << Kel::CStr(r.text);
    // With left alignment only the length is checked: 8, or the text's own length if longer. "ab"
    // gives 8.
    EXPECT_EQ(left.str().size(), std::max<size_t>(8, std::string(r.plain).size()));
  }
}

}  // namespace
