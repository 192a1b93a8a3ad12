// KelClientOptionsDlg.h: the options page of the Tools sheet, and the game
// client's command-line switches built from the same settings.
//
// The page keeps the values of its controls itself; a view mirrors them and
// reports what the user changes. A page that was never shown (the Launch
// button builds one only for the switches) reads the settings directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/RegistrySetting.h"
#include "platform/PropertySheetView.h"
#include "platform/ToolsSheetTemplates.h"


class KelClientOptionsDlg : public Kel::Ui::IPropertyPageEvents {
 public:
  // Settings and system facts, replaceable in tests.
  struct Services {
    std::function<bool(const RegistrySetting<bool>&)> getBool;
    std::function<DWORD(const RegistrySetting<DWORD>&)> getDword;
    // Throw Kel::Exception when the value cannot be written.
    std::function<void(const RegistrySetting<bool>&, bool)> setBool;
    std::function<void(const RegistrySetting<DWORD>&, DWORD)> setDword;
    std::function<bool()> isWow64;
    std::function<std::string()> publicUsersDataFolder;
    std::function<bool(const std::string&)> removeFile;
  };
  static Services DefaultServices();

  struct Speed {
    const char* text;
    DWORD value;
  };
  // The connection choices, in list order.
  static const std::vector<Speed>& Speeds();
  // The entry for a stored bandwidth: the largest value not above it (the
  // first of equal ones), else the first entry.
  static int ChooseSpeedIndex(DWORD stored);

  explicit KelClientOptionsDlg(Services services = DefaultServices());

  // The window that shows the page; null while none does.
  void SetView(Kel::Ui::IPropertyPageView* view) { view_ = view; }

  // First activation of the page: texts, values and lists into the view.
  void OnInitDialog();
  bool IsCreated() const { return created_; }

  // Reads the six check-box settings; with `updateControls` into the view too.
  void LoadSettings(bool updateControls);
  // Stores the page's values; nothing when the page was never shown. A write
  // that fails throws the settings' Kel::Exception; values stored before it
  // stay stored.
  void Apply();

  // Appends the client's switches to `out` and returns it.
  std::string& BuildClientArguments(std::string& out);
  // What the Launch button does: a fresh page that is not shown appends the
  // switches of the stored settings to `out`; true when its 64-bit choice
  // is set (the system's bitness is the caller's to add).
  static bool AppendStoredClientSwitches(std::string& out);
  // Whether the client is started from "bin64": a 64-bit system and the
  // 64-bit choice set.
  bool Use64BitClient();

  DWORD GetSelectedLanguage() const;
  DWORD GetSelectedBandwidth() const;

  // Kel::Ui::IPropertyPageEvents
  void OnInitPage() override { OnInitDialog(); }
  void OnCommand(int id) override;
  void OnCheck(int id, bool checked) override { OnCheckChanged(id, checked); }
  void OnChoice(int id, int index) override;
  void OnSlider(int id, int position) override;

  // What the user did.
  void OnCheckChanged(int id, bool checked);
  void OnLanguageChanged(int index);
  void OnConnectionChanged(int index);
  void OnSliderMoved(int position);
  void OnReset();

  // The values as shown (tests and views read them).
  bool GetCheck(int id) const;
  int GetLanguageIndex() const { return languageIndex_; }
  int GetConnectionIndex() const { return connectionIndex_; }
  int GetThreadCount() const { return threadCount_; }
  const std::vector<DWORD>& GetLanguageIds() const { return languageIds_; }

 private:
  uint32_t* CheckValue(int id);
  void SetText(int id, uint32_t stringId, const char* resourceName);
  void PushChecks();

  Services services_;
  Kel::Ui::IPropertyPageView* view_ = nullptr;
  // Check-box values, as the page exchanges them with its controls.
  uint32_t disableStreamingAudio_ = 0;
  uint32_t disableSounds_ = 0;
  uint32_t windowMode_ = 0;
  uint32_t safeMode_ = 0;
  uint32_t use64BitClient_ = 0;
  uint32_t autoSendCrashes_ = 0;
  std::vector<DWORD> languageIds_;
  int languageIndex_ = -1;
  int connectionIndex_ = -1;
  int threadCount_ = 1;
  bool created_ = false;
};
