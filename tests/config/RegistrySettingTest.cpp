// Registry-backed settings: the 28 declarations, typed reads and writes, the
// handler's buffer rules, scopes and the key path of each environment.
#include "config/RegistrySetting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <variant>

#include "config/KelRegistryHandler.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/Exception.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"

namespace {

using Kel::Sys::RegistryRoot;
using Kel::Sys::RegistryStore;
using Kel::Test::RunPython;
using Kel::Test::TempDir;

// The key path under which the settings are stored when the site name is empty.
const std::string kProductKey = "SOFTWARE\\Tallisk\\Quorvane Vuzizura";

// Prints "<key path>|<name>|<type>:<data>" for every value of a store file,
// decoded by configparser.
const char* kPythonValues = R"PY(
import configparser, sys, urllib.parse
cp = configparser.ConfigParser(delimiters=('=',), comment_prefixes=(';',),
                               interpolation=None, strict=True, default_section='\x00')
cp.optionxform = str
cp.read(sys.argv[1], encoding='ascii')
out = sys.stdout.buffer
for s in cp.sections():
    for n, v in cp.items(s):
        t, _, d = v.partition(':')
        d = urllib.parse.unquote_to_bytes(d) if t == 'sz' else d.encode()
        out.write(urllib.parse.unquote_to_bytes(s) + b'|' + urllib.parse.unquote_to_bytes(n) +
                  b'|' + t.encode() + b':' + d + b'\n')
)PY";

// Each test gets its own user and machine files in a fresh folder and an empty site name; TearDown
// passes empty paths, as the other tests do, to bring back the default files.
class RegistrySettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegistryStore::SetFilesForTesting(UserFile(), MachineFile());
    SetSiteNameForTesting("");
  }
  void TearDown() override { RegistryStore::SetFilesForTesting("", ""); }

  std::string UserFile() const { return dir_.Str() + "/user.ini"; }
  std::string MachineFile() const { return dir_.Str() + "/machine.ini"; }

  // Writes a typed value directly into the store, bypassing the setting layer, so reads of foreign
  // or malformed data can be tested. A failed ASSERT here ends only this helper, not the test.
  void PutRaw(RegistryRoot root, const std::string& key, const std::string& name, uint32_t type,
              const std::string& data) {
    ASSERT_TRUE(RegistryStore::SetValue(root, key, name, type, data));
  }

  TempDir dir_;
};

// One declared setting: a pointer to it of one of the three value types, the section, scope and
// default it should have, and a second value to write and read back.
struct Declared {
  const char* name;
  std::variant<const RegistrySetting<DWORD>*, const RegistrySetting<bool>*,
               const RegistrySetting<std::string>*>
      setting;
  const char* section;
  uint32_t scope;
  std::variant<DWORD, bool, std::string> defaultValue;
  std::variant<DWORD, bool, std::string> other;  // a value to write and read back
};

