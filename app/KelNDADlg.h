// KelNDADlg.h: the terms of use, shown in a web browser before anything else
// starts. Ends with 1002 (accepted), 1003 (declined) or kIdCancel (closed).
// The buttons never wait for the page.
#pragma once

#include <memory>
#include <string>

#include "platform/DialogView.h"

namespace Kel {

class KelNDADlg final : public Ui::IDialogEvents {
 public:
  static constexpr int kAccepted = 1002;
  static constexpr int kDeclined = 1003;

  explicit KelNDADlg(Ui::WindowId parent = Ui::kNoWindow) : parent_(parent) {}

  int DoModal();
  // "http://" + web host + "/(" + code + ")/trailgate/terms-of-use/index.xml".
  static std::string MakeTermsUrl(const std::string& languageCode2);

  void OnInitDialog() override;
  void OnCommand(int controlId) override;

 private:
  Ui::WindowId parent_;
  std::unique_ptr<Ui::IDialogView> view_;
};

}  // namespace Kel
