/*
 * Builds the Tools property sheet from pages registered by template id. Each page keeps its
 * controls in a map by id, so the view methods (text, checks, choices, sliders, lists) find them
 * by the same ids as the templates. User actions are deferred with CallAfter and passed to the
 * page's IPropertyPageEvents, while list changes made by the code itself are kept out of those
 * events. The sheet runs OnInitDialog and the start page's activation before showing modally, and
 * it records itself as the open sheet during ShowModal. OK, Cancel and closing all end the sheet
 * once, through events_.
 */
#include "platform/wx/WxPropertySheet.h"

#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/wx/WxDialogView.h"
#include "platform/wx/WxImages.h"

namespace Kel::Ui::Wx {
namespace {

// Helpers converting between UTF-8 std::string and wxString, and from a Rect to a position and a
// size.
wxString ToWx(const std::string& text) { return wxString::FromUTF8(text); }
std::string FromWx(const wxString& text) { return std::string(text.utf8_str()); }
wxPoint Pos(const Rect& r) { return wxPoint(r.x, r.y); }
wxSize Sz(const Rect& r) { return wxSize(r.width, r.height); }

// A function-local static, so it exists before any registration that calls it. Registering an id
// again replaces its builder.
std::map<int, PageBuilder>& Builders() {
  static std::map<int, PageBuilder> builders;
  return builders;
}

// The sheet inside DoModal's ShowModal. It is saved and restored there, so a nested sheet hands
// the pointer back to the outer one.
WxPropertySheet* g_openSheet = nullptr;

}  // namespace

WxPropertySheet* GetOpenPropertySheet() { return g_openSheet; }

void RegisterWxPropertyPage(int templateId, PageBuilder builder) {
  Builders()[templateId] = std::move(builder);
}

// --- Pages ----------------------------------------------------------------

WxPropertyPage::WxPropertyPage(wxWindow* parent, int templateId, IPropertyPageEvents& events)
    : wxPanel(parent, wxID_ANY), templateId_(templateId), events_(events) {
  // The class's own Bind hides wxPanel's Bind overloads, so those calls must name wxPanel
  // explicitly.
  Bind();
  // The notebook's frame is known only once it is drawn: a page that then
  // gets less room than its layout needs grows the sheet by the difference.
  wxPanel::Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    e.Skip();
    // Skip lets the panel's normal size handling and layout run first; the check waits until that
    // is done.
    CallAfter([this] { TakeRoomNeeded(); });
  });
}

// Only ever grows the sheet. For example, a need of 400 x 300 against a client area of 390 x 310
// gives a lack of 10 x 0, so the sheet becomes 10 pixels wider. Its minimum size rises by the same
// amount, so the user cannot shrink it back.
void WxPropertyPage::TakeRoomNeeded() {
  auto* sheet = dynamic_cast<WxPropertySheet*>(wxGetTopLevelParent(this));
  if (GetSizer() == nullptr || sheet == nullptr) return;
  const wxSize need = GetSizer()->GetMinSize();
  const wxSize has = GetClientSize();
  const wxSize lack(std::max(0, need.x - has.x), std::max(0, need.y - has.y));
  if (lack.x == 0 && lack.y == 0) return;
  sheet->SetMinSize(sheet->GetSize() + lack);
  sheet->SetSize(sheet->GetSize() + lack);
  sheet->Layout();
}