std::vector<Declared> AllDeclared() {
  using namespace Kel::Settings;
  using S = std::string;
  // The first three rows use scope 1 and are kept in the machine file. The texts with '=', ';',
  // '#' and non-ASCII letters check how the store file encodes values, since the Python reader
  // percent-decodes sz data. The "64bitClient" key belongs to the member Client64bit.
  return {
      {"PublicUsersDataParentFolder", &PublicUsersDataParentFolder, "", 1, S(), S("/var/games/x")},
      {"ClientID", &ClientID, "", 1, S(), S("client-1")},
      {"ReqPlanetList", &ReqPlanetList, "", 1, S(), S("1,2,3")},
      {"Bandwidth", &Bandwidth, "Connection", 0, DWORD{1000}, DWORD{256}},
      {"DownloadThreadCount", &DownloadThreadCount, "Connection", 0, DWORD{12}, DWORD{4}},
      {"DownloadPassword", &DownloadPassword, "Connection", 0, S(), S("p=w;d#x")},
      {"SafeMode", &SafeMode, "Display", 0, false, true},
      {"WindowMode", &WindowMode, "Display", 0, false, true},
      {"Language", &Language, "Language", 0, DWORD{0}, DWORD{3}},
      {"DisableSounds", &DisableSounds, "Sound", 0, false, true},
      {"DisableStreamingAudio", &DisableStreamingAudio, "Sound", 0, false, true},
      {"TitleScreenMusic", &TitleScreenMusic, "Sound", 0, true, false},
      {"64bitClient", &Client64bit, "System", 0, true, false},
      {"AutoSendCrashes", &AutoSendCrashes, "System", 0, true, false},
      {"ChatOverlay", &ChatOverlay, "ThirdParty", 0, DWORD{0}, DWORD{2}},
      {"UserName", &UserName, "LogIn", 0, S(), S("Ünïcode user")},
      {"RememberUserName", &RememberUserName, "LogIn", 0, false, true},
      {"BGDownloadInitialized", &BGDownloadInitialized, "DynamicContent", 0, false, true},
      {"BGDownloadList", &BGDownloadList, "DynamicContent", 0, S(), S("a;b;c")},
      {"LastVisitedTerritoryID", &LastVisitedTerritoryID, "UserInfo", 0, DWORD{0}, DWORD{7}},
      {"LastVisitedPlanetID", &LastVisitedPlanetID, "UserInfo", 0, DWORD{0}, DWORD{0xFFFFFFFF}},
      {"LastPartnerViewID", &LastPartnerViewID, "UserInfo", 0, DWORD{0}, DWORD{9}},
      {"LastVisitedPlanet", &LastVisitedPlanet, "UserInfo", 0, S(), S("Calypso")},
      {"LastVisitedTimestamp", &LastVisitedTimestamp, "UserInfo", 0, S(), S("2026-12-12 10:00:00")},
      {"UserID", &UserID, "UserInfo", 0, S(), S("6f1c0e2a-9d8b-4c55-a0e3-2b7f6d1e9c40")},
      {"HState", &HState, "UserInfo", 0, DWORD{0}, DWORD{5}},
      {"HardwareHash", &HardwareHash, "Hardware", 0, S(), S("abcdef")},
      {"HardwareRating", &HardwareRating, "Hardware", 0, DWORD{0}, DWORD{3}},
  };
}

TEST_F(RegistrySettingTest, TheDeclaredSettingsReadDefaultsAndRoundTrip) {
  const auto all = AllDeclared();
  ASSERT_EQ(all.size(), 28u);
  std::string expectedLines;
  for (const auto& d : all) {
    SCOPED_TRACE(d.name);
    std::visit(
        [&](auto* setting) {
          // std::visit creates the lambda once per pointer type. T, taken from the setting's
          // defaultValue, picks the matching alternative of the row's value variants.
          EXPECT_EQ(setting->key, d.name);
          EXPECT_EQ(setting->section, d.section);
          EXPECT_EQ(setting->scope, d.scope);
          using T = std::decay_t<decltype(setting->defaultValue)>;
          EXPECT_EQ(setting->defaultValue, std::get<T>(d.defaultValue));
          const T other = std::get<T>(d.other);
          std::string stored;
          if constexpr (std::is_same_v<T, DWORD>) {
            // The files start empty, so every typed read first gives the declared default.
            EXPECT_EQ(GetRegistryDword(*setting), std::get<T>(d.defaultValue));
            SetRegistryDword(*setting, other);
            EXPECT_EQ(GetRegistryDword(*setting), other);
            stored = "dword:" + std::to_string(other);
          } else if constexpr (std::is_same_v<T, bool>) {
            EXPECT_EQ(GetRegistryBool(*setting), std::get<T>(d.defaultValue));
            SetRegistryBool(*setting, other);
            EXPECT_EQ(GetRegistryBool(*setting), other);
            // A bool is stored as dword 1 or 0.
            stored = other ? "dword:1" : "dword:0";
          } else {
            EXPECT_EQ(GetRegistryString(*setting), std::get<T>(d.defaultValue));
            SetRegistryString(*setting, other);
            EXPECT_EQ(GetRegistryString(*setting), other);
            std::string viaMember;
            // The setting's own GetString must agree with the free function.
            setting->GetString(viaMember);
            EXPECT_EQ(viaMember, other);
            stored = "sz:" + other;
          }
          // Only user-scope rows are expected in the user file; the machine-scope rows are checked
          // in the next test.
          if (d.scope == 0) {
            expectedLines += MakeRegistryKeyPath(d.section) + "|" + d.name + "|" + stored + "\n";
          }
        },
        d.setting);
  }
  // configparser sees the user-scope values under the right keys.
  std::string seen = RunPython(kPythonValues, {UserFile()});
  // Splits on '\n' and sorts both sides, so the order of values in the file does not matter.
  std::vector<std::string> expected, actual;
  auto split = [](const std::string& text, std::vector<std::string>& out) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      out.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    std::sort(out.begin(), out.end());
  };
  split(expectedLines, expected);
  split(seen, actual);
  EXPECT_EQ(actual, expected);
}

