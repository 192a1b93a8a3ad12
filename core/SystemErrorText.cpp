// SystemErrorText.cpp: "<system text> (error code N)".
#include "core/SystemErrorText.h"

#include "core/TextUtils.h"
#include "platform/LastError.h"

std::string GetSystemErrorText(uint32_t code, uint32_t /*languageId*/) {
  std::string result;
  const std::string text = Trim(Kel::Sys::GetSystemMessage(code));
  // Without a system text the result is only "(error code N)", with no leading space.
  if (!text.empty()) result = text + " ";
  result += "(error code " + std::to_string(code) + ")";
  return result;
}

std::string GetLastErrorText() {
  const uint32_t code = Kel::Sys::GetLastError();
  if (code == 0) return {};
  std::string text = GetSystemErrorText(code, 0x400);
  // Put back so the formatting calls cannot leave a different last error behind for the caller.
  Kel::Sys::SetLastError(code);
  return text;
}
