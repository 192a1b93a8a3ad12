// KelClientOptionsDlg.cpp
#include "app/KelClientOptionsDlg.h"

#include <algorithm>

#include "config/AppFolders.h"
#include "config/LangString.h"
#include "config/LanguageTable.h"
#include "config/RegistrySettings.h"
#include "core/FilesAndPaths.h"
#include "core/IsWow64.h"
#include "platform/UiHost.h"

namespace {

namespace Ids = ClientOptionsIds;

constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbOkCancel = 0x1;
constexpr int kIdOk = 1;
// Range of the download-thread slider; the stored count is clamped into it as well.
constexpr int kMinThreads = 1;
constexpr int kMaxThreads = 12;
// Used when the stored language id is not a supported language.
constexpr DWORD kEnglishId = 1;
// Slower connections than this cannot carry streamed audio.
constexpr DWORD kStreamingAudioBandwidth = 256;

constexpr uint32_t kStrResetQuestion = 1198;
constexpr uint32_t kStrThreadsToolTip = 1238;
// The client's local settings file that OnReset deletes from the public users data folder.
constexpr const char* kClientSettingsFile = "settings-ce.cfg";

}  // namespace

// Default bindings to the registry, WOW64 detection and file removal; tests can pass other
// Services.
KelClientOptionsDlg::Services KelClientOptionsDlg::DefaultServices() {
  Services s;
  s.getBool = [](const RegistrySetting<bool>& setting) { return GetRegistryBool(setting); };
  s.getDword = [](const RegistrySetting<DWORD>& setting) { return GetRegistryDword(setting); };
  s.setBool = [](const RegistrySetting<bool>& setting, bool value) {
    SetRegistryBool(setting, value);
  };
  s.setDword = [](const RegistrySetting<DWORD>& setting, DWORD value) {
    SetRegistryDword(setting, value);
  };
  s.isWow64 = [] { return IsWow64(); };
  s.publicUsersDataFolder = [] { return AppFolders::GetPublicUsersDataFolder(); };
  s.removeFile = [](const std::string& path) { return TryRemoveFile(path); };
  return s;
}

// Built once on first use and shared; each value is in kbit, and the list order is the order shown
// in the choice box.
const std::vector<KelClientOptionsDlg::Speed>& KelClientOptionsDlg::Speeds() {
  static const std::vector<Speed> speeds = {
      {"56 kbit (Modem)", 56}, {"64 kbit (ISDN)", 64}, {"128 kbit (ISDNx2)", 128},
      {"256 kbit", 256},       {"384 kbit", 384},      {"512 kbit", 512},
      {"1.0 Mbit", 1000},      {"1.5 Mbit", 1500},     {"2.0 Mbit", 2000},
      {"2.5 Mbit", 2500},      {"3.0 Mbit", 3000},     {"4.0 Mbit", 4000},
      {"6.0 Mbit", 6000},      {"8.0 Mbit", 8000},     {"10.0 Mbit", 10000},
  };
  return speeds;
}

// Picks the fastest entry that does not exceed the stored value, whatever the list order. Example:
// stored 300 gives 256 (index 3), 1200 gives 1000 (index 6), and 1000 gives 1000 itself.
int KelClientOptionsDlg::ChooseSpeedIndex(DWORD stored) {
  const auto& speeds = Speeds();
  int best = -1;
  for (size_t i = 0; i < speeds.size(); ++i) {
    if (speeds[i].value > stored) continue;
    if (best < 0 || speeds[i].value > speeds[static_cast<size_t>(best)].value) {
      best = static_cast<int>(i);
    }
  }
  // A stored value below every entry, such as 0 or 40, falls back to the first entry, 56 kbit.
  return best < 0 ? 0 : best;
}

KelClientOptionsDlg::KelClientOptionsDlg(Services services) : services_(std::move(services)) {}