TEST_F(RegistrySettingTest, MachineScopeSettingsLiveInTheMachineFile) {
  // ClientID has machine scope: its value appears only in the machine file, and the user file is
  // never created.
  SetRegistryString(Kel::Settings::ClientID, "machine-client");
  EXPECT_EQ(RunPython(kPythonValues, {MachineFile()}),
            kProductKey + "|ClientID|sz:machine-client\n");
  EXPECT_EQ(RunPython(
                "import os,sys; print(os.path.exists(sys.argv[1]))", {UserFile()}),
            "False\n");
}

TEST_F(RegistrySettingTest, FlagsAreTrueOnlyForPositiveSignedValues) {
  struct Case {
    uint32_t stored;
    bool expected;
  };
  // The stored dword is read as a signed number and is true only when positive. For example,
  // 0x80000000 and 0xFFFFFFFF are negative and give false.
  const Case cases[] = {{0, false},          {1, true},           {2, true},
                        {0x7FFFFFFF, true},  {0x80000000, false}, {0xFFFFFFFF, false}};
  for (const auto& c : cases) {
    // The raw form takes the section, the value name, a pointer to the value and the scope.
    SetRegistryDword("Display", "SafeMode", &c.stored, kScopeUser);
    EXPECT_EQ(GetRegistryBool(Kel::Settings::SafeMode), c.expected) << c.stored;
  }
  for (bool value : {true, false}) {
    SetRegistryBool(Kel::Settings::SafeMode, value);
    // Bandwidth's default is used here only as the fallback pointer; the stored flag reads back as
    // 1 or 0.
    EXPECT_EQ(GetRegistryDword("Display", "SafeMode", &Kel::Settings::Bandwidth.defaultValue,
                               kScopeUser),
              value ? 1u : 0u);
  }
}

TEST_F(RegistrySettingTest, ScopeTwoReadsUserThenMachineAndWritesUser) {
  const uint32_t fallback = 42;
  const std::string textFallback = "fallback";
  // With nothing stored in either file, the fallback 42 comes back.
  EXPECT_EQ(GetRegistryDword("S", "n", &fallback, kScopeUserThenMachine), 42u);
  const uint32_t machineValue = 7;
  SetRegistryDword("S", "n", &machineValue, kScopeMachine);
  SetRegistryString("S", "t", "machine text", kScopeMachine);
  EXPECT_EQ(GetRegistryDword("S", "n", &fallback, kScopeUserThenMachine), 7u);
  EXPECT_EQ(GetRegistryString("S", "t", &textFallback, kScopeUserThenMachine), "machine text");
  // User scope alone does not see the machine value.
  EXPECT_EQ(GetRegistryDword("S", "n", &fallback, kScopeUser), 42u);

  const uint32_t userValue = 9;
  // A write with the combined scope goes to the user file, so the user read gives 9, the machine
  // file keeps 7, and the combined read now prefers the user value.
  SetRegistryDword("S", "n", &userValue, kScopeUserThenMachine);
  EXPECT_EQ(GetRegistryDword("S", "n", &fallback, kScopeUser), 9u);
  EXPECT_EQ(GetRegistryDword("S", "n", &fallback, kScopeMachine), 7u);
  EXPECT_EQ(GetRegistryDword("S", "n", &fallback, kScopeUserThenMachine), 9u);
  // Key existence with scope 2 looks at the user file only.
  SetRegistryString("OnlyMachine", "t", "x", kScopeMachine);
  EXPECT_FALSE(RegistryKeyExists("OnlyMachine", "t", kScopeUserThenMachine));
  EXPECT_TRUE(RegistryKeyExists("OnlyMachine", "t", kScopeMachine));
}

