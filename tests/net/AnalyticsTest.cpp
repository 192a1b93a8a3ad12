// Analytics: the field rules and encoding, set-up, the funnel's order and
// persistence, failures, the keep-alive and shut-down, checked against a
// local collector whose log Python's form parser reads.
#include "net/Analytics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "config/RegistrySetting.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/Exception.h"
#include "core/PeriodicTimer.h"
#include "net/AnalyticsHits.h"
#include "net/HitParameters.h"
#include "tests/net/AnalyticsCollector.h"
#include "tests/support/TestSupport.h"

namespace {

namespace An = Kel::Analytics;
using Kel::Test::AnalyticsCollector;
using Kel::Test::ReceivedHit;
using Kel::Test::RunPython;

constexpr const char* kClientId = "machine-7f3a";
constexpr const char* kPathPrefix = "http://www.quorvane.example/tallisk/quorvane-reduzora";

// Builds the expected cd2 value independently from Python's platform.machine(). i386 to i686 give
// 1, x86_64 gives 2, ia64 gives 4, arm names give 3, and anything else gives 0. Only the first
// output line is used.
std::string PythonArchitecture() {
  // The same mapping from the kernel's machine name, made by a program nobody here wrote.
  return Kel::Test::Split(RunPython(R"PY(
import platform
m = platform.machine()
print({"i386": 1, "i486": 1, "i586": 1, "i686": 1, "x86_64": 2, "ia64": 4}.get(
    m, 3 if m.startswith("arm") else 0))
)PY"), '\n').at(0);
}

// The hits of the funnel with the keep-alive mode each caller uses.
struct FunnelStep {
  // Builds the hit for this step.
  An::PageView (*make)();
  // The funnel position stored after a successful send.
  uint32_t step;
  const char* path;
  // The keep-alive mode passed to SendHit with this step.
  int keepAliveMode;
};
// Steps rise from 500 to 3000. The keep-alive is started at each start hit and stopped at the
// matching complete hit.
const FunnelStep kFunnel[] = {
    {An::TermsAcceptedHit, 500, "/terms-and-conditions/accepted", An::kKeepAliveLeave},
    {An::UpdateStartHit, 1000, "/client/update/start", An::kKeepAliveStart},
    {An::UpdateCompleteHit, 2000, "/client/update/complete", An::kKeepAliveStop},
    {An::DataDownloadStartHit, 2400, "/client/data-download/start", An::kKeepAliveStart},
    {An::DataDownloadCompleteHit, 2500, "/client/data-download/complete", An::kKeepAliveStop},
    {An::ExeStartedHit, 3000, "/client/started-quorvane-exe", An::kKeepAliveLeave},
};

void SetClientId(const std::string& id) { SetRegistryString(Kel::Settings::ClientID, id); }
// The funnel step as persisted in the registry, read directly rather than through Analytics.
DWORD StoredStep() { return GetRegistryDword(Kel::Settings::HState); }

// ---- encoding and field rules ----

TEST(AnalyticsEncodingTest, PercentEncodeMatchesPythonQuoteForEveryByte) {
  std::string all;
  // Every byte value from 0 to 255, so every case of the encoder is covered.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string expected = RunPython(R"PY(
import sys, urllib.parse
sys.stdout.write(urllib.parse.quote(bytes(range(256)), safe="!*'()"))
)PY");
  EXPECT_EQ(An::PercentEncode(all), expected);
  // Traced by hand: space becomes %20, & becomes %26, ~ stays, $ becomes %24, and the comma
  // becomes %2C.
  EXPECT_EQ(An::PercentEncode("a b&c~$,"), "a%20b%26c~%24%2C");
}

struct SetterCase {
  const char* name;
  void (*set)(An::HitParameters&);
  bool accepted;
};

TEST(AnalyticsEncodingTest, SettersEnforceTheCollectorsRules) {
  using P = An::HitParameters;
  // The limits these cases pin: tracking ids are upper-case UA-digits-digits with nothing after;
  // languages are 1 to 20 characters; dimension indexes run 1 to 200 with values of 1 to 150
  // characters; event categories are up to 150 characters, actions and labels up to 500, and the
  // label may not be empty.
  const SetterCase cases[] = {
      {"tracking id", [](P& p) { p.SetTrackingId("UA-123-4"); }, true},
      {"tracking id with one group", [](P& p) { p.SetTrackingId("UA-1234"); }, false},
      {"tracking id in lower case", [](P& p) { p.SetTrackingId("ua-1-2"); }, false},
      {"tracking id with a tail", [](P& p) { p.SetTrackingId("UA-1-2x"); }, false},
      {"empty client id", [](P& p) { p.SetClientId(""); }, false},
      {"empty user id", [](P& p) { p.SetUserId(""); }, false},
      {"IPv4", [](P& p) { p.SetUserIp("203.0.113.7"); }, true},
      {"IPv6", [](P& p) { p.SetUserIp("2001:db8::1"); }, true},
      {"IP with a line break", [](P& p) { p.SetUserIp("203.0.113.7\n"); }, false},
      {"short IPv4 form", [](P& p) { p.SetUserIp("1.2.3"); }, false},
      {"language of 20", [](P& p) { p.SetUserLanguage(std::string(20, 'x')); }, true},
      {"language of 21", [](P& p) { p.SetUserLanguage(std::string(21, 'x')); }, false},
      {"empty language", [](P& p) { p.SetUserLanguage(""); }, false},
      {"dimension 200 of 150", [](P& p) { p.SetCustomDimension(200, std::string(150, 'v')); }, true},
      {"dimension 201", [](P& p) { p.SetCustomDimension(201, "v"); }, false},
      {"dimension 0", [](P& p) { p.SetCustomDimension(0, "v"); }, false},
      {"dimension of 151", [](P& p) { p.SetCustomDimension(1, std::string(151, 'v')); }, false},
      {"empty dimension", [](P& p) { p.SetCustomDimension(1, ""); }, false},
      {"empty page", [](P& p) { p.SetPageView(""); }, false},
      {"event at the limits",
       [](P& p) { p.SetEvent(std::string(150, 'c'), std::string(500, 'a'), std::string(500, 'l')); }, true},
      {"event category of 151", [](P& p) { p.SetEvent(std::string(151, 'c'), "a", "l"); }, false},
      {"event without label", [](P& p) { p.SetEvent("c", "a", ""); }, false},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    An::HitParameters parameters;
    if (c.accepted) {
      EXPECT_NO_THROW(c.set(parameters));
      EXPECT_FALSE(parameters.GetValues().empty());
    } else {
      EXPECT_THROW(c.set(parameters), Kel::Exception);
      // A refused setter throws and leaves the parameters with no values at all.
      EXPECT_TRUE(parameters.GetValues().empty());
    }
  }
}

TEST(AnalyticsEncodingTest, TrackingIdAndAddressRulesAgreeWithPython) {
  const std::vector<std::string> ids = {"UA-1-2", "UA-123456-78", "ua-1-2", "UA-1", "UA--2", "UA-1-", " UA-1-2",
                                        "UA-1-2\n", "UA-1-2-3", "UA-a-2", "XUA-1-2"};
  const std::vector<std::string> ips = {"127.0.0.1", "255.255.255.255", "256.1.1.1", "1.2.3", "::1",
                                        "fe80::1%eth0", "2001:db8::1", "1.2.3.4\n", " 1.2.3.4", "", "host"};
  // "1" per value the setter takes, "0" per value it refuses.
  const auto verdicts = [](const std::vector<std::string>& values, void (An::HitParameters::*set)(const std::string&)) {
    std::string out;
    for (const std::string& value : values) {
      An::HitParameters p;
      try {
        (p.*set)(value);
        out += "1";
      } catch (const Kel::Exception&) {
        out += "0";
      }
    }
    return out;
  };
  const std::string ours =
      verdicts(ids, &An::HitParameters::SetTrackingId) + "|" + verdicts(ips, &An::HitParameters::SetUserIp);
  std::string input;
  // Values are hex-encoded so that spaces and line breaks in them survive being passed line by
  // line on stdin. The Python script splits the two lists at "|\n".
  for (const std::string& id : ids) input += Kel::Test::ToHex(id) + "\n";
  input += "|\n";
  // The empty address becomes an empty hex line. Python splits the address list on "\n", not on
  // whitespace, so that empty entry is kept, and [:-1] drops only the piece after the last line
  // break.
  for (const std::string& ip : ips) input += Kel::Test::ToHex(ip) + "\n";
  const std::string expected = RunPython(R"PY(
import ipaddress, re, sys
ids, ips = sys.stdin.read().split("|\n")
out = ""
for h in ids.split():
    out += "1" if re.fullmatch(r"UA-\d+-\d+", bytes.fromhex(h).decode(), re.ASCII) else "0"
out += "|"
for h in ips.split("\n")[:-1]:
    try:
        ipaddress.ip_address(bytes.fromhex(h).decode())
        out += "1"
    except ValueError:
        out += "0"
sys.stdout.write(out)
)PY",
                       {}, input);
  EXPECT_EQ(ours, expected);
}

