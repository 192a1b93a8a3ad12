// StandInText.h: what the stand-in programs (updater, game client) share for
// reading their test switches and writing their JSON log lines.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Kel::StandIn {

// The variable's text; empty when it is not set.
inline std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A JSON string literal of `text` (bytes above 0x7F pass as they are).
inline std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace Kel::StandIn
