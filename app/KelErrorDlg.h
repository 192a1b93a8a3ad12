// KelErrorDlg.h: the error dialog: a string-table entry of four fields
// "title|message|description|suggestions", one of which may hold "%s" for an
// extra text. "Try again" ends it with kIdOk, Cancel with kIdCancel.
//
// The entry is split at "|" before the extra text goes in, so an extra text
// that holds "|" (a file name) cannot shift the fields, and no other "%"
// sequence of a table text is read as a format.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/DialogView.h"

namespace Kel {

struct ErrorFields {
  std::string title;
  std::string message;
  std::string description;
  std::string suggestions;
  bool operator==(const ErrorFields&) const = default;
};

// Splits `entry` at "|" (a missing "|" leaves that field and all later ones
// empty), then puts `extra` in place of "%s" in each field and makes "%%" "%".
ErrorFields SplitErrorText(const std::string& entry, const std::string& extra);

class KelErrorDlg final : public Ui::IDialogEvents {
 public:
  KelErrorDlg(uint32_t stringId, const std::string& extra, bool disableRetry, Ui::WindowId parent = Ui::kNoWindow);

  int DoModal();
  const ErrorFields& GetFields() const { return fields_; }

  void OnInitDialog() override;
  void OnCommand(int controlId) override;

 private:
  void SetItem(int id, const std::string& text, const char* name);

  ErrorFields fields_;
  bool disableRetry_;
  Ui::WindowId parent_;
  std::unique_ptr<Ui::IDialogView> view_;
};

}  // namespace Kel
