// FakePageViews.h: recording views for the Tools sheet's pages, answering
// message boxes from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/DynamicContentDlg.h"
#include "app/FolderOptionsDlg.h"
#include "app/KelClientOptionsDlg.h"
#include "app/ToolsDialog.h"

namespace Kel::Test {

struct Box {
  std::string text;
  uint32_t flags;
};

// What every page view shares: texts, enabled and shown states, boxes.
struct FakeControls {
  std::set<int> missing;  // controls the page lacks
  std::map<int, std::string> texts;
  std::map<int, bool> enabled;
  std::map<int, bool> shown;
  std::vector<Box> boxes;
  std::deque<int> answers;  // box answers, in order; IDOK (1) once they run out

  bool Text(int id, const std::string& text) {
    if (missing.count(id) != 0) return false;
    texts[id] = text;
    return true;
  }
  int Answer(const std::string& text, uint32_t flags) {
    boxes.push_back({text, flags});
    if (answers.empty()) return 1;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  bool IsEnabled(int id) const {
    const auto it = enabled.find(id);
    return it == enabled.end() || it->second;
  }
  bool IsShown(int id) const {
    const auto it = shown.find(id);
    return it == shown.end() || it->second;
  }
};

class FakeClientOptionsView : public IClientOptionsView, public FakeControls {
 public:
  bool SetItemText(int id, const std::string& text) override { return Text(id, text); }
  void SetCheck(int id, bool checked) override { checks[id] = checked; }
  void EnableItem(int id, bool on) override { enabled[id] = on; }
  void FillChoice(int id, const std::vector<std::string>& items, int selected) override {
    choices[id] = items;
    selection[id] = selected;
  }
  void SetSlider(int, int minimum, int maximum, int position) override {
    sliderMin = minimum;
    sliderMax = maximum;
    sliderPos = position;
  }
  void SetToolTip(int id, const std::string& text) override { tips[id] = text; }
  int MessageBox(const std::string& text, const std::string&, uint32_t flags) override {
    return Answer(text, flags);
  }

  std::map<int, bool> checks;
  std::map<int, std::vector<std::string>> choices;
  std::map<int, int> selection;
  std::map<int, std::string> tips;
  int sliderMin = 0, sliderMax = 0, sliderPos = 0;
};

class FakeFolderView : public IFolderOptionsView, public FakeControls {
 public:
  bool SetItemText(int id, const std::string& text) override { return Text(id, text); }
  void ShowItem(int id, bool on) override { shown[id] = on; }
  void EnableItem(int id, bool on) override { enabled[id] = on; }
  int MessageBox(const std::string& text, const std::string&, uint32_t flags) override {
    return Answer(text, flags);
  }
  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& initial) override {
    pickerCalls.push_back({title, initial});
    if (picks.empty()) return std::nullopt;
    const std::optional<std::string> p = picks.front();
    picks.pop_front();
    return p;
  }

  struct PickerCall {
    std::string title;
    std::string initial;
  };
  std::vector<PickerCall> pickerCalls;
  std::deque<std::optional<std::string>> picks;
};

class FakePlanetView : public IDynamicContentView, public FakeControls {
 public:
  bool SetItemText(int id, const std::string& text) override { return Text(id, text); }
  void EnableItem(int id, bool on) override { enabled[id] = on; }
  void SetRows(const std::vector<PlanetRow>& r) override {
    rows = r;
    ++fills;
  }
  void SetRowStatus(size_t row, const std::string& status, const std::string& toDownload) override {
    rows.at(row).status = status;
    rows.at(row).toDownload = toDownload;
  }
  void SelectRow(size_t row) override { selected = static_cast<int>(row); }
  int MessageBox(const std::string& text, const std::string&, uint32_t flags) override {
    return Answer(text, flags);
  }

  std::vector<PlanetRow> rows;
  int fills = 0;
  int selected = -1;
};

class FakeSheetView : public IToolsSheetView, public FakeControls {
 public:
  bool SetButtonText(int id, const std::string& text) override { return Text(id, text); }
  int MessageBox(const std::string& text, const std::string&, uint32_t flags) override {
    return Answer(text, flags);
  }
};

// The UI thread's queue, run when the test says so.
struct FakeUiQueue {
  std::vector<std::function<void()>> jobs;
  std::function<void(std::function<void()>)> Poster() {
    return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
  }
  void Drain() {
    while (!jobs.empty()) {
      auto batch = std::move(jobs);
      jobs.clear();
      for (auto& job : batch) job();
    }
  }
};

}  // namespace Kel::Test