TEST(AnalyticsEncodingTest, SerializeNeedsTheKeyFieldsAndKeepsToTheLengthLimit) {
  An::HitParameters p;
  // Serialize needs a tracking id and a client id, and then a hit type, before it produces text.
  EXPECT_THROW(p.Serialize(), Kel::Exception);
  p.SetTrackingId("UA-1-2");
  p.SetClientId("c");
  EXPECT_THROW(p.Serialize(), Kel::Exception);  // no hit type yet
  p.SetPageView("http://h/a b&c=d");
  const std::string text = p.Serialize();
  // rfind with start position 0 can match only at the beginning, so this checks that the text
  // starts with "v=1&".
  EXPECT_EQ(text.rfind("v=1&", 0), 0u) << text;
  EXPECT_NE(text.find("&dl=http%3A%2F%2Fh%2Fa%20b%26c%3Dd"), std::string::npos) << text;

  // Everything but the encoded page address.
  const size_t fixed = text.size() - An::PercentEncode("http://h/a b&c=d").size();
  An::HitParameters atLimit = p;
  atLimit.SetPageView(std::string(An::HitParameters::kMaxSerializedLength - fixed, 'x'));
  EXPECT_EQ(atLimit.Serialize().size(), An::HitParameters::kMaxSerializedLength);
  An::HitParameters over = p;
  over.SetPageView(std::string(An::HitParameters::kMaxSerializedLength - fixed + 1, 'x'));
  EXPECT_THROW(over.Serialize(), Kel::Exception);
}

