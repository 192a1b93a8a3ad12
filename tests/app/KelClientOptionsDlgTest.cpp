// The client options page: the game client's switches and bitness, the
// choices it offers, and what it stores (read back from the registry file by
// Python's configparser).
#include "app/KelClientOptionsDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include "config/LanguageTable.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/Exception.h"
#include "tests/app/FakePageViews.h"
#include "tests/support/FakeUiHost.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = Kel::Test;
namespace Ids = ClientOptionsIds;

// Every value of the user registry file as "Section/Name=type:data", by configparser.
const char* kPythonUserValues = R"PY(
import configparser, sys
cp = configparser.ConfigParser(delimiters=('=',), comment_prefixes=(';',),
                               interpolation=None, strict=True, default_section='\x00')
cp.optionxform = str
cp.read(sys.argv[1], encoding='ascii')
prefix = 'SOFTWARE\\Tallisk\\Quorvane Vuzizura\\'
for s in cp.sections():
    for n, v in cp.items(s):
        print('%s/%s=%s' % (s[len(prefix):] if s.startswith(prefix) else s, n, v))
)PY";

// Settings held in memory, with a way to make writes fail.
struct MemorySettings {
  // Stored values by setting key; a key that is absent here makes the getters return that
  // setting's default value.
  std::map<std::string, DWORD> values;
  // Key of each successful write, in call order, so tests can check that nothing was written or
  // exactly which settings were written and in what order.
  std::vector<std::string> writes;
  // Write throws Kel::Exception when it is asked to store this key.
  std::string failOn;

  // Builds the page's services over this object; wow64 is what isWow64 reports. The lambdas
  // capture this, so the returned Services must not outlive the MemorySettings.
  KelClientOptionsDlg::Services Services(bool wow64 = true) {
    KelClientOptionsDlg::Services s;
    s.getBool = [this](const RegistrySetting<bool>& st) {
      const auto it = values.find(st.key);
      // The stored DWORD is read as signed, so only 1 to 0x7FFFFFFF count as true; for example
      // 0xFFFFFFFF becomes -1 and reads as false.
      return it == values.end() ? st.defaultValue : static_cast<int32_t>(it->second) > 0;
    };
    s.getDword = [this](const RegistrySetting<DWORD>& st) {
      const auto it = values.find(st.key);
      return it == values.end() ? st.defaultValue : it->second;
    };
    // Bools are stored as 1 or 0 through the same Write, so failOn and the writes log cover them
    // too.
    s.setBool = [this](const RegistrySetting<bool>& st, bool v) { Write(st.key, v ? 1 : 0); };
    s.setDword = [this](const RegistrySetting<DWORD>& st, DWORD v) { Write(st.key, v); };
    s.isWow64 = [wow64] { return wow64; };
    // An empty public data folder and a removeFile that always reports success keep these tests
    // away from real files.
    s.publicUsersDataFolder = [] { return std::string(); };
    s.removeFile = [](const std::string&) { return true; };
    return s;
  }
  // The failOn check comes before any change, so a failing key is neither stored nor logged.
  void Write(const std::string& key, DWORD v) {
    if (key == failOn) throw Kel::Exception("");
    values[key] = v;
    writes.push_back(key);
  }
};