TEST_F(RegistrySettingTest, TextsMustFitTheBufferWithTheirNul) {
  const std::string fallback = "default";
  struct Case {
    size_t length;
    bool readable;
  };
  // The text buffer is 4096 bytes including the NUL, so 4095 characters fit, while 4096 or more
  // give the fallback.
  for (const Case& c : {Case{4095, true}, Case{4096, false}, Case{5000, false}}) {
    const std::string text(c.length, 'x');
    SetRegistryString("T", "v", text, kScopeUser);
    EXPECT_EQ(GetRegistryString("T", "v", &fallback, kScopeUser), c.readable ? text : fallback)
        << c.length;
  }
  // The NUL is counted in the stored length, and the text ends at its first NUL.
  SetRegistryString("T", "v", std::string("ab\0cd", 5), kScopeUser);
  Kel::Sys::RegistryValue raw;
  ASSERT_TRUE(RegistryStore::QueryValue(RegistryRoot::CurrentUser, MakeRegistryKeyPath("T"), "v",
                                        raw));
  // The value is stored as sz.
  EXPECT_EQ(raw.type, Kel::Sys::kRegSz);
  EXPECT_EQ(raw.data, std::string("ab\0", 3));
}

// A value filling the whole text buffer with no NUL (another program's binary
// value) gives exactly its bytes, nothing past the buffer.
TEST_F(RegistrySettingTest, FullBufferWithoutNulIsTakenAsItIs) {
  // The first and last bytes are marked so the check shows the value is neither cut short nor
  // shifted.
  std::string bytes(4096, 'b');
  bytes[0] = 'A';
  bytes[4095] = 'Z';
  PutRaw(RegistryRoot::CurrentUser, MakeRegistryKeyPath("T"), "bin", Kel::Sys::kRegBinary, bytes);
  const std::string fallback = "default";
  EXPECT_EQ(GetRegistryString("T", "bin", &fallback, kScopeUser), bytes);
  // One byte over the buffer makes the read fail, and the fallback is returned.
  PutRaw(RegistryRoot::CurrentUser, MakeRegistryKeyPath("T"), "bin", Kel::Sys::kRegBinary,
         bytes + "!");
  EXPECT_EQ(GetRegistryString("T", "bin", &fallback, kScopeUser), fallback);
}

