// WxPropertySheet.h: the wx windows behind IPropertySheetView and
// IPropertyPageView (platform/PropertySheetView.h): a wxPropertySheetDialog
// with OK and Cancel only, whose pages are panels built from page templates
// with the control ids of the pages' resource templates. A template places
// its controls in a sizer; each control keeps at least the template's size
// and grows to its text in the user's language (WxTextFit.h), and the sheet
// grows with its pages.
//
// Control events reach the page's model after the control's own event
// handling has finished (so a model may rebuild a list from its check event);
// texts, checks and rows set by the model are never reported back.
#pragma once

#include <wx/panel.h>
#include <wx/bookctrl.h>
#include <wx/propdlg.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/PropertySheetView.h"
#include "platform/wx/WxTextFit.h"

class wxListCtrl;

namespace Kel::Ui::Wx {

class WxPropertyPage final : public wxPanel, public IPropertyPageView {
 public:
  WxPropertyPage(wxWindow* parent, int templateId, IPropertyPageEvents& events);

  int TemplateId() const { return templateId_; }

  // Template building. The rectangles give each control's least size (a
  // width or height of -1: the toolkit's); a static text wraps at its width.
  wxWindow* AddGroup(int id, const std::string& label, const Rect& rect);
  wxWindow* AddText(int id, const std::string& text, const Rect& rect);
  wxWindow* AddCheck(int id, const std::string& label, const Rect& rect);
  wxWindow* AddButton(int id, const std::string& label, const Rect& rect);
  wxWindow* AddEdit(int id, const Rect& rect);
  wxWindow* AddChoice(int id, const Rect& rect);
  wxWindow* AddSlider(int id, const Rect& rect);
  wxWindow* AddList(int id, const Rect& rect, const std::vector<std::pair<std::string, int>>& columns);
  // A control made elsewhere; it must have `id` as its id.
  void AddControl(int id, wxWindow* control);
  wxWindow* FindControl(int id) const;
  // Makes `sizer` the page's layout and fits the texts (end of the template).
  void SetLayout(wxSizer* sizer);
  // Fits the controls to their texts again and grows the sheet when needed.
  void Relayout();

  // IPropertyPageView
  bool HasItem(int id) const override;
  bool SetItemText(int id, const std::string& text) override;
  std::string GetItemText(int id) const override;
  bool EnableItem(int id, bool enable) override;
  bool ShowItem(int id, bool show) override;
  bool SetCheck(int id, bool checked) override;
  bool FillChoice(int id, const std::vector<std::string>& texts, int selected) override;
  bool SetSlider(int id, int minimum, int maximum, int position) override;
  bool SetToolTip(int id, const std::string& text) override;
  bool SetListRows(int id, const std::vector<ListRow>& rows) override;
  bool SetListCell(int id, size_t row, size_t column, const std::string& text) override;
  bool SelectListRow(int id, size_t row) override;
  std::optional<std::string> PickFolder(const std::string& title, const std::string& initial) override;

 private:
  void Bind();
  void TakeRoomNeeded();
  wxListCtrl* FindList(int id) const;

  const int templateId_;
  IPropertyPageEvents& events_;
  std::map<int, wxWindow*> controls_;
  TextFit fit_;
  // Set while the model changes a list, whose events are then not the user's.
  bool updatingList_ = false;
};

class WxPropertySheet final : public wxPropertySheetDialog, public IPropertySheetView {
 public:
  WxPropertySheet(const std::string& caption, const std::vector<PropertyPageSpec>& pages, size_t start,
                  IPropertySheetEvents& events, wxWindow* parent);
  ~WxPropertySheet() override;

  // IPropertySheetView
  int DoModal() override;
  bool SetButtonText(int id, const std::string& text) override;
  IPropertyPageView* GetPage(size_t position) override;

  WxPropertyPage* GetWxPage(size_t position) const;
  // Makes room for what the pages' layouts ask for now.
  void FitPages();

 private:
  void OnButton(wxCommandEvent& event);
  void OnCloseWindow(wxCloseEvent& event);
  void OnPageChanged(wxBookCtrlEvent& event);
  void Finish(int result);

  IPropertySheetEvents& events_;
  std::vector<WxPropertyPage*> pages_;
  size_t start_;
  bool ending_ = false;
};

using PageBuilder = std::function<void(WxPropertyPage& page)>;
// Makes `builder` build the pages of `templateId`.
void RegisterWxPropertyPage(int templateId, PageBuilder builder);
// Installs the property-sheet factory and the Tools sheet's page templates.
void RegisterWxToolsSheet();
// The Tools sheet's page templates alone.
void RegisterToolsSheetPages();
// The property sheet showing now, or null (tests drive it through this).
WxPropertySheet* GetOpenPropertySheet();

}  // namespace Kel::Ui::Wx