void WxPropertyPage::Bind() {
  // Every handler lets the control finish its own handling first.
  wxPanel::Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    const int id = e.GetId();
    CallAfter([this, id] { events_.OnCommand(id); });
  });
  wxPanel::Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& e) {
    const int id = e.GetId();
    const bool checked = e.IsChecked();
    CallAfter([this, id, checked] { events_.OnCheck(id, checked); });
  });
  wxPanel::Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
    const int id = e.GetId();
    const int index = e.GetSelection();
    CallAfter([this, id, index] { events_.OnChoice(id, index); });
  });
  wxPanel::Bind(wxEVT_SLIDER, [this](wxCommandEvent& e) {
    const int id = e.GetId();
    const int position = e.GetInt();
    CallAfter([this, id, position] { events_.OnSlider(id, position); });
  });
  wxPanel::Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
    const int id = e.GetId();
    const std::string text = FromWx(e.GetString());
    CallAfter([this, id, text] { events_.OnTextChanged(id, text); });
  });
  const auto onCheck = [this](wxListEvent& e, bool checked) {
    // updatingList_ is set while SetListRows and SelectListRow change the list, so only changes
    // the user makes reach events_.
    if (updatingList_) return;
    const int id = e.GetId();
    const size_t row = static_cast<size_t>(e.GetIndex());
    CallAfter([this, id, row, checked] { events_.OnListCheck(id, row, checked); });
  };
  wxPanel::Bind(wxEVT_LIST_ITEM_CHECKED, [onCheck](wxListEvent& e) { onCheck(e, true); });
  wxPanel::Bind(wxEVT_LIST_ITEM_UNCHECKED, [onCheck](wxListEvent& e) { onCheck(e, false); });
  wxPanel::Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& e) {
    if (updatingList_) return;
    const int id = e.GetId();
    const size_t row = static_cast<size_t>(e.GetIndex());
    CallAfter([this, id, row] { events_.OnListSelect(id, row); });
  });
}

// A second control with the same id replaces the first in the lookup.
void WxPropertyPage::AddControl(int id, wxWindow* control) { controls_[id] = control; }