// All 16 combinations of the four switches; the expected strings fix the order as -quiet,
// -disable_streaming_audio, then -windowmode or -fullscreen, then -safemode.
TEST(ClientArgumentsTest, SwitchesFollowTheFourSettingsInOrder) {
  struct Case {
    bool sounds, streaming, window, safe;
    const char* expected;
  };
  const Case cases[] = {
      {false, false, false, false, "--run -fullscreen"},
      {false, false, false, true, "--run -fullscreen -safemode"},
      {false, false, true, false, "--run -windowmode"},
      {false, false, true, true, "--run -windowmode -safemode"},
      {false, true, false, false, "--run -disable_streaming_audio -fullscreen"},
      {false, true, false, true, "--run -disable_streaming_audio -fullscreen -safemode"},
      {false, true, true, false, "--run -disable_streaming_audio -windowmode"},
      {false, true, true, true, "--run -disable_streaming_audio -windowmode -safemode"},
      {true, false, false, false, "--run -quiet -fullscreen"},
      {true, false, false, true, "--run -quiet -fullscreen -safemode"},
      {true, false, true, false, "--run -quiet -windowmode"},
      {true, false, true, true, "--run -quiet -windowmode -safemode"},
      {true, true, false, false, "--run -quiet -disable_streaming_audio -fullscreen"},
      {true, true, false, true, "--run -quiet -disable_streaming_audio -fullscreen -safemode"},
      {true, true, true, false, "--run -quiet -disable_streaming_audio -windowmode"},
      {true, true, true, true, "--run -quiet -disable_streaming_audio -windowmode -safemode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    MemorySettings settings;
    // Each bool becomes the DWORD 0 or 1 in the map.
    settings.values = {{"DisableSounds", c.sounds}, {"DisableStreamingAudio", c.streaming},
                       {"WindowMode", c.window}, {"SafeMode", c.safe}};
    // A page that is never shown reads the settings itself.
    KelClientOptionsDlg page(settings.Services());
    // The switches are appended to what the string already holds, so starting from "--run" checks
    // that this prefix is kept.
    std::string arguments = "--run";
    // The result must be a reference to the very string passed in, which is checked by address.
    EXPECT_EQ(&page.BuildClientArguments(arguments), &arguments);
    EXPECT_EQ(arguments, c.expected);
  }
}

// Once the page is shown, unsaved check changes drive the arguments, and the empty log shows that
// nothing was stored along the way.
TEST(ClientArgumentsTest, AShownPageGivesItsOwnUnsavedValues) {
  MemorySettings settings;
  KelClientOptionsDlg page(settings.Services());
  T::FakePageView view;
  page.SetView(&view);
  page.OnInitDialog();
  page.OnCheckChanged(Ids::kWindowMode, true);
  page.OnCheckChanged(Ids::kDisableSounds, true);
  std::string arguments = "--run";
  EXPECT_EQ(page.BuildClientArguments(arguments), "--run -quiet -windowmode");
  EXPECT_TRUE(settings.writes.empty());
}

// The 64-bit client is used only when isWow64 is true and the choice is set. A missing value
// counts as chosen, a stored 2 counts as chosen, and a 32-bit system gives false even when the
// page is shown.
TEST(ClientArgumentsTest, The64BitClientNeedsA64BitSystemAndTheChoice) {
  struct Case {
    bool wow64;
    const char* stored;  // "" = never stored (the default is 64-bit)
    bool shown;
    bool expected;
  };
  const Case cases[] = {
      {true, "1", false, true},  {true, "0", false, false}, {true, "", false, true},
      {false, "1", false, false}, {false, "0", false, false}, {true, "2", false, true},
      {true, "1", true, true},   {false, "1", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wow64 ? "64-bit" : "32-bit") + " stored '" + c.stored + "'" +
                 (c.shown ? " shown" : ""));
    MemorySettings settings;
    if (*c.stored != '\0') settings.values["64bitClient"] = std::stoul(c.stored);
    KelClientOptionsDlg page(settings.Services(c.wow64));
    T::FakePageView view;
    if (c.shown) {
      page.SetView(&view);
      page.OnInitDialog();
    }
    EXPECT_EQ(page.Use64BitClient(), c.expected);
  }
}

