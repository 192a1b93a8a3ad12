// SystemErrorText.h: texts for system error codes, as shown to users.
#pragma once

#include <cstdint>
#include <string>

// The system's text for `code`, trimmed, then "(error code N)"; a code without
// a system text gives only "(error code N)". `languageId` is accepted for
// callers that pass one (0x400); texts come in one language only.
std::string GetSystemErrorText(uint32_t code, uint32_t languageId = 0x400);

// "" when the last error is 0, else GetSystemErrorText of it; the last error is
// left as it was.
std::string GetLastErrorText();