// Numbers take up to four stored bytes whatever their type, zero-padded:
// never bytes that nobody wrote.
TEST_F(RegistrySettingTest, ShortValuesReadAsZeroPaddedNumbers) {
  const std::string key = MakeRegistryKeyPath("N");
  struct Case {
    uint32_t type;
    std::string data;
    bool readable;
    uint32_t expected;
  };
  // Bytes are read little-endian and padded with zeros. For example, sz "1\0" is 0x31 0x00, which
  // gives 0x31, and 01 02 03 gives 0x030201. Five or six bytes do not fit in four, so those reads
  // fail.
  const Case cases[] = {
      {Kel::Sys::kRegSz, std::string("1\0", 2), true, 0x31},
      {Kel::Sys::kRegBinary, "\x01", true, 1},
      {Kel::Sys::kRegBinary, "", true, 0},
      {Kel::Sys::kRegDword, "\x01\x02\x03", true, 0x030201},
      {Kel::Sys::kRegBinary, std::string("\x01\x02\x03\x04\x05", 5), false, 0},
      {Kel::Sys::kRegSz, std::string("12345\0", 6), false, 0},
  };
  for (const auto& c : cases) {
    PutRaw(RegistryRoot::CurrentUser, key, "v", c.type, c.data);
    // The 0xDEADBEEF sentinel is checked only when the read succeeds.
    uint32_t out = 0xDEADBEEF;
    KelRegistryHandler handler(key, 0);
    EXPECT_EQ(handler.GetDWORD("v", &out), c.readable) << Kel::Test::ToHex(c.data);
    if (c.readable) {
      EXPECT_EQ(out, c.expected) << Kel::Test::ToHex(c.data);
    }
    const uint32_t fallback = 77;
    // When the handler cannot read the value, the free function returns the fallback 77.
    EXPECT_EQ(GetRegistryDword("N", "v", &fallback, kScopeUser), c.readable ? c.expected : 77u);
  }
}

TEST_F(RegistrySettingTest, KeyExistsIgnoresTheValueName) {
  // This form checks only that the setting's section key exists: writing HardwareHash creates
  // "Hardware", so HardwareRating's section exists although its value does not.
  EXPECT_FALSE(RegistryKeyExists(Kel::Settings::HardwareRating));
  SetRegistryString(Kel::Settings::HardwareHash, "hash");
  EXPECT_TRUE(RegistryKeyExists(Kel::Settings::HardwareRating));
  // A subkey makes its parent section exist, as the planet list relies on.
  const uint32_t one = 1;
  // Value names may contain '/'. The subkey "Packages" makes "DynamicContent" exist.
  SetRegistryDword("DynamicContent\\Packages", "planets/3", &one, kScopeUser);
  EXPECT_TRUE(RegistryKeyExists(Kel::Settings::BGDownloadList));
  // The empty section is the product key itself, which exists once any value has been written.
  EXPECT_TRUE(RegistryKeyExists("", "anything", kScopeUser));
  // ReqPlanetList has machine scope, and the machine file is still empty.
  EXPECT_FALSE(RegistryKeyExists(Kel::Settings::ReqPlanetList));
}