// Maps each check-box id to the field that holds its 0/1 state; other ids give nullptr, so callers
// must test the result.
uint32_t* KelClientOptionsDlg::CheckValue(int id) {
  switch (id) {
    case Ids::kDisableStreamingAudio: return &disableStreamingAudio_;
    case Ids::kDisableSounds: return &disableSounds_;
    case Ids::kWindowMode: return &windowMode_;
    case Ids::kSafeMode: return &safeMode_;
    case Ids::kUse64BitClient: return &use64BitClient_;
    case Ids::kAutoSendCrashes: return &autoSendCrashes_;
    default: return nullptr;
  }
}

bool KelClientOptionsDlg::GetCheck(int id) const {
  // The const_cast only reuses the mapping; the field is read and never written here.
  const uint32_t* value = const_cast<KelClientOptionsDlg*>(this)->CheckValue(id);
  return value != nullptr && *value != 0;
}

void KelClientOptionsDlg::PushChecks() {
  if (view_ == nullptr) return;
  for (int id : {Ids::kDisableStreamingAudio, Ids::kDisableSounds, Ids::kWindowMode, Ids::kSafeMode,
                 Ids::kUse64BitClient, Ids::kAutoSendCrashes}) {
    // Dereferenced without a test because the loop passes only the ids that CheckValue knows.
    view_->SetCheck(id, *CheckValue(id) != 0);
  }
}

void KelClientOptionsDlg::SetText(int id, uint32_t stringId, const char* resourceName) {
  if (view_ == nullptr) return;
  if (!view_->SetItemText(id, LoadLangString(stringId))) {
    Kel::Ui::ShowMessageBox(std::string("Internal error: Couldn't get dialog item ") + resourceName,
                            "", kMbOk);
  }
}

// Stores each flag as 0 or 1; with updateControls false the page can be read for launching without
// touching any control.
void KelClientOptionsDlg::LoadSettings(bool updateControls) {
  disableStreamingAudio_ = services_.getBool(Kel::Settings::DisableStreamingAudio) ? 1 : 0;
  disableSounds_ = services_.getBool(Kel::Settings::DisableSounds) ? 1 : 0;
  windowMode_ = services_.getBool(Kel::Settings::WindowMode) ? 1 : 0;
  safeMode_ = services_.getBool(Kel::Settings::SafeMode) ? 1 : 0;
  use64BitClient_ = services_.getBool(Kel::Settings::Client64bit) ? 1 : 0;
  autoSendCrashes_ = services_.getBool(Kel::Settings::AutoSendCrashes) ? 1 : 0;
  if (updateControls) PushChecks();
}