// The page selects the largest speed entry not above the stored value. For example, 300 lands on
// 256 kbit and 999 on 512 kbit. Values below every entry (0, 40) land on the modem entry, and
// 50000 and 0xFFFFFFFF land on the top entry, 10.0 Mbit.
TEST(ClientOptionsPageTest, ConnectionSpeedIsTheLargestNotAboveTheStoredValue) {
  const std::pair<DWORD, const char*> cases[] = {
      {300, "256 kbit"},       {10000, "10.0 Mbit"}, {50000, "10.0 Mbit"}, {0, "56 kbit (Modem)"},
      {40, "56 kbit (Modem)"}, {56, "56 kbit (Modem)"}, {999, "512 kbit"}, {1000, "1.0 Mbit"},
      {0xFFFFFFFF, "10.0 Mbit"},
  };
  for (const auto& [stored, text] : cases) {
    SCOPED_TRACE(stored);
    MemorySettings settings;
    settings.values["Bandwidth"] = stored;
    KelClientOptionsDlg page(settings.Services());
    T::FakePageView view;
    page.SetView(&view);
    // Before OnInitDialog the getter returns the stored value unrounded, for example 300.
    EXPECT_EQ(page.GetSelectedBandwidth(), stored);  // not shown yet: the stored value
    page.OnInitDialog();
    const int index = view.selection.at(Ids::kConnection);
    EXPECT_EQ(view.choices.at(Ids::kConnection).at(static_cast<size_t>(index)), text);
    // After OnInitDialog the getter gives the selected entry's own value, so a stored 300 reads
    // back as the 256 entry.
    EXPECT_EQ(page.GetSelectedBandwidth(), KelClientOptionsDlg::Speeds()[static_cast<size_t>(index)].value);
  }
}

// The expected names are the LanguageTable rows marked as supported, in table order; there must be
// exactly four of them.
TEST(ClientOptionsPageTest, LanguageListHoldsTheSupportedLanguagesAndFallsBackToEnglish) {
  std::vector<std::string> supported;
  std::vector<DWORD> ids;
  for (const LanguageInfo& row : LanguageTable::Get()) {
    if (row.IsSupported()) {
      supported.push_back(row.nativeName);
      ids.push_back(row.id);
    }
  }
  ASSERT_EQ(supported.size(), 4u);
  // Stored ids 1 to 4 are kept as they are; 7 and 0 are not among the supported ids and fall back
  // to id 1.
  const std::pair<DWORD, DWORD> cases[] = {{7, 1}, {0, 1}, {3, 3}, {4, 4}, {2, 2}, {1, 1}};
  for (const auto& [stored, shown] : cases) {
    SCOPED_TRACE(stored);
    MemorySettings settings;
    settings.values["Language"] = stored;
    KelClientOptionsDlg page(settings.Services());
    T::FakePageView view;
    page.SetView(&view);
    EXPECT_EQ(page.GetSelectedLanguage(), stored);
    page.OnInitDialog();
    EXPECT_EQ(view.choices.at(Ids::kLanguage), supported);
    // Selection indexes follow the same supported-only order, so index i stands for the i-th
    // supported id.
    EXPECT_EQ(ids.at(static_cast<size_t>(view.selection.at(Ids::kLanguage))), shown);
    EXPECT_EQ(page.GetSelectedLanguage(), shown);
  }
}

// Choosing 56 or 128 checks the streaming-audio box, while 256 and 10000 clear it. The safe-mode
// check made earlier survives every change.
TEST(ClientOptionsPageTest, SlowConnectionsDisableStreamingAudioAndKeepOtherEdits) {
  MemorySettings settings;
  KelClientOptionsDlg page(settings.Services());
  T::FakePageView view;
  page.SetView(&view);
  page.OnInitDialog();
  page.OnCheckChanged(Ids::kSafeMode, true);
  const std::pair<DWORD, bool> cases[] = {{128, true}, {256, false}, {56, true}, {10000, false}};
  for (const auto& [speed, disabled] : cases) {
    SCOPED_TRACE(speed);
    int index = 0;
    while (KelClientOptionsDlg::Speeds()[static_cast<size_t>(index)].value != speed) ++index;
    page.OnConnectionChanged(index);
    EXPECT_EQ(page.GetCheck(Ids::kDisableStreamingAudio), disabled);
    EXPECT_EQ(view.checks.at(Ids::kDisableStreamingAudio), disabled);
    EXPECT_TRUE(page.GetCheck(Ids::kSafeMode));
  }
}

