// FakePageViews.h: a recording page view and sheet view for the Tools sheet's
// models (no toolkit). Message boxes go to the FakeUiHost of the test.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/PropertySheetView.h"

namespace Kel::Test {

// Records every call in public fields that tests read back; an id in `missing` makes every
// per-control call fail with false, the way a page that lacks that control would.
class FakePageView final : public Kel::Ui::IPropertyPageView {
 public:
  bool HasItem(int id) const override { return missing.count(id) == 0; }
  bool SetItemText(int id, const std::string& text) override {
    if (!HasItem(id)) return false;
    texts[id] = text;
    return true;
  }
  // A text never set reads as empty.
  std::string GetItemText(int id) const override {
    const auto it = texts.find(id);
    return it == texts.end() ? std::string() : it->second;
  }
  bool EnableItem(int id, bool on) override { return Set(enabled, id, on); }
  bool ShowItem(int id, bool on) override { return Set(shown, id, on); }
  bool SetCheck(int id, bool on) override { return Set(checks, id, on); }
  bool FillChoice(int id, const std::vector<std::string>& items, int selected) override {
    if (!HasItem(id)) return false;
    choices[id] = items;
    selection[id] = selected;
    return true;
  }
  bool SetSlider(int id, int minimum, int maximum, int position) override {
    if (!HasItem(id)) return false;
    sliderMin = minimum;
    sliderMax = maximum;
    sliderPos = position;
    return true;
  }
  bool SetToolTip(int id, const std::string& text) override {
    if (!HasItem(id)) return false;
    tips[id] = text;
    return true;
  }
  // Replaces every row and counts each fill, which lets tests tell a refill from an update in
  // place.
  bool SetListRows(int id, const std::vector<Kel::Ui::ListRow>& r) override {
    if (!HasItem(id)) return false;
    rows = r;
    ++fills;
    return true;
  }
  // Grows a row's columns to reach `column`; a row past the end fails.
  bool SetListCell(int id, size_t row, size_t column, const std::string& text) override {
    if (!HasItem(id) || row >= rows.size()) return false;
    if (rows[row].columns.size() <= column) rows[row].columns.resize(column + 1);
    rows[row].columns[column] = text;
    return true;
  }
  bool SelectListRow(int id, size_t row) override {
    if (!HasItem(id)) return false;
    selectedRow = static_cast<int>(row);
    return true;
  }
  // Records the title and initial folder of each call, then hands out the next queued answer.
  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& initial) override {
    pickerCalls.push_back({title, initial});
    if (picks.empty()) return std::nullopt;
    const std::optional<std::string> p = picks.front();
    picks.pop_front();
    return p;
  }

  // Enabled and shown read as true for an id never set; IsChecked instead reads as false until it
  // is set.
  bool IsEnabled(int id) const { return Get(enabled, id); }
  bool IsShown(int id) const { return Get(shown, id); }
  bool IsChecked(int id) const { return checks.count(id) != 0 && checks.at(id); }

  std::set<int> missing;  // controls the page lacks
  std::map<int, std::string> texts;
  std::map<int, bool> enabled, shown, checks;
  std::map<int, std::vector<std::string>> choices;
  std::map<int, int> selection;
  std::map<int, std::string> tips;
  int sliderMin = 0, sliderMax = 0, sliderPos = 0;
  std::vector<Kel::Ui::ListRow> rows;
  int fills = 0;
  // -1 until some row is selected.
  int selectedRow = -1;
  struct PickerCall {
    std::string title;
    std::string initial;
  };
  std::vector<PickerCall> pickerCalls;
  std::deque<std::optional<std::string>> picks;  // the picker's answers; none left: cancelled

 private:
  bool Set(std::map<int, bool>& m, int id, bool on) {
    if (!HasItem(id)) return false;
    m[id] = on;
    return true;
  }
  static bool Get(const std::map<int, bool>& m, int id) {
    const auto it = m.find(id);
    return it == m.end() || it->second;
  }
};

// A sheet of fake pages; DoModal is not used by the model tests.
class FakeSheetView final : public Kel::Ui::IPropertySheetView {
 public:
  // Makes `pages` fake pages; GetPage gives null past the last one, and its pointers are good only
  // while `pages` is not resized.
  explicit FakeSheetView(size_t pages) : pages(pages) {}
  int DoModal() override { return -1; }
  // Button ids in missingButtons fail, like a sheet without that button.
  bool SetButtonText(int id, const std::string& text) override {
    if (missingButtons.count(id) != 0) return false;
    buttons[id] = text;
    return true;
  }
  Kel::Ui::IPropertyPageView* GetPage(size_t position) override {
    return position < pages.size() ? &pages[position] : nullptr;
  }

  std::vector<FakePageView> pages;
  std::set<int> missingButtons;
  std::map<int, std::string> buttons;
};

}  // namespace Kel::Test
