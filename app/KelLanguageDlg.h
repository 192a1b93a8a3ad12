// KelLanguageDlg.h: the first-run language choice. One entry per supported
// language, native names, the first selected; with only one, it is taken at
// once. OK stores the choice as the setting Language and ends with kIdOk; a
// store that fails is reported and the dialog stays open.
#pragma once

#include <memory>

#include "platform/DialogView.h"

namespace Kel {

class KelLanguageDlg final : public Ui::IDialogEvents {
 public:
  explicit KelLanguageDlg(Ui::WindowId parent = Ui::kNoWindow) : parent_(parent) {}

  int DoModal();

  void OnInitDialog() override;
  void OnCommand(int controlId) override;

 private:
  void Accept();

  Ui::WindowId parent_;
  std::unique_ptr<Ui::IDialogView> view_;
};

}  // namespace Kel