TEST(AnalyticsEncodingTest, BuiltInAddressesAndLanguageTag) {
  // An empty option store makes the getters fall back to their built-in addresses.
  ReplaceOptionStore(std::make_unique<OptionStore>());
  EXPECT_EQ(An::GetCollectUrl(), "http://metrics.quorvane.example/collect");
  EXPECT_EQ(An::GetIpLookupUrl(), "http://ip.quorvane.example");
  for (const char* site : {"", "pro01", "stage3"}) {
    SCOPED_TRACE(site);
    An::HitParameters p;
    EXPECT_NO_THROW(p.SetTrackingId(An::GetTrackingId(site)));
  }
  // No site name and "pro01" share the production tracking id; "stage3" gets a different one.
  EXPECT_EQ(An::GetTrackingId(""), An::GetTrackingId("pro01"));
  EXPECT_NE(An::GetTrackingId(""), An::GetTrackingId("stage3"));

  // A missing part of the locale becomes "unknown".
  EXPECT_EQ(An::MakeUserLanguage({"de", "AT"}), "de-AT");
  EXPECT_EQ(An::MakeUserLanguage({"en", ""}), "en-unknown");
  EXPECT_EQ(An::MakeUserLanguage({"", ""}), "unknown-unknown");
}

// ---- hits through a collector ----