TEST_F(RegistrySettingTest, ValueNamesOfASection) {
  // The list starts with a stale entry; a section that does not exist throws instead of returning
  // a list.
  std::vector<std::string> names{"stale"};
  EXPECT_THROW(GetRegistryValueNames(names, "DynamicContent\\Packages", kScopeUser),
               Kel::Exception);
  // The third name differs from the first only in case, so it updates that value. The listing
  // keeps the first spelling and the order of insertion, and replaces the stale entry.
  for (const char* name : {"planets/3/x", "planets/1", "Planets/3/X"}) {
    const uint32_t value = 0xFFFFFFFF;
    SetRegistryDword("DynamicContent\\Packages", name, &value, kScopeUser);
  }
  GetRegistryValueNames(names, "DynamicContent\\Packages", kScopeUser);
  EXPECT_EQ(names, (std::vector<std::string>{"planets/3/x", "planets/1"}));
  // An implied parent is a key with no values.
  GetRegistryValueNames(names, "DynamicContent", kScopeUser);
  // An implied parent gives an empty list, not an exception.
  EXPECT_TRUE(names.empty());
  try {
    GetRegistryValueNames(names, "Missing", kScopeUser);
    ADD_FAILURE() << "no exception";
  } catch (const Kel::Exception& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

TEST_F(RegistrySettingTest, FailedWritesThrowWithAnEmptyMessage) {
  // A regular file where the user file's folder should be makes every user write fail.
  Kel::Test::WriteFileBytes(dir_.Path() / "file", "x");
  RegistryStore::SetFilesForTesting(dir_.Str() + "/file/user.ini", MachineFile());
  const uint32_t value = 1;
  // Every write form throws Kel::Exception with an empty message.
  for (const auto& write : std::vector<std::function<void()>>{
           [&] { SetRegistryDword("S", "n", &value, kScopeUser); },
           [&] { SetRegistryBool(Kel::Settings::SafeMode, true); },
           [&] { SetRegistryString(Kel::Settings::UserName, "x"); }}) {
    try {
      write();
      ADD_FAILURE() << "no exception";
    } catch (const Kel::Exception& e) {
      EXPECT_STREQ(e.what(), "");
    }
  }
  // Reads of the same broken store still give defaults.
  EXPECT_EQ(GetRegistryDword(Kel::Settings::Bandwidth), 1000u);
}

// The key is created before the value is stored, so a value refused for its
// own sake still leaves its key behind.
TEST_F(RegistrySettingTest, RefusedValueLeavesItsKeyCreated) {
  // A value name one character over the limit is refused.
  const std::string longName(Kel::Sys::RegistryStore::kMaxValueNameLength + 1, 'n');
  const uint32_t one = 1;
  EXPECT_THROW(SetRegistryDword("Fresh", longName, &one, kScopeUser), Kel::Exception);
  // Its key was still created; an empty value name checks only the key.
  EXPECT_TRUE(RegistryKeyExists("Fresh", "", kScopeUser));
  std::vector<std::string> names;
  GetRegistryValueNames(names, "Fresh", kScopeUser);
  EXPECT_TRUE(names.empty());
  // A name that does not fit the enumeration buffer makes the listing fail.
  const std::string widest(Kel::Sys::RegistryStore::kMaxValueNameLength, 'w');
  // A name at exactly the limit can be written and read back.
  SetRegistryDword("Fresh", widest, &one, kScopeUser);
  EXPECT_EQ(GetRegistryDword("Fresh", widest, &one, kScopeUser), 1u);
  EXPECT_THROW(GetRegistryValueNames(names, "Fresh", kScopeUser), Kel::Exception);
}

TEST_F(RegistrySettingTest, KeyPathFollowsTheSiteName) {
  struct Case {
    const char* site;
    const char* section;
    const char* expected;
  };
  // An empty site name gives the product key, while any other site name takes the product name's
  // place under the company key.
  const Case cases[] = {
      {"", "", "SOFTWARE\\Tallisk\\Quorvane Vuzizura"},
      {"", "Connection", "SOFTWARE\\Tallisk\\Quorvane Vuzizura\\Connection"},
      {"pro01", "Connection", "SOFTWARE\\Tallisk\\pro01\\Connection"},
      {"pro02", "", "SOFTWARE\\Tallisk\\pro02"},
      {"localhost", "UserInfo", "SOFTWARE\\Tallisk\\localhost\\UserInfo"},
  };
  for (const auto& c : cases) {
    SetSiteNameForTesting(c.site);
    EXPECT_EQ(MakeRegistryKeyPath(c.section), c.expected) << c.site;
  }
  // Each environment keeps its own settings in the same file.
  SetSiteNameForTesting("pro02");
  // A value written under one site is not seen under another, because each site's values sit under
  // their own key path.
  SetRegistryDword(Kel::Settings::Bandwidth, 64);
  SetSiteNameForTesting("");
  EXPECT_EQ(GetRegistryDword(Kel::Settings::Bandwidth), 1000u);
  SetSiteNameForTesting("pro02");
  EXPECT_EQ(GetRegistryDword(Kel::Settings::Bandwidth), 64u);
  SetSiteNameForTesting("");
}

TEST_F(RegistrySettingTest, TextSettingCallerDefault) {
  std::string out;
  // With nothing stored, the caller's default is used; a stored empty string is returned as it is,
  // not replaced by that default.
  Kel::Settings::BGDownloadList.GetString(out, "caller");
  EXPECT_EQ(out, "caller");
  SetRegistryString(Kel::Settings::BGDownloadList, "");
  Kel::Settings::BGDownloadList.GetString(out, "caller");
  EXPECT_EQ(out, "");
}

}  // namespace
