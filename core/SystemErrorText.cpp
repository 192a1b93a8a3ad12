// SystemErrorText.cpp: "<system text> (error code N)".
#include "core/SystemErrorText.h"

#include "platform/LastError.h"

namespace {

std::string TrimSpaces(const std::string& s) {
  constexpr const char* kSpace = " \t\n\r";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

}  // namespace

std::string GetSystemErrorText(uint32_t code, uint32_t /*languageId*/) {
  std::string result;
  const std::string text = TrimSpaces(Kel::Sys::GetSystemMessage(code));
  if (!text.empty()) result = text + " ";
  result += "(error code " + std::to_string(code) + ")";
  return result;
}

std::string GetLastErrorText() {
  const uint32_t code = Kel::Sys::GetLastError();
  if (code == 0) return {};
  std::string text = GetSystemErrorText(code, 0x400);
  Kel::Sys::SetLastError(code);
  return text;
}
