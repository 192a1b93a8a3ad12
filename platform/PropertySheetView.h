// PropertySheetView.h: the view interface of property sheets (a dialog of
// tabbed pages with OK and Cancel), in the pattern of DialogView.h.
//
// - The sheet's model implements IPropertySheetEvents, each page's model
//   IPropertyPageEvents, and asks for its window with CreatePropertySheetView.
// - The view builds every page of its template id with the control ids of that
//   template. A page's first activation calls OnInitPage, every activation
//   OnSetActive; OK and Cancel call the sheet's OnOK/OnCancel, whose result
//   ends the sheet.
// - Models drive the controls only by id through IPropertyPageView; a call on
//   a control the page lacks returns false, so the model can report it.
// - Message boxes go through the UI host (UiHost.h).
//
// Threads: everything here on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UiTypes.h"

namespace Kel::Ui {

// One row of a list control with check boxes.
struct ListRow {
  std::vector<std::string> columns;
  bool checked = false;
};

class IPropertyPageView {
 public:
  virtual ~IPropertyPageView() = default;
  virtual bool HasItem(int id) const = 0;
  // Setting a text never reports it back as the user's edit.
  virtual bool SetItemText(int id, const std::string& text) = 0;
  virtual std::string GetItemText(int id) const = 0;
  virtual bool EnableItem(int id, bool enable) = 0;
  virtual bool ShowItem(int id, bool show) = 0;
  // Check boxes.
  virtual bool SetCheck(int id, bool checked) = 0;
  // Choice lists: replaces the entries and selects one (-1: none).
  virtual bool FillChoice(int id, const std::vector<std::string>& texts, int selected) = 0;
  // Sliders.
  virtual bool SetSlider(int id, int minimum, int maximum, int position) = 0;
  virtual bool SetToolTip(int id, const std::string& text) = 0;
  // Lists of rows with check boxes. Replacing the rows reports no check
  // changes back.
  virtual bool SetListRows(int id, const std::vector<ListRow>& rows) = 0;
  virtual bool SetListCell(int id, size_t row, size_t column, const std::string& text) = 0;
  // Selects the row and scrolls it into view.
  virtual bool SelectListRow(int id, size_t row) = 0;
  // The toolkit's folder picker over this page: the folder chosen, or nothing.
  virtual std::optional<std::string> PickFolder(const std::string& title,
                                                const std::string& initial) = 0;
};

class IPropertyPageEvents {
 public:
  virtual ~IPropertyPageEvents() = default;
  virtual void OnInitPage() {}
  virtual void OnSetActive() {}
  // What the user did to control `id`.
  virtual void OnCommand(int /*id*/) {}
  virtual void OnCheck(int /*id*/, bool /*checked*/) {}
  virtual void OnChoice(int /*id*/, int /*index*/) {}
  virtual void OnSlider(int /*id*/, int /*position*/) {}
  virtual void OnTextChanged(int /*id*/, const std::string& /*text*/) {}
  virtual void OnListCheck(int /*id*/, size_t /*row*/, bool /*checked*/) {}
  virtual void OnListSelect(int /*id*/, size_t /*row*/) {}
};

struct PropertyPageSpec {
  int templateId = 0;
  std::string caption;  // tab text
  int iconId = 0;
  IPropertyPageEvents* events = nullptr;
};

class IPropertySheetEvents {
 public:
  virtual ~IPropertySheetEvents() = default;
  virtual void OnInitDialog() {}
  // The page at `position` became the one showing (also the first one).
  virtual void OnPageActivated(size_t /*position*/) {}
  // The sheet ends with the result.
  virtual int OnOK() = 0;
  virtual int OnCancel() = 0;
};

class IPropertySheetView {
 public:
  virtual ~IPropertySheetView() = default;
  // Shows the sheet and runs its modal loop; the result of OnOK or OnCancel.
  virtual int DoModal() = 0;
  // The OK (kIdOk) and Cancel (kIdCancel) buttons.
  virtual bool SetButtonText(int id, const std::string& text) = 0;
  virtual IPropertyPageView* GetPage(size_t position) = 0;
  virtual WindowId GetWindowId() const { return kNoWindow; }
};

using PropertySheetFactory = std::function<std::unique_ptr<IPropertySheetView>(
    const std::string& caption, const std::vector<PropertyPageSpec>& pages, size_t start,
    IPropertySheetEvents& events, WindowId parent)>;

// Installs the factory of property sheets (empty: none) and returns the old one.
PropertySheetFactory SetPropertySheetFactory(PropertySheetFactory factory);
// Null when no factory is installed.
std::unique_ptr<IPropertySheetView> CreatePropertySheetView(const std::string& caption,
                                                            const std::vector<PropertyPageSpec>& pages,
                                                            size_t start, IPropertySheetEvents& events,
                                                            WindowId parent = kNoWindow);

}  // namespace Kel::Ui