void KelClientOptionsDlg::OnInitDialog() {
  // Set first, so Apply and the getters use the page's state from now on instead of the registry.
  created_ = true;
  // Shows the current fields at once; LoadSettings below reads the registry and pushes them again.
  PushChecks();

  SetText(Ids::kGeneral, 1228, "IDC_GENERAL");
  SetText(Ids::kLanguageLabel, 1227, "IDC_LANGUAGE_DESCRIPTION");
  SetText(Ids::kConnectionGroup, 1229, "IDC_CONNECTION");
  SetText(Ids::kThreadsLabel, 1199, "IDC_DOWNLOAD_THREADS_LABEL");
  SetText(Ids::kDisableSounds, 1231, "IDC_DISABLESOUNDS");
  SetText(Ids::kDisableStreamingAudio, 1232, "IDC_DISABLE_STREAMING");
  SetText(Ids::kGraphics, 1233, "IDC_GRAPHICS");
  SetText(Ids::kWindowMode, 1235, "IDC_WINDOWMODE");
  SetText(Ids::kSound, 1234, "IDC_SOUND");
  SetText(Ids::kReset, 1236, "IDC_RESET_LOCAL_SETTINGS");
  SetText(Ids::kSafeMode, 1237, "IDC_SAFEMODE");

  LoadSettings(true);

  // Without WOW64 the 64-bit choice is cleared and disabled, so Apply stores false for it.
  if (!services_.isWow64()) {
    use64BitClient_ = 0;
    if (view_ != nullptr) {
      view_->SetCheck(Ids::kUse64BitClient, false);
      view_->EnableItem(Ids::kUse64BitClient, false);
    }
  }

  // Languages the launcher speaks, in table order.
  languageIds_.clear();
  std::vector<std::string> names;
  // languageIds_ and names grow together, so a choice index is also an index into languageIds_.
  for (const LanguageInfo& row : LanguageTable::Get()) {
    if (!row.IsSupported()) continue;
    languageIds_.push_back(row.id);
    names.push_back(row.nativeName);
  }
  const DWORD stored = services_.getDword(Kel::Settings::Language);
  const DWORD wanted = LanguageTable::FindById(stored).IsSupported() ? stored : kEnglishId;
  const auto it = std::find(languageIds_.begin(), languageIds_.end(), wanted);
  // With no supported language the index is -1, and GetSelectedLanguage then returns the stored
  // value; if English is not listed either, the first language is chosen.
  languageIndex_ = languageIds_.empty() ? -1
                   : it != languageIds_.end() ? static_cast<int>(it - languageIds_.begin())
                                              : 0;
  if (view_ != nullptr) view_->FillChoice(Ids::kLanguage, names, languageIndex_);

  std::vector<std::string> speedTexts;
  for (const Speed& s : Speeds()) speedTexts.push_back(s.text);
  connectionIndex_ = ChooseSpeedIndex(services_.getDword(Kel::Settings::Bandwidth));
  if (view_ != nullptr) view_->FillChoice(Ids::kConnection, speedTexts, connectionIndex_);

  // The min is taken on the unsigned value before the cast, so a huge stored count cannot turn
  // negative. Example: 0 becomes 1, 40 becomes 12, and 0xFFFFFFFF becomes 12.
  threadCount_ = std::clamp(static_cast<int>(std::min<DWORD>(
                                services_.getDword(Kel::Settings::DownloadThreadCount), kMaxThreads)),
                            kMinThreads, kMaxThreads);
  if (view_ != nullptr) {
    view_->SetSlider(Ids::kThreadSlider, kMinThreads, kMaxThreads, threadCount_);
    view_->SetItemText(Ids::kThreadCountText, std::to_string(threadCount_));
    view_->SetToolTip(Ids::kThreadSlider, LoadLangString(kStrThreadsToolTip));
  }
}

// Writes nothing if the page was never opened, so the stored settings stay as they are.
void KelClientOptionsDlg::Apply() {
  if (!created_) return;
  services_.setBool(Kel::Settings::SafeMode, safeMode_ != 0);
  services_.setBool(Kel::Settings::WindowMode, windowMode_ != 0);
  services_.setBool(Kel::Settings::DisableSounds, disableSounds_ != 0);
  services_.setBool(Kel::Settings::DisableStreamingAudio, disableStreamingAudio_ != 0);
  services_.setBool(Kel::Settings::Client64bit, use64BitClient_ != 0);
  services_.setBool(Kel::Settings::AutoSendCrashes, autoSendCrashes_ != 0);
  services_.setDword(Kel::Settings::Language, GetSelectedLanguage());
  services_.setDword(Kel::Settings::Bandwidth, GetSelectedBandwidth());
  services_.setDword(Kel::Settings::DownloadThreadCount, static_cast<DWORD>(threadCount_));
}

// Appends to out, each switch with a leading space; exactly one of -windowmode and -fullscreen is
// always added. Example: sounds off in window mode gives " -quiet -windowmode".
std::string& KelClientOptionsDlg::BuildClientArguments(std::string& out) {
  // An opened page uses its current, possibly unsaved, choices; otherwise the stored settings are
  // read.
  if (!created_) LoadSettings(false);
  if (disableSounds_ != 0) out += " -quiet";
  if (disableStreamingAudio_ != 0) out += " -disable_streaming_audio";
  out += windowMode_ != 0 ? " -windowmode" : " -fullscreen";
  if (safeMode_ != 0) out += " -safemode";
  return out;
}

