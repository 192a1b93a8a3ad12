// CaseResolver.cpp: component-by-component lookup of mis-cased paths.
#include "platform/CaseResolver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace Kel::Sys {
namespace {

// Only A–Z are folded. Every other byte, including those of UTF-8 sequences, must match exactly.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat, so a symbolic link counts as present even when its target is missing.
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of `folder` whose name equals `name` ignoring ASCII case, the
// smallest in byte order when several do; "" when none does.
std::string FindFolded(const std::string& folder, std::string_view name) {
  // An empty folder stands for the current directory, for relative paths. Once fdopendir succeeds,
  // closedir owns fd; on failure fd must be closed by hand.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return {};
  }
  std::string best;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view candidate(entry->d_name);
    if (candidate == "." || candidate == "..") continue;
    if (!EqualsIgnoringAsciiCase(candidate, name)) continue;
    // A name that only differs in case from another: "Readme" beats "readme", because 'R' sorts
    // before 'r'.
    if (best.empty() || candidate < best) best = candidate;
  }
  ::closedir(dir);
  return best;
}

}  // namespace

std::string ResolvePath(const std::string& path) {
  std::string given = path;
  for (char& c : given) {
    if (c == '\\') c = '/';
  }
  if (given.empty() || Exists(given)) return given;

  const bool absolute = given[0] == '/';
  // A lone "/" is the root, not a trailing slash.
  const bool trailingSlash = given.size() > 1 && given.back() == '/';
  std::vector<std::string_view> parts;
  {
    std::string_view rest(given);
    // Empty components from "//" or a leading "/" are dropped, so "a//B/" splits into "a" and "B".
    while (!rest.empty()) {
      size_t slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (!part.empty()) parts.push_back(part);
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }

  std::string resolved = absolute ? "/" : "";
  bool missing = false;  // once a component is missing, nothing below it exists
  for (std::string_view part : parts) {
    std::string candidate = resolved;
    if (!candidate.empty() && candidate.back() != '/') candidate += '/';
    const size_t base = candidate.size();
    candidate += part;
    if (!missing && part != "." && part != ".." && !Exists(candidate)) {
      // errno is taken right after the lstat. Only ENOENT starts a case-folded search; any other
      // failure marks the path missing. Disk "data/foo.txt" and input "Data/Foo.txt" resolve to
      // "data/foo.txt".
      const int lookupError = errno;
      std::string match;
      if (lookupError == ENOENT) match = FindFolded(resolved, part);
      if (match.empty()) {
        missing = true;
      } else {
        candidate.resize(base);
        candidate += match;
      }
    }
    resolved = std::move(candidate);
  }
  if (trailingSlash && !resolved.empty() && resolved.back() != '/') resolved += '/';
  return resolved;
}

}  // namespace Kel::Sys
