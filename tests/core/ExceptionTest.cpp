// The exception family: message rules, last-error preservation, current exception.
#include "core/Exception.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/SystemErrorText.h"
#include "platform/LastError.h"

namespace Kel {
namespace {

using Sys::GetLastError;
using Sys::SetLastError;

class ExceptionTest : public ::testing::Test {
 protected:
  // Resets the last error so a code set by one test does not carry into the next.
  void TearDown() override { SetLastError(0); }
};

// Each case sets the last error first, because the exception reads it when constructed; the bool
// argument chooses whether the system text is appended, and code 0 gives no text even when asked.
TEST_F(ExceptionTest, MessageRules) {
  struct Case {
    const char* name;
    uint32_t lastError;
    std::function<std::string()> make;
    std::string expected;
  };
  const std::string text5 = "Access is denied. (error code 5)";
  // Network exception messages carry the system text even when a reason is given; the reason shows
  // only through GetErrorText.
  const Case cases[] = {
      {"plain", 5, [] { return std::string(Exception("boom").what()); }, "boom"},
      {"system with text", 5, [] { return std::string(SystemException("op", true).what()); },
       "op System error: " + text5},
      {"system without text", 5, [] { return std::string(SystemException("op", false).what()); },
       "op System error: "},
      {"system, code 0", 0, [] { return std::string(SystemException("op", true).what()); },
       "op System error: "},
      {"file", 5, [] { return std::string(FileException("/tmp/a b.pak", true).what()); },
       "FileException: /tmp/a b.pak System error: " + text5},
      {"file without text", 2, [] { return std::string(FileException("x", false).what()); },
       "FileException: x System error: "},
      {"network, empty reason", 12002,
       [] { return std::string(NetworkException("http://h/p", "").what()); },
       "NetworkException: http://h/p System error: The operation timed out (error code 12002)"},
      {"network, reason keeps system text in message", 12002,
       [] { return std::string(NetworkException("http://h/p", "HTTP 404").what()); },
       "NetworkException: http://h/p System error: The operation timed out (error code 12002)"},
      {"unknown code", 99999, [] { return std::string(SystemException("op", true).what()); },
       "op System error: (error code 99999)"},
  };
  for (const Case& c : cases) {
    SetLastError(c.lastError);
    EXPECT_EQ(c.make(), c.expected) << c.name;
    // Building the message must leave the last error as it was set.
    EXPECT_EQ(GetLastError(), c.lastError) << c.name;
  }
}

// GetErrorText returns the reason when one is given and otherwise the system text of the code
// captured at construction; a copy keeps both.
TEST_F(ExceptionTest, ErrorTextOfNetworkException) {
  SetLastError(5);
  NetworkException noReason("u", "");
  EXPECT_EQ(noReason.GetErrorText(), "Access is denied. (error code 5)");
  NetworkException withReason("u", "server said no");
  EXPECT_EQ(withReason.GetErrorText(), "server said no");
  EXPECT_EQ(withReason.GetErrorCode(), 5u);
  EXPECT_EQ(withReason.GetAddress(), "u");
  NetworkException copy(withReason);
  EXPECT_EQ(copy.GetErrorText(), "server said no");
  EXPECT_STREQ(copy.what(), withReason.what());
}

// Neither constructing nor destroying an exception changes the last error: the code set inside the
// scope survives the destructors, and GetErrorCode returns the code in force at construction.
TEST_F(ExceptionTest, ConstructionAndDestructionKeepLastError) {
  SetLastError(183);
  {
    Exception e("x");
    EXPECT_EQ(GetLastError(), 183u);
    SystemException s("y", true);
    EXPECT_EQ(s.GetErrorCode(), 183u);
    SetLastError(32);
  }
  EXPECT_EQ(GetLastError(), 32u);
  SetLastError(2);
  // The same holds across a throw and catch.
  try {
    throw FileException("missing", true);
  } catch (const FileException& e) {
    EXPECT_EQ(e.GetErrorCode(), 2u);
    EXPECT_EQ(e.GetPath(), "missing");
  }
  EXPECT_EQ(GetLastError(), 2u);
}

// GetCurrent points to the most recently constructed exception; a copy leaves it alone, destroying
// an older one does not move it, and destroying the current one clears it to null.
TEST_F(ExceptionTest, CurrentExceptionTracksTheLastConstructed) {
  EXPECT_EQ(Exception::GetCurrent(), nullptr);
  auto older = std::make_unique<Exception>("older");
  EXPECT_EQ(Exception::GetCurrent(), older.get());
  auto newer = std::make_unique<Exception>("newer");
  EXPECT_EQ(Exception::GetCurrent(), newer.get());
  older.reset();  // destroying the older one keeps the newer registered
  EXPECT_EQ(Exception::GetCurrent(), newer.get());
  {
    Exception copy(*newer);  // a copy neither registers nor clears
    EXPECT_EQ(Exception::GetCurrent(), newer.get());
  }
  EXPECT_EQ(Exception::GetCurrent(), newer.get());
  newer.reset();
  EXPECT_EQ(Exception::GetCurrent(), nullptr);
}

TEST_F(ExceptionTest, CopiesShareTheCallStackAndDetail) {
  Exception e("m");
  e.SetDetail("d");
  Exception copy(e);
  // The copy holds the same call stack object, so the pointers compare equal.
  EXPECT_EQ(copy.GetCallStack(), e.GetCallStack());
  EXPECT_EQ(copy.GetDetail(), "d");
  EXPECT_EQ(e.GetCallStack()->GetFrameCount(), 0);
  EXPECT_EQ(e.GetCallStack()->GetDepth(), 8);
  // A network exception carried across threads in a shared pointer.
  SetLastError(12029);
  // Copying into shared storage keeps the reason and the code captured at construction.
  auto shared = std::make_shared<NetworkException>(NetworkException("http://x", "down"));
  EXPECT_EQ(shared->GetErrorText(), "down");
  EXPECT_EQ(shared->GetErrorCode(), 12029u);
}

TEST_F(ExceptionTest, SystemErrorTexts) {
  // Known codes give their text followed by "(error code N)"; unknown ones give only the bracketed
  // part.
  EXPECT_EQ(GetSystemErrorText(2), "The system cannot find the file specified. (error code 2)");
  EXPECT_EQ(GetSystemErrorText(77777), "(error code 77777)");
  SetLastError(0);
  // Code 0 gives an empty text, and reading the text leaves the last error in place.
  EXPECT_EQ(GetLastErrorText(), "");
  SetLastError(3);
  EXPECT_EQ(GetLastErrorText(), "The system cannot find the path specified. (error code 3)");
  EXPECT_EQ(GetLastError(), 3u);
}

}  // namespace
}  // namespace Kel