class AnalyticsTest : public ::testing::Test {
 protected:
  // Initialize for a user whose locale is Austrian German.
  static void InitializeWith(const char* clientId) {
    SetClientId(clientId);
    // The locale variable holds only until this function returns, after Initialize has read it.
    Kel::Test::ScopedEnv locale("LC_ALL", std::string("de_AT.UTF-8"));
    An::Initialize();
  }

  static void SendFunnel() {
    // The false argument persists each step to the registry.
    for (const FunnelStep& step : kFunnel) An::SendHit(step.make(), false, step.keepAliveMode);
  }
};

TEST_F(AnalyticsTest, FirstRunSendsTheWholeFunnelOnceWithTheFieldsOfEachStep) {
  AnalyticsCollector collector;
  InitializeWith(kClientId);
  ASSERT_TRUE(An::IsEnabled());
  const std::string userId = GetRegistryString(Kel::Settings::UserID);

  SendFunnel();
  // Each step here is at or below the last step sent, so every hit is skipped.
  SendFunnel();  // everything again: nothing new goes out

  const std::vector<ReceivedHit> hits = collector.Hits();
  ASSERT_EQ(hits.size(), std::size(kFunnel));
  const std::string architecture = PythonArchitecture();
  for (size_t i = 0; i < hits.size(); ++i) {
    const ReceivedHit& hit = hits[i];
    SCOPED_TRACE(kFunnel[i].path);
    EXPECT_EQ(hit.first, "v=1");
    EXPECT_FALSE(hit.repeatedKey);
    // The whole map is compared, so any extra field also fails the test. The address shows no
    // trailing line break, even though the lookup answered one.
    const std::map<std::string, std::string> expected = {
        {"v", "1"},
        {"tid", An::GetTrackingId("")},
        {"cid", kClientId},
        {"uid", userId},
        {"uip", "203.0.113.7"},
        {"ul", "de-AT"},
        {"cd1", "Unknown_(NT_0.0.0)"},
        {"cd2", architecture},
        {"cd3", "17.4.2.170258"},
        {"cd6", "pro01"},
        {"t", "pageview"},
        {"dl", std::string(kPathPrefix) + kFunnel[i].path},
    };
    EXPECT_EQ(hit.fields, expected);
    EXPECT_TRUE(hit.uidIsUuid4) << hit.Get("uid");
  }
  EXPECT_EQ(StoredStep(), 3000u);
  EXPECT_EQ(An::GetLastStep(), 3000u);
  EXPECT_FALSE(An::IsKeepAliveRunning());

  // The next run keeps the user id and sends no funnel hit at all.
  An::Shutdown();
  // Initialize reads the last step back from the registry, so the funnel stays at 3000.
  InitializeWith(kClientId);
  ASSERT_TRUE(An::IsEnabled());
  EXPECT_EQ(An::GetLastStep(), 3000u);
  SendFunnel();
  EXPECT_EQ(collector.PostCount(), std::size(kFunnel));
  EXPECT_EQ(GetRegistryString(Kel::Settings::UserID), userId);
}

TEST_F(AnalyticsTest, StepsAreSentOnlyAfterTheirPrerequisite) {
  AnalyticsCollector collector;
  InitializeWith(kClientId);
  // Step 1000 needs step 500 first, so nothing is posted.
  An::SendHit(An::UpdateStartHit(), false, An::kKeepAliveLeave);  // terms not yet accepted
  EXPECT_EQ(collector.PostCount(), 0u);
  An::SendHit(An::TermsAcceptedHit(), false, An::kKeepAliveLeave);
  An::SendHit(An::UpdateStartHit(), false, An::kKeepAliveLeave);
  An::SendHit(An::UpdateCompleteHit(), false, An::kKeepAliveLeave);
  // The game client may start without a planet-data download.
  An::SendHit(An::ExeStartedHit(), false, An::kKeepAliveLeave);
  // Step 2400 is below the 3000 already reached, so it is skipped.
  An::SendHit(An::DataDownloadStartHit(), false, An::kKeepAliveLeave);

  std::vector<std::string> pages;
  for (const ReceivedHit& hit : collector.Hits()) pages.push_back(hit.Get("dl").substr(std::string(kPathPrefix).size()));
  EXPECT_EQ(pages, (std::vector<std::string>{"/terms-and-conditions/accepted", "/client/update/start",
                                             "/client/update/complete", "/client/started-quorvane-exe"}));
  EXPECT_EQ(StoredStep(), 3000u);
}

