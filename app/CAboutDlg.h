// CAboutDlg.h: the about box: the launcher's version, the system's word size
// and the copyright line with the current year (UTC). OK ends it with kIdOk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/DialogView.h"

namespace Kel {

class CAboutDlg final : public Ui::IDialogEvents {
 public:
  explicit CAboutDlg(Ui::WindowId parent = Ui::kNoWindow) : parent_(parent) {}

  int DoModal();
  static std::string MakeText(const std::string& version, bool is64Bit, uint16_t year);
  static uint16_t CurrentYear();

  void OnInitDialog() override;
  void OnCommand(int controlId) override;

 private:
  Ui::WindowId parent_;
  std::unique_ptr<Ui::IDialogView> view_;
};

}  // namespace Kel