// Each missing control gives its own internal-error box, with flags 0, in the order the page
// reaches them. The stored thread count of 40 lies above the slider's range.
TEST(ClientOptionsPageTest, TextsSliderAndMissingControls) {
  MemorySettings settings;
  settings.values["DownloadThreadCount"] = 40;
  KelClientOptionsDlg page(settings.Services());
  T::ScopedUiHost ui;
  T::FakePageView view;
  view.missing = {Ids::kGraphics, Ids::kSafeMode};
  page.SetView(&view);
  page.OnInitDialog();
  EXPECT_EQ(view.texts.at(Ids::kGeneral), "General");
  EXPECT_EQ(view.texts.at(Ids::kReset), "&Reset");
  EXPECT_EQ(view.texts.at(Ids::kDisableStreamingAudio), "Disable streaming audio");
  const auto boxes = ui.host().Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Internal error: Couldn't get dialog item IDC_GRAPHICS");
  EXPECT_EQ(boxes[1].text, "Internal error: Couldn't get dialog item IDC_SAFEMODE");
  EXPECT_EQ(boxes[1].flags, 0u);
  // The slider holds 1 to 12, as the control would.
  EXPECT_EQ(view.sliderMin, 1);
  EXPECT_EQ(view.sliderMax, 12);
  // A stored 40 is held to the slider maximum of 12, in both the position and the count text.
  EXPECT_EQ(view.sliderPos, 12);
  EXPECT_EQ(view.texts.at(Ids::kThreadCountText), "12");
  EXPECT_EQ(view.tips.at(Ids::kThreadSlider),
            "By using more download threads you can accelerate your download.");
  // Moving the slider updates the count text at once, with no Apply.
  page.OnSliderMoved(5);
  EXPECT_EQ(view.texts.at(Ids::kThreadCountText), "5");
}

// On a 32-bit system the 64-bit box is cleared and disabled, and Apply writes 0 over the stored 1.
TEST(ClientOptionsPageTest, OnA32BitSystemThe64BitChoiceIsClearedAndStoredAsZero) {
  MemorySettings settings;
  settings.values["64bitClient"] = 1;
  KelClientOptionsDlg page(settings.Services(false));
  T::FakePageView view;
  page.SetView(&view);
  page.OnInitDialog();
  EXPECT_FALSE(view.IsChecked(Ids::kUse64BitClient));
  EXPECT_FALSE(view.IsEnabled(Ids::kUse64BitClient));
  page.Apply();
  EXPECT_EQ(settings.values.at("64bitClient"), 0u);
}

// Apply before OnInitDialog writes nothing, so it cannot overwrite settings with unloaded
// defaults.
TEST(ClientOptionsPageTest, APageNeverShownStoresNothing) {
  MemorySettings settings;
  KelClientOptionsDlg page(settings.Services());
  page.Apply();
  EXPECT_TRUE(settings.writes.empty());
}

// The exception from the Language write reaches the caller. The writes made before it stay stored,
// and the Language key itself is not logged.
TEST(ClientOptionsPageTest, AFailedWriteIsThrownNotSwallowed) {
  MemorySettings settings;
  settings.failOn = "Language";
  KelClientOptionsDlg page(settings.Services());
  T::FakePageView view;
  page.SetView(&view);
  page.OnInitDialog();
  EXPECT_THROW(page.Apply(), Kel::Exception);
  // The writes before it are made, in the page's order.
  const std::vector<std::string> before = {"SafeMode", "WindowMode", "DisableSounds",
                                           "DisableStreamingAudio", "64bitClient",
                                           "AutoSendCrashes"};
  EXPECT_EQ(settings.writes, before);
}

// Each test gets a new temporary registry folder, named through KEL_REGISTRY_DIR, and a cleared
// site name. Stored values are read back from user.ini in that folder by the configparser script.
class ClientOptionsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSiteNameForTesting(""); }
  std::string UserValues() const {
    return T::RunPython(kPythonUserValues, {registry_.Str() + "/user.ini"});
  }
  T::TempDir registry_;
  // Members are initialized in declaration order, so registry_ exists before its path is put into
  // the variable.
  T::ScopedEnv env_{"KEL_REGISTRY_DIR", registry_.Str()};
};