wxWindow* WxPropertyPage::FindControl(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

// The page takes ownership of the sizer.
void WxPropertyPage::SetLayout(wxSizer* sizer) {
  SetSizer(sizer);
  Relayout();
}

// A page without a sizer, one built only from absolute rectangles, is never relaid out. The best
// size is invalidated so the sheet's FitPages measures the page as it now is.
void WxPropertyPage::Relayout() {
  if (GetSizer() == nullptr) return;
  fit_.Apply();
  InvalidateBestSize();
  Layout();
  if (auto* sheet = dynamic_cast<WxPropertySheet*>(wxGetTopLevelParent(this))) sheet->FitPages();
}

// A group box is tracked with a zero size.
wxWindow* WxPropertyPage::AddGroup(int id, const std::string& label, const Rect& rect) {
  auto* box = new wxStaticBox(this, id, ToWx(label), Pos(rect), Sz(rect));
  AddControl(id, box);
  fit_.Track(box, wxSize(0, 0));
  return box;
}

// wxST_NO_AUTORESIZE stops the label from resizing itself when its text changes; the sizer and the
// tracked size decide instead.
wxWindow* WxPropertyPage::AddText(int id, const std::string& text, const Rect& rect) {
  auto* label = new wxStaticText(this, id, ToWx(text), Pos(rect), Sz(rect), wxST_NO_AUTORESIZE);
  AddControl(id, label);
  fit_.Track(label, Sz(rect), rect.width);
  return label;
}

wxWindow* WxPropertyPage::AddCheck(int id, const std::string& label, const Rect& rect) {
  auto* check = new wxCheckBox(this, id, ToWx(label), Pos(rect), Sz(rect));
  AddControl(id, check);
  fit_.Track(check, Sz(rect));
  return check;
}

wxWindow* WxPropertyPage::AddButton(int id, const std::string& label, const Rect& rect) {
  auto* button = new wxButton(this, id, ToWx(label), Pos(rect), Sz(rect));
  AddControl(id, button);
  fit_.Track(button, Sz(rect));
  return button;
}

// Edits, choices, sliders and lists are not tracked, so changing their content never triggers a
// relayout.
wxWindow* WxPropertyPage::AddEdit(int id, const Rect& rect) {
  auto* edit = new wxTextCtrl(this, id, wxString(), Pos(rect), Sz(rect));
  AddControl(id, edit);
  return edit;
}

wxWindow* WxPropertyPage::AddChoice(int id, const Rect& rect) {
  auto* choice = new wxChoice(this, id, Pos(rect), Sz(rect));
  AddControl(id, choice);
  return choice;
}

wxWindow* WxPropertyPage::AddSlider(int id, const Rect& rect) {
  // The slider starts with a range of 1 to 12 at position 1 until SetSlider changes it.
  auto* slider = new wxSlider(this, id, 1, 1, 12, Pos(rect), Sz(rect), wxSL_HORIZONTAL | wxSL_AUTOTICKS);
  AddControl(id, slider);
  return slider;
}

// Each column is given as a (title, width) pair. Rows get check boxes, and only one row can be
// selected at a time.
wxWindow* WxPropertyPage::AddList(int id, const Rect& rect,
                                  const std::vector<std::pair<std::string, int>>& columns) {
  auto* list = new wxListCtrl(this, id, Pos(rect), Sz(rect), wxLC_REPORT | wxLC_SINGLE_SEL);
  list->EnableCheckBoxes(true);
  for (size_t i = 0; i < columns.size(); ++i) {
    list->InsertColumn(static_cast<long>(i), ToWx(columns[i].first), wxLIST_FORMAT_LEFT, columns[i].second);
  }
  AddControl(id, list);
  return list;
}

wxListCtrl* WxPropertyPage::FindList(int id) const { return dynamic_cast<wxListCtrl*>(FindControl(id)); }

bool WxPropertyPage::HasItem(int id) const { return FindControl(id) != nullptr; }

// Edits use ChangeValue, which raises no text event, so setting a value does not echo back through
// OnTextChanged. A tracked label relays the page out only when its text really changes, since a
// new text may need more room. Returns false only for an unknown id.
bool WxPropertyPage::SetItemText(int id, const std::string& text) {
  wxWindow* control = FindControl(id);
  if (control == nullptr) return false;
  const wxString value = ToWx(text);
  if (auto* edit = dynamic_cast<wxTextCtrl*>(control)) {
    if (edit->GetValue() != value) edit->ChangeValue(value);
  } else if (fit_.IsTracked(control)) {
    if (fit_.GetText(control) != value) {
      fit_.SetText(control, value);
      Relayout();
    }
  } else if (control->GetLabel() != value) {
    control->SetLabel(value);
  }
  return true;
}

// Reads from the same source SetItemText writes to. An unknown id gives an empty string.
std::string WxPropertyPage::GetItemText(int id) const {
  wxWindow* control = FindControl(id);
  if (control == nullptr) return {};
  if (auto* edit = dynamic_cast<wxTextCtrl*>(control)) return FromWx(edit->GetValue());
  if (fit_.IsTracked(control)) return FromWx(fit_.GetText(control));
  return FromWx(control->GetLabel());
}

bool WxPropertyPage::EnableItem(int id, bool enable) {
  wxWindow* control = FindControl(id);
  if (control == nullptr) return false;
  control->Enable(enable);
  return true;
}

bool WxPropertyPage::ShowItem(int id, bool show) {
  wxWindow* control = FindControl(id);
  if (control == nullptr) return false;
  // Show is called only when the state actually changes.
  if (control->IsShown() != show) control->Show(show);
  return true;
}

bool WxPropertyPage::SetCheck(int id, bool checked) {
  auto* check = dynamic_cast<wxCheckBox*>(FindControl(id));
  if (check == nullptr) return false;
  check->SetValue(checked);  // fires no event
  return true;
}

bool WxPropertyPage::FillChoice(int id, const std::vector<std::string>& texts, int selected) {
  auto* choice = dynamic_cast<wxChoice*>(FindControl(id));
  if (choice == nullptr) return false;
  choice->Clear();
  for (const std::string& text : texts) choice->Append(ToWx(text));
  // An out-of-range index leaves nothing selected; for example, 3 with three texts gives
  // wxNOT_FOUND.
  choice->SetSelection(selected >= 0 && static_cast<size_t>(selected) < texts.size() ? selected : wxNOT_FOUND);
  return true;
}

bool WxPropertyPage::SetSlider(int id, int minimum, int maximum, int position) {
  auto* slider = dynamic_cast<wxSlider*>(FindControl(id));
  if (slider == nullptr) return false;
  slider->SetRange(minimum, maximum);
  slider->SetValue(position);
  return true;
}

bool WxPropertyPage::SetToolTip(int id, const std::string& text) {
  wxWindow* control = FindControl(id);
  if (control == nullptr) return false;
  control->SetToolTip(ToWx(text));
  return true;
}

// Freeze avoids a redraw for each row. Cells beyond the list's column count are dropped, so a row
// of four texts in a three-column list shows three. A row with no texts gets an empty first cell.
// Each row's check state comes from rows[i].checked, and no OnListCheck is sent while
// updatingList_ is set.
bool WxPropertyPage::SetListRows(int id, const std::vector<ListRow>& rows) {
  wxListCtrl* list = FindList(id);
  if (list == nullptr) return false;
  updatingList_ = true;
  list->Freeze();
  list->DeleteAllItems();
  for (size_t i = 0; i < rows.size(); ++i) {
    const long item = list->InsertItem(static_cast<long>(i), rows[i].columns.empty() ? wxString()
                                                                                    : ToWx(rows[i].columns[0]));
    for (size_t c = 1; c < rows[i].columns.size() && c < static_cast<size_t>(list->GetColumnCount()); ++c) {
      list->SetItem(item, static_cast<int>(c), ToWx(rows[i].columns[c]));
    }
    list->CheckItem(item, rows[i].checked);
  }
  list->Thaw();
  updatingList_ = false;
  return true;
}

// Returns false when the list, row or column does not exist; it never adds rows or columns.
bool WxPropertyPage::SetListCell(int id, size_t row, size_t column, const std::string& text) {
  wxListCtrl* list = FindList(id);
  if (list == nullptr || row >= static_cast<size_t>(list->GetItemCount()) ||
      column >= static_cast<size_t>(list->GetColumnCount())) {
    return false;
  }
  list->SetItem(static_cast<long>(row), static_cast<int>(column), ToWx(text));
  return true;
}

bool WxPropertyPage::SelectListRow(int id, size_t row) {
  wxListCtrl* list = FindList(id);
  if (list == nullptr || row >= static_cast<size_t>(list->GetItemCount())) return false;
  updatingList_ = true;
  // The row becomes selected and focused and is scrolled into view, without an OnListSelect.
  list->SetItemState(static_cast<long>(row), wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                     wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  list->EnsureVisible(static_cast<long>(row));
  updatingList_ = false;
  return true;
}

std::optional<std::string> WxPropertyPage::PickFolder(const std::string& title, const std::string& initial) {
  wxDirDialog dialog(this, ToWx(title), ToWx(initial), wxDD_DEFAULT_STYLE);
  // Cancelling the folder dialog gives nullopt.
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return FromWx(dialog.GetPath());
}

// --- Sheet ----------------------------------------------------------------

WxPropertySheet::WxPropertySheet(const std::string& caption, const std::vector<PropertyPageSpec>& pages,
                                 size_t start, IPropertySheetEvents& events, wxWindow* parent)
    : events_(events), start_(start) {
  Create(parent, wxID_ANY, ToWx(caption));
  CreateButtons(wxOK | wxCANCEL);
  wxBookCtrlBase* book = GetBookCtrl();
  // One 16 x 16 image per page, in page order, so page i uses image i. The book takes ownership of
  // the list.
  auto* images = new wxImageList(16, 16);
  for (const PropertyPageSpec& spec : pages) images->Add(GetPageIcon(spec.iconId));
  book->AssignImageList(images);
  for (size_t i = 0; i < pages.size(); ++i) {
    // pages[i].events must point to a live object. A template id with no registered builder leaves
    // the page empty.
    auto* page = new WxPropertyPage(book, pages[i].templateId, *pages[i].events);
    const auto builder = Builders().find(pages[i].templateId);
    if (builder != Builders().end()) builder->second(*page);
    pages_.push_back(page);
    book->AddPage(page, ToWx(pages[i].caption), false, static_cast<int>(i));
  }
  // The dialog is laid out before FitPages measures the book.
  LayoutDialog();
  FitPages();
  // Both OK and Cancel end through OnButton, which asks events_ for the result.
  Bind(wxEVT_BUTTON, &WxPropertySheet::OnButton, this, wxID_OK);
  Bind(wxEVT_BUTTON, &WxPropertySheet::OnButton, this, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, &WxPropertySheet::OnCloseWindow, this);
  // Escape presses Cancel, and so goes through the pages' cancel handling.
  SetEscapeId(wxID_CANCEL);
  SetAffirmativeId(wxID_NONE);
}

// The minimum is reset first so the best size is measured afresh. For example, a best size of 500
// x 400 becomes a minimum of 504 x 404.
void WxPropertySheet::FitPages() {
  // wx estimates the notebook's frame around a page; GTK's theme draws a
  // wider one, which would squeeze the page's controls by a few pixels.
  constexpr int kFrameAllowance = 4;
  wxBookCtrlBase* book = GetBookCtrl();
  book->SetMinSize(wxDefaultSize);
  book->InvalidateBestSize();
  book->SetMinSize(book->GetBestSize() + wxSize(kFrameAllowance, kFrameAllowance));
  GrowToFit(this);
}

WxPropertySheet::~WxPropertySheet() {
  // Clears the pointer only if this sheet is still the one recorded.
  if (g_openSheet == this) g_openSheet = nullptr;
}

WxPropertyPage* WxPropertySheet::GetWxPage(size_t position) const {
  // Any position past the last page gives null.
  return position < pages_.size() ? pages_[position] : nullptr;
}

IPropertyPageView* WxPropertySheet::GetPage(size_t position) { return GetWxPage(position); }

bool WxPropertySheet::SetButtonText(int id, const std::string& text) {
  // Invalidating the best size lets a longer translated label grow the dialog.
  wxWindow* button = FindWindow(id == kIdOk ? wxID_OK : id == kIdCancel ? wxID_CANCEL : wxID_NONE);
  if (button == nullptr) return false;
  button->SetLabel(ToWx(text));
  button->InvalidateBestSize();
  GrowToFit(this);
  return true;
}

// OnInitDialog runs first, so it can fill the pages before anything is shown. The start page is
// selected before the page-changed handler is bound, and it is activated exactly once, explicitly.
// A start past the last page leaves the book's own choice and sends no activation. ModalTopScope
// lives only as long as the ShowModal call.
int WxPropertySheet::DoModal() {
  events_.OnInitDialog();
  wxBookCtrlBase* book = GetBookCtrl();
  if (start_ < pages_.size()) book->SetSelection(start_);
  book->Bind(wxEVT_BOOKCTRL_PAGE_CHANGED, &WxPropertySheet::OnPageChanged, this);
  if (start_ < pages_.size()) events_.OnPageActivated(start_);
  WxPropertySheet* previous = g_openSheet;
  g_openSheet = this;
  int result = 0;
  {
    ModalTopScope top(this);
    result = ShowModal();
  }
  g_openSheet = previous;
  return result;
}

void WxPropertySheet::Finish(int result) {
  // ending_ is never reset, so the sheet ends once. Any OK, Cancel or close arriving after that
  // calls no handler.
  if (ending_) return;
  ending_ = true;
  EndModal(result);
}

void WxPropertySheet::OnButton(wxCommandEvent& event) {
  if (ending_) return;
  // The handler's return value becomes DoModal's result; only OK and Cancel are bound here.
  const int result = event.GetId() == wxID_OK ? events_.OnOK() : events_.OnCancel();
  Finish(result);
}

void WxPropertySheet::OnCloseWindow(wxCloseEvent&) {
  if (ending_) return;
  // Closing the window counts as Cancel.
  Finish(events_.OnCancel());
}

void WxPropertySheet::OnPageChanged(wxBookCtrlEvent& event) {
  // Skip lets the book finish switching pages. A negative selection sends no activation.
  event.Skip();
  const int selection = event.GetSelection();
  if (selection >= 0) events_.OnPageActivated(static_cast<size_t>(selection));
}

// Pages are registered before the factory. The factory parents each sheet on GetModalTop and
// ignores the WindowId argument.
void RegisterWxToolsSheet() {
  RegisterToolsSheetPages();
  SetPropertySheetFactory([](const std::string& caption, const std::vector<PropertyPageSpec>& pages,
                             size_t start, IPropertySheetEvents& events, WindowId) {
    wxWindow* parent = GetModalTop();
    return std::unique_ptr<IPropertySheetView>(new WxPropertySheet(caption, pages, start, events, parent));
  });
}

}  // namespace Kel::Ui::Wx