TEST_F(AnalyticsTest, RefusedPostLeavesTheStepAndTheTimerAsTheyWere) {
  // The collector answers the first POST to /collect with status 500.
  AnalyticsCollector collector({"--fault", "/collect=first:1:status:500"});
  InitializeWith(kClientId);
  // The send is refused, so the step does not advance and kKeepAliveStart is not applied.
  An::SendHit(An::TermsAcceptedHit(), false, An::kKeepAliveStart);
  EXPECT_EQ(StoredStep(), 0u);
  EXPECT_EQ(An::GetLastStep(), 0u);
  EXPECT_FALSE(An::IsKeepAliveRunning());

  // The same step goes out on the next occasion.
  An::SendHit(An::TermsAcceptedHit(), false, An::kKeepAliveLeave);
  EXPECT_EQ(StoredStep(), 500u);
  // The refused POST was still logged, so two are counted.
  EXPECT_EQ(collector.PostCount(), 2u);
}

TEST_F(AnalyticsTest, CollectorSlowerThanTheTimeOutDropsTheHit) {
  // The collector stalls before answering the first POST, and the time-out set below is shorter
  // than that stall.
  AnalyticsCollector collector({"--fault", "/collect=first:1:stall_before:3"});
  InitializeWith(kClientId);
  An::SetRequestTimeoutForTesting(200);
  An::SendHit(An::TermsAcceptedHit(), false, An::kKeepAliveLeave);
  EXPECT_EQ(StoredStep(), 0u);
  An::SendHit(An::TermsAcceptedHit(), false, An::kKeepAliveLeave);
  EXPECT_EQ(StoredStep(), 500u);
}

TEST_F(AnalyticsTest, DontPersistAdvancesOnlyThisRun) {
  AnalyticsCollector collector;
  InitializeWith(kClientId);
  // True keeps the step for this run only: GetLastStep advances while the registry stays at 0. The
  // repeated hit is then skipped, so one POST goes out.
  An::SendHit(An::TermsAcceptedHit(), true, An::kKeepAliveLeave);
  EXPECT_EQ(An::GetLastStep(), 500u);
  EXPECT_EQ(StoredStep(), 0u);
  An::SendHit(An::TermsAcceptedHit(), true, An::kKeepAliveLeave);
  EXPECT_EQ(collector.PostCount(), 1u);
}

TEST_F(AnalyticsTest, HitsWithOwnParametersAndRefusedHits) {
  AnalyticsCollector collector;
  InitializeWith(kClientId);
  // No prerequisites: sent whatever the funnel position, which then follows it.
  An::SendHit(An::PageView(7, {}, "http://h/own", {{5, "a b&c"}}), true, An::kKeepAliveLeave);
  EXPECT_EQ(An::GetLastStep(), 7u);
  // A refused own parameter or an oversized body drops the hit; the funnel stays.
  An::SendHit(An::PageView(8, {}, "http://h/bad", {{201, "x"}}), false, An::kKeepAliveStart);
  An::SendHit(An::PageView(9, {}, "http://h/" + std::string(9000, 'x')), false, An::kKeepAliveStart);
  EXPECT_EQ(An::GetLastStep(), 7u);
  EXPECT_EQ(StoredStep(), 0u);
  EXPECT_FALSE(An::IsKeepAliveRunning());

  const std::vector<ReceivedHit> hits = collector.Hits();
  ASSERT_EQ(hits.size(), 1u);
  // parse_qs decodes the value, so this checks that the encoding round-trips.
  EXPECT_EQ(hits[0].Get("cd5"), "a b&c");
  EXPECT_EQ(hits[0].Get("dl"), "http://h/own");
}