bool KelClientOptionsDlg::AppendStoredClientSwitches(std::string& out) {
  // A fresh page built with the default services is never opened, so this reads the stored
  // settings.
  KelClientOptionsDlg page;
  page.BuildClientArguments(out);
  // Unlike Use64BitClient, this does not check WOW64.
  return page.use64BitClient_ == 1;
}

bool KelClientOptionsDlg::Use64BitClient() {
  if (!created_) LoadSettings(false);
  // Both conditions must hold; a stored true on a system without WOW64 still gives false.
  return services_.isWow64() && use64BitClient_ == 1;
}

DWORD KelClientOptionsDlg::GetSelectedLanguage() const {
  // Falls back to the registry before the page is opened or when no language could be listed.
  if (!created_ || languageIndex_ < 0) return services_.getDword(Kel::Settings::Language);
  return languageIds_[static_cast<size_t>(languageIndex_)];
}

DWORD KelClientOptionsDlg::GetSelectedBandwidth() const {
  // The same fallback as the language: before the page is opened the stored bandwidth is returned
  // unchanged, not rounded to a listed speed.
  if (!created_ || connectionIndex_ < 0) return services_.getDword(Kel::Settings::Bandwidth);
  return Speeds()[static_cast<size_t>(connectionIndex_)].value;
}

void KelClientOptionsDlg::OnCheckChanged(int id, bool checked) {
  uint32_t* value = CheckValue(id);
  // Ids that CheckValue does not know are ignored.
  if (value != nullptr) *value = checked ? 1 : 0;
}

void KelClientOptionsDlg::OnLanguageChanged(int index) {
  // An index outside the listed languages keeps the earlier choice.
  if (index >= 0 && static_cast<size_t>(index) < languageIds_.size()) languageIndex_ = index;
}

void KelClientOptionsDlg::OnConnectionChanged(int index) {
  if (index < 0 || static_cast<size_t>(index) >= Speeds().size()) return;
  connectionIndex_ = index;
  // Choosing a speed overrides the streaming-audio box: 128 kbit turns streaming off, and 256 kbit
  // or more turns it back on.
  disableStreamingAudio_ = Speeds()[static_cast<size_t>(index)].value < kStreamingAudioBandwidth;
  if (view_ != nullptr) view_->SetCheck(Ids::kDisableStreamingAudio, disableStreamingAudio_ != 0);
}

void KelClientOptionsDlg::OnSliderMoved(int position) {
  // The slider position is clamped again, so the count stays within 1 to 12 whatever the control
  // reports.
  threadCount_ = std::clamp(position, kMinThreads, kMaxThreads);
  if (view_ != nullptr) view_->SetItemText(Ids::kThreadCountText, std::to_string(threadCount_));
}

void KelClientOptionsDlg::OnReset() {
  // Only an OK answer goes on; Cancel or closing the box deletes nothing.
  if (Kel::Ui::ShowMessageBox(LoadLangString(kStrResetQuestion), "", kMbOkCancel) != kIdOk) return;
  const std::string folder = services_.publicUsersDataFolder();
  // Without a public users data folder there is no path to delete from.
  if (folder.empty()) return;
  // Whether it was there or not, the client detects new settings either way.
  services_.removeFile(JoinPath(folder, kClientSettingsFile));
}

void KelClientOptionsDlg::OnCommand(int id) {
  // Reset is the only command this page handles.
  if (id == Ids::kReset) OnReset();
}

// The language and connection choice boxes are told apart by id; any other choice is ignored.
void KelClientOptionsDlg::OnChoice(int id, int index) {
  if (id == Ids::kLanguage) OnLanguageChanged(index);
  if (id == Ids::kConnection) OnConnectionChanged(index);
}

void KelClientOptionsDlg::OnSlider(int id, int position) {
  // Only the download-thread slider is handled; any other slider id is ignored.
  if (id == Ids::kThreadSlider) OnSliderMoved(position);
}
