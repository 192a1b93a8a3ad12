// DynamicContentDlg.h: the planet-data page of the Tools sheet: which planet
// packages the background download fetches, in which order, and how much of
// each is already here.
//
// Package status answers come from the file collector's thread. They never
// touch the page there: under the page lock an answer is only checked against
// the page that is current and handed to the UI thread, where it is checked
// again (page, list fill, package id) before a row changes. So an answer for a
// closed page or an older fill of the list is dropped, and nothing the UI
// thread waits for is held while it answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/PropertySheetView.h"
#include "platform/ToolsSheetTemplates.h"
#include "platform/UiHost.h"

namespace Kel {


class DynamicContentDlg : public Ui::IPropertyPageEvents, public Ui::IMessageTarget {
 public:
  using StatusCallback = std::function<void(bool valid, uint64_t total, uint64_t missing)>;
  struct Services {
    std::function<std::vector<uint16_t>()> selectPlanets;
    // Visible package ids of the planet list, in list order.
    std::function<std::vector<uint16_t>()> packageIds;
    std::function<std::vector<uint16_t>()> requiredPackages;
    std::function<std::string(uint16_t)> displayName;
    // Answers later, on any thread.
    std::function<void(uint16_t, StatusCallback)> queryPackageStatus;
    // Throw Kel::Exception when they cannot; empty: cannot.
    std::function<void(const std::vector<uint16_t>&)> savePlanetSelection;
    std::function<void()> postDownloadWorker;
    std::function<uint32_t()> currentWorkerType;
  };
  static Services DefaultServices();

  struct Entry {
    std::string displayName;
    uint16_t id = 0;
    int32_t priority = 0;  // 0: not fetched; larger: fetched earlier
    bool statusRequested = false;
    std::string status;
    std::string toDownload;
    uint32_t key = 0;  // tells rows apart across sorting
  };

  explicit DynamicContentDlg(Services services);
  ~DynamicContentDlg();
  DynamicContentDlg(const DynamicContentDlg&) = delete;
  DynamicContentDlg& operator=(const DynamicContentDlg&) = delete;

  void SetView(Ui::IPropertyPageView* view) { view_ = view; }

  // First activation: becomes the current page.
  void OnInitDialog();
  // Every activation.
  void OnSetActive() override;

  // Ui::IPropertyPageEvents
  void OnInitPage() override { OnInitDialog(); }
  void OnCommand(int id) override;
  void OnListCheck(int id, size_t row, bool checked) override;
  void OnListSelect(int id, size_t row) override;
  // Ui::IMessageTarget: status answers handed to the UI thread.
  intptr_t OnMessage(const Ui::Message& message) override;
  void FillList();
  void RequestNextStatus();

  void OnCheckChanged(size_t row, bool checked);
  void OnRowSelected(size_t row);
  void OnPrioritize();
  void OnDeprioritize();

  // Stops being the current page; with `apply` (and no content move
  // running) saves the selection and starts the planet-data download. Always
  // true: the sheet closes.
  bool Close(bool apply);

  const std::vector<Entry>& GetEntries() const { return entries_; }
  bool CanPrioritize(size_t row) const;
  bool CanDeprioritize(size_t row) const;
  // Whether this page is the one status answers reach.
  bool IsCurrentPage() const;

  // "75%" (whole percent already here) or "Invalid package".
  static std::string StatusText(bool valid, uint64_t total, uint64_t missing);
  // The list order: priority descending, then names byte by byte ascending.
  static bool ComesBefore(const Entry& a, const Entry& b);

 private:
  static void DeliverStatus(uint64_t serial, uint64_t generation, uint32_t key, bool valid,
                            uint64_t total, uint64_t missing);
  void OnStatus(uint64_t generation, uint32_t key, bool valid, uint64_t total, uint64_t missing);
  void SortAndShow();
  void StopBeingCurrent();
  void UpdateButtons();
  void ShowMarked();
  int RowOfKey(uint32_t key) const;

  Services services_;
  Ui::IPropertyPageView* view_ = nullptr;
  Ui::IUiHost* host_ = nullptr;  // the host windowId_ is registered with
  Ui::WindowId windowId_ = Ui::kNoWindow;
  std::vector<Entry> entries_;
  uint64_t serial_ = 0;      // this page's turn as the current page
  uint64_t generation_ = 0;  // counts fills of the list
  bool filled_ = false;      // the list shows the saved choice (Close may save it)
  uint32_t markedKey_ = 0;
  bool hasMarked_ = false;
};

}  // namespace Kel