TEST_F(AnalyticsTest, SentHitWhoseStepCannotBeStoredStillCountsThisRun) {
  AnalyticsCollector collector;
  InitializeWith(kClientId);
  // The user's settings become unwritable: their folder is a plain file.
  Kel::Test::TempDir dir;
  Kel::Test::WriteFileBytes(dir.Path() / "file", "");
  // A path through a plain file cannot be written, so storing the step fails. SendHit must not
  // throw, and the step still counts for this run, so the repeated hit below is skipped.
  Kel::Sys::RegistryStore::SetFilesForTesting((dir.Path() / "file" / "user.ini").string(),
                                              (dir.Path() / "file" / "machine.ini").string());
  EXPECT_NO_THROW(An::SendHit(An::TermsAcceptedHit(), false, An::kKeepAliveLeave));
  EXPECT_EQ(An::GetLastStep(), 500u);
  An::SendHit(An::TermsAcceptedHit(), false, An::kKeepAliveLeave);
  EXPECT_EQ(collector.PostCount(), 1u);
}

struct SetUpCase {
  const char* name;
  const char* clientId;
  std::string ipBody;
  std::vector<std::string> serverFlags;
};

TEST_F(AnalyticsTest, FailedSetUpLeavesAnalyticsOffAndSendsNothing) {
  // Cases: no client id; the address lookup returns 404; the lookup answers text that is not an
  // address.
  const SetUpCase cases[] = {
      {"no client id", "", AnalyticsCollector::kPublicIpBody, {}},
      {"address lookup fails", kClientId, AnalyticsCollector::kPublicIpBody, {"--fault", "/ip=status:404"}},
      {"lookup answers no address", kClientId, "<html>busy</html>", {}},
  };
  for (const SetUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    AnalyticsCollector collector(c.serverFlags, c.ipBody);
    InitializeWith(c.clientId);
    EXPECT_FALSE(An::IsEnabled());
    SendFunnel();
    An::SendHit(An::UpdateStartHit(), false, An::kKeepAliveStart);
    EXPECT_EQ(collector.PostCount(), 0u);
    EXPECT_FALSE(An::IsKeepAliveRunning());
    EXPECT_EQ(StoredStep(), 0u);
    // Without a client id nothing is asked, and no user id is made up.
    if (std::string(c.clientId).empty()) {
      EXPECT_TRUE(collector.Server().Requests().empty());
      EXPECT_EQ(GetRegistryString(Kel::Settings::UserID), "");
    }
  }
}

TEST_F(AnalyticsTest, SiteNamePicksTrackingIdAndDimension) {
  struct SiteCase {
    const char* site;
    const char* cd6;
    bool production;
  };
  for (const SiteCase& c : {SiteCase{"pro01", "pro01", true}, SiteCase{"stage3", "stage3", false}}) {
    SCOPED_TRACE(c.site);
    AnalyticsCollector collector;
    // The site name is set before Initialize, which picks the tracking id and cd6 from it.
    SetSiteNameForTesting(c.site);
    SetClientId(kClientId);
    // A user id already stored is sent as uid instead of a new one being made.
    SetRegistryString(Kel::Settings::UserID, "user-1");
    An::Initialize();
    An::SendHit(An::TermsAcceptedHit(), false, An::kKeepAliveLeave);
    const std::vector<ReceivedHit> hits = collector.Hits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Get("cd6"), c.cd6);
    EXPECT_EQ(hits[0].Get("uid"), "user-1");
    // Only the production site shares the default tracking id.
    EXPECT_EQ(hits[0].Get("tid") == An::GetTrackingId(""), c.production);
  }
}

// ---- keep-alive and shut-down ----

