// The start-up's text rules: the old quiet switches, the raw command line,
// the running-instance titles and the settings clean after a version change.
#include <gtest/gtest.h>

#include "app/CTrailgateApp.h"
#include "app/CTrailgateDlg.h"
#include "config/ServerEnvironment.h"
#include "tests/support/TestSupport.h"

namespace Kel::Test {
namespace {

struct SwitchCase {
  const char* line;
  bool quiet;
};

TEST(LegacySwitchTest, WholeTokensInAnyCase) {
  const SwitchCase cases[] = {
      {"", false},
      {"-Q", true},
      {"-q", true},
      {"/Q", true},
      {"/q", true},
      {"-P", true},
      {"/p", true},
      {"--quiet", false},  // the option parser's business, not the scan's
      {"-Qx", false},
      {"-QQ", false},
      {"x/Q", false},
      {"foo -Q bar", true},
      {"-Q\tx", true},
      {"-Q\nx", true},
      {"-Q\r", false},  // a carriage return belongs to the token
      {"\xC3-Q", true},  // bytes from 0x80 up separate tokens
      {"\"foo -Q\"", false},
      {"\x01/P", true},
      {"/P\x02", false},  // only blank, tab and newline end a token
  };
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.line);
    bool quiet = false;
    Kel::CTrailgateApp::ScanLegacyQuietSwitches(c.line, quiet);
    EXPECT_EQ(quiet, c.quiet);
  }
  // A very long token is no switch and overflows nothing.
  bool quiet = false;
  Kel::CTrailgateApp::ScanLegacyQuietSwitches(std::string(100000, 'Q') + " -x", quiet);
  EXPECT_FALSE(quiet);
}

TEST(LegacySwitchTest, RawCommandLineQuotesAsTheCRuntimeDoes) {
  const std::vector<std::vector<std::string>> cases = {
      {"--quiet"},
      {"a b", "c"},
      {"say \"hi\"", "x"},
      {"trailing\\", "back\\\\slash \\\"q\\\""},
      {""},
      {"tab\there", "-Q"},
  };
  for (const auto& args : cases) {
    // Python's subprocess.list2cmdline implements the same rules.
    std::vector<std::string> pyArgs = args;
    const std::string expected = RunPython("import sys, subprocess\nsys.stdout.write(subprocess.list2cmdline(sys.argv[1:]))",
                                           pyArgs);
    EXPECT_EQ(Kel::CTrailgateApp::BuildRawCommandLine(args), expected);
  }
}

TEST(RunningInstanceTest, TitlesInOrder) {
  SetSiteNameForTesting("");
  EXPECT_EQ(Kel::CTrailgateApp::RunningInstanceTitles(),
            (std::vector<std::string>{"Quorvane Vuzizura - Trailgate", "Updating Quorvane Vuzizura",
                                      "Quorvane Vuzizura Account Terms of Use (ToU)",
                                      "Quorvane Vuzizura - Trailgate"}));
  SetSiteNameForTesting("tst02");
  EXPECT_EQ(Kel::CTrailgateApp::RunningInstanceTitles().front(), "Quorvane Vuzizura - Trailgate - tst02");
  SetSiteNameForTesting("");
}

struct CleanCase {
  const char* in;
  const char* out;
};

TEST(CleanClientSettingsTest, RemovesEAndRLinesWithTheirLineEnds) {
  const CleanCase cases[] = {
      {"e_x\r\nkeep\r\nr_y\r\n", "keep\r\n"},
      {"er_z\r\nx_e\r\n", "er_z\r\nx_e\r\n"},
      {"a\r\ne_q", "a\r\ne_q"},          // no CR LF at the end: stays
      {"e_lf\nr_lf\n", "e_lf\nr_lf\n"},  // LF-only lines stay
      {"e_\r\n", ""},
      {"x\re_y\r\n", "x\r"},             // a lone CR starts a line
      {"x\fr_y\r\nz", "x\fz"},           // so does a form feed
      {"E_x\r\n", "E_x\r\n"},
  };
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Kel::CTrailgateDlg::CleanSettingsText(c.in), c.out);
  }
}

TEST(CleanClientSettingsTest, AgreesWithPerlOnCrLfText) {
  const std::string text =
      "e_x\r\nr_y\r\ner_z\r\nx_e\r\nkeep=1\r\n\r\ne_dup\r\ne_dup\r\nr_\r\nplain\nr_lf\ne_q";
  TempDir dir;
  WriteFileBytes(dir.Path() / "in.cfg", text);
  const ChildResult perl = RunProgram({"perl", "-0pe", "s/^(e|r)_[^\\r\\n]*\\r\\n//mg", (dir.Path() / "in.cfg").string()});
  ASSERT_TRUE(perl.exited && perl.exitCode == 0) << perl.err;
  EXPECT_EQ(Kel::CTrailgateDlg::CleanSettingsText(text), perl.out);
}

}  // namespace
}  // namespace Kel::Test
