// OptionOverridesFile.cpp: reading the option overrides file.
#include "platform/OptionOverridesFile.h"

#include "platform/FileSystem.h"
#include "platform/LastError.h"

namespace Kel::Sys {
namespace {

// '\n' is left out because the text has already been split on it.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::vector<std::string> ParseOptionOverrides(const std::string& text) {
  std::vector<std::string> list;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // A last line without a newline leaves pos one past the text; a trailing newline adds no empty
    // line.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    size_t last = line.size();
    while (last > first && IsBlank(line[last - 1])) --last;
    line = line.substr(first, last - first);
    // Comments are recognised after trimming, so "  # x" is skipped, while "a=1 # x" is kept
    // whole, comment included.
    if (line.empty() || line[0] == '#') continue;
    list.push_back(std::move(line));
  }
  return list;
}

bool ReadOptionOverridesFile(const std::string& path, std::vector<std::string>& out) {
  // Cleared first so that out is empty whenever false is returned.
  out.clear();
  std::string text;
  if (!ReadWholeFile(path, &text, kMaxOptionOverridesFileSize)) return false;
  out = ParseOptionOverrides(text);
  return true;
}

}  // namespace Kel::Sys