// Connection index 1 overrides the stored bandwidth of 300 with 64 and also checks streaming
// audio. DisableSounds keeps its unchecked state, and the language id is read from the page's own
// list at index 2.
TEST_F(ClientOptionsStoreTest, ApplyStoresAllNineSettings) {
  SetRegistryDword(Kel::Settings::Bandwidth, 300);
  SetRegistryDword(Kel::Settings::Language, 2);
  KelClientOptionsDlg page;
  T::FakePageView view;
  page.SetView(&view);
  page.OnInitDialog();
  page.OnCheckChanged(Ids::kWindowMode, true);
  page.OnCheckChanged(Ids::kSafeMode, true);
  page.OnCheckChanged(Ids::kAutoSendCrashes, false);
  page.OnLanguageChanged(2);     // the third supported language
  page.OnConnectionChanged(1);   // 64 kbit: streaming audio off
  page.OnSliderMoved(7);
  page.Apply();
  const std::string expected =
      "Connection/Bandwidth=dword:64\n"
      "Connection/DownloadThreadCount=dword:7\n"
      "Display/SafeMode=dword:1\n"
      "Display/WindowMode=dword:1\n"
      "Language/Language=dword:" + std::to_string(page.GetLanguageIds().at(2)) + "\n"
      "Sound/DisableSounds=dword:0\n"
      "Sound/DisableStreamingAudio=dword:1\n"
      "System/64bitClient=dword:1\n"
      "System/AutoSendCrashes=dword:0\n";
  // configparser lists sections in file order; compare as sorted lines.
  std::vector<std::string> lines = T::Split(UserValues(), '\n');
  // configparser prints sections in file order, so the lines are sorted and the comparison ignores
  // how the file orders them.
  std::sort(lines.begin(), lines.end());
  std::string sorted;
  for (const std::string& l : lines) sorted += l + "\n";
  EXPECT_EQ(sorted, expected);
}

// Answer 2 (Cancel) leaves the file alone, while answer 1 (OK) removes it. The file is rewritten
// on each pass, and publicUsersDataFolder points the page at the temporary folder.
TEST_F(ClientOptionsStoreTest, ResetDeletesTheClientSettingsOnlyOnOk) {
  T::TempDir data;
  const fs::path file = data.Path() / "settings-ce.cfg";
  auto services = KelClientOptionsDlg::DefaultServices();
  services.publicUsersDataFolder = [&] { return data.Str() + "/"; };
  for (int answer : {2, 1}) {
    SCOPED_TRACE(answer);
    T::WriteFileBytes(file, "quality=high\n");
    T::ScopedUiHost ui;
    ui.host().AnswerBoxes({answer});
    KelClientOptionsDlg page(services);
    T::FakePageView view;
    page.SetView(&view);
    page.OnInitPage();
    page.OnCommand(Ids::kReset);
    const auto boxes = ui.host().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "This will reset your local quality settings and auto-detect new settings when "
              "launching.");
    EXPECT_EQ(boxes[0].flags, 1u);  // OK and Cancel
    if (answer == 2) {
      EXPECT_EQ(T::ReadFileBytes(file), "quality=high\n");
    } else {
      // `test -e` exits with 1 when the path does not exist, which shows the file was deleted.
      EXPECT_EQ(T::RunProgram({"test", "-e", file.string()}).exitCode, 1);
    }
  }
}

}  // namespace

namespace {

// The static AppendStoredClientSwitches reads the registry instead of a page, appends the stored
// switches, and returns the stored 64-bit choice.
TEST_F(ClientOptionsStoreTest, StoredSwitchesAndThe64BitChoiceForTheLaunchButton) {
  const struct {
    bool window, sounds, client64;
    const char* expected;
  } cases[] = {{false, false, false, "--run -fullscreen"},
               {true, true, true, "--run -quiet -windowmode"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    SetRegistryBool(Kel::Settings::WindowMode, c.window);
    SetRegistryBool(Kel::Settings::DisableSounds, c.sounds);
    SetRegistryBool(Kel::Settings::Client64bit, c.client64);
    std::string arguments = "--run";
    // The return value follows the stored Client64bit value in both cases.
    EXPECT_EQ(KelClientOptionsDlg::AppendStoredClientSwitches(arguments), c.client64);
    EXPECT_EQ(arguments, c.expected);
  }
}

}  // namespace