// Waits (bounded) until the collector has `count` keep-alive events besides
// `pageViews` page views.
std::vector<ReceivedHit> WaitForEvents(const AnalyticsCollector& collector, size_t pageViews, size_t count) {
  // Waits at most 500 × 10 ms, about 5 s, then returns whatever events have arrived.
  for (int i = 0; i < 500 && collector.PostCount() < pageViews + count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return collector.HitsOfType("event");
}

TEST_F(AnalyticsTest, KeepAliveRunsFromUpdateStartToUpdateComplete) {
  AnalyticsCollector collector;
  PeriodicTimer::SetMinuteForTesting(std::chrono::milliseconds(1));  // 29 ms between events
  InitializeWith(kClientId);
  An::SendHit(An::TermsAcceptedHit(), false, An::kKeepAliveLeave);
  EXPECT_FALSE(An::IsKeepAliveRunning());
  An::SendHit(An::UpdateStartHit(), false, An::kKeepAliveStart);
  EXPECT_TRUE(An::IsKeepAliveRunning());

  // Two page views (terms accepted and update start) come before the two events.
  const std::vector<ReceivedHit> events = WaitForEvents(collector, 2, 2);
  ASSERT_GE(events.size(), 2u);
  std::vector<std::string> stamps;
  for (const ReceivedHit& event : events) {
    EXPECT_EQ(event.Get("ec"), "keep-alive");
    EXPECT_EQ(event.Get("ea"), "diagnostic");
    EXPECT_EQ(event.Get("cid"), kClientId);
    EXPECT_EQ(event.Get("uip"), "203.0.113.7");
    // Events carry no page address field.
    EXPECT_EQ(event.fields.count("dl"), 0u);
    stamps.push_back(event.Get("el"));
  }
  // UTC time stamps that Python reads in the collector's form, close to now.
  EXPECT_EQ(RunPython("import datetime, sys\n"
                      "now = datetime.datetime.utcnow()\n"
                      "for s in sys.argv[1:]:\n"
                      "    t = datetime.datetime.strptime(s, '%Y-%m-%dT%H:%M:%SZ')\n"
                      "    print(abs((now - t).total_seconds()) < 3600)\n",
                      {stamps[0], stamps[1]}),
            "True\nTrue\n")
      << stamps[0] << " " << stamps[1];

  An::SendHit(An::UpdateCompleteHit(), false, An::kKeepAliveStop);
  EXPECT_FALSE(An::IsKeepAliveRunning());
  const size_t afterStop = collector.PostCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // several former periods
  // No event arrives after the stop.
  EXPECT_EQ(collector.PostCount(), afterStop);
  EXPECT_EQ(StoredStep(), 2000u);  // the events never move the funnel
}

TEST_F(AnalyticsTest, SkippedHitStillStopsTheKeepAlive) {
  AnalyticsCollector collector;
  // A stored step of 2400 makes the data-download start hit count as already sent.
  SetRegistryDword(Kel::Settings::HState, 2400);
  InitializeWith(kClientId);
  An::SendHit(An::DataDownloadStartHit(), false, An::kKeepAliveStart);  // already sent: skipped
  // The hit was skipped, yet its keep-alive mode was still applied.
  EXPECT_TRUE(An::IsKeepAliveRunning());
  An::SendHit(An::DataDownloadCompleteHit(), true, An::kKeepAliveStop);
  EXPECT_FALSE(An::IsKeepAliveRunning());
  // Only the data-download complete hit was posted; the true argument keeps its step for this run
  // only.
  EXPECT_EQ(collector.PostCount(), 1u);
}

TEST_F(AnalyticsTest, ShutdownStopsTheKeepAliveAndLaterHits) {
  AnalyticsCollector collector;
  PeriodicTimer::SetMinuteForTesting(std::chrono::milliseconds(1));
  InitializeWith(kClientId);
  An::SendHit(An::TermsAcceptedHit(), false, An::kKeepAliveStart);
  ASSERT_TRUE(An::IsKeepAliveRunning());
  An::Shutdown();
  EXPECT_FALSE(An::IsKeepAliveRunning());
  const size_t afterShutdown = collector.PostCount();

  // After Shutdown, hits are not sent and their keep-alive mode does not start the timer.
  An::SendHit(An::UpdateStartHit(), false, An::kKeepAliveStart);
  EXPECT_FALSE(An::IsKeepAliveRunning());
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // several former periods
  EXPECT_EQ(collector.PostCount(), afterShutdown);
  // Only the terms step sent before Shutdown was stored.
  EXPECT_EQ(StoredStep(), 500u);
}

}  // namespace
