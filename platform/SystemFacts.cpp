// SystemFacts.cpp: /proc, /sys and /etc readers below a root folder.
#include "platform/SystemFacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Kel::Sys {
namespace {

// root + "/" + relative, with no doubled separator.
std::string Join(const std::string& root, const char* relative) {
  // Join("/", "proc/x") and Join("", "proc/x") both give "/proc/x"; "/srv/r//" gives
  // "/srv/r/proc/x".
  std::string path = root;
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += '/';
  path += relative;
  return path;
}

// The whole file; "" when it cannot be read.
std::string ReadText(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing and an empty file both give ""; a read error partway returns what was read so far.
  if (fd < 0) return text;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

std::string FirstLine(const std::string& text) {
  const size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

std::string TrimBlanks(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  // An all-blank text gives "" because first is npos.
  return text.substr(first, last - first + 1);
}

// A final newline adds no empty line, but "a\n\nb" gives "a", "", "b"; carriage returns are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// "0x8086" or "8086" as hex; false for anything else.
bool ParseHex(const std::string& text, uint32_t* value) {
  std::string t = TrimBlanks(text);
  // "0x" alone is not stripped (size 2) and fails on the 'x'.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  // At most 8 digits, so the shifts below never drop bits: "FFFFFFFF" is the largest accepted.
  if (t.empty() || t.size() > 8) return false;
  uint32_t v = 0;
  for (char c : t) {
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    v = v << 4 | digit;
  }
  *value = v;
  return true;
}

// Signal-safe pieces of ReadMemoryStatus.
bool AppendChars(char* out, size_t size, size_t* used, const char* text) {
  for (; *text != '\0'; ++text) {
    // One byte is always held back for the terminating zero; used counts the characters copied.
    if (*used + 1 >= size) return false;
    out[(*used)++] = *text;
  }
  out[*used] = '\0';
  return true;
}

// The kB value of the meminfo line "<key>:   1234 kB", or false.
bool FindMeminfoValue(const char* text, const char* key, uint64_t* bytes) {
  const size_t keyLength = std::strlen(key);
  const char* line = text;
  while (*line != '\0') {
    // The key must start the line and be followed at once by ':', so "MemTotal" does not match
    // "MemTotalX:".
    if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':') {
      const char* p = line + keyLength + 1;
      while (*p == ' ' || *p == '\t') ++p;
      // Once the key's line is found, a bad value ends the search with false; later lines are not
      // tried.
      if (*p < '0' || *p > '9') return false;
      uint64_t kb = 0;
      while (*p >= '0' && *p <= '9') {
        // Guards kb * 10 + 9 against overflow; the check below does the same for the kB-to-bytes
        // product.
        if (kb > (UINT64_MAX - 9) / 10) return false;
        kb = kb * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
      }
      if (kb > UINT64_MAX / 1024) return false;
      *bytes = kb * 1024;
      return true;
    }
    const char* next = std::strchr(line, '\n');
    if (next == nullptr) break;
    line = next + 1;
  }
  return false;
}

// Counts the processors of a list such as "0-3,6,8-9".
uint32_t CountCpuList(const std::string& list) {
  uint32_t count = 0;
  size_t pos = 0;
  // "0-3,6,8-9" counts 4 + 1 + 2 = 7; an empty list gives 0.
  const std::string text = TrimBlanks(list);
  while (pos < text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(pos, end - pos);
    pos = end + 1;
    char* stop = nullptr;
    const unsigned long first = std::strtoul(item.c_str(), &stop, 10);
    // Any malformed item, a reversed range such as "5-2", or trailing text makes the whole count
    // 0, which callers treat as unknown.
    if (stop == item.c_str()) return 0;
    unsigned long last = first;
    if (*stop == '-') {
      const char* second = stop + 1;
      last = std::strtoul(second, &stop, 10);
      if (stop == second || last < first) return 0;
    }
    if (*stop != '\0') return 0;
    count += static_cast<uint32_t>(last - first + 1);
  }
  return count;
}

// The cpuinfo entries: one block per "processor" line.
std::vector<std::vector<std::string>> CpuinfoBlocks(const std::string& root) {
  std::vector<std::vector<std::string>> blocks;
  // Lines before the first "processor" line are dropped, and each block starts with its own
  // processor line.
  for (const std::string& line : Lines(ReadText(Join(root, "proc/cpuinfo")))) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = TrimBlanks(line.substr(0, colon));
    if (key == "processor") blocks.emplace_back();
    if (!blocks.empty()) blocks.back().push_back(line);
  }
  return blocks;
}

// Undoes the shell-like quoting of an os-release value.
std::string UnquoteOsReleaseValue(const std::string& raw) {
  std::string value = TrimBlanks(raw);
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    const char quote = value[0];
    const std::string inner = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < inner.size(); ++i) {
      // Only inside double quotes, and only before \, ", $ or `, does a backslash escape;
      // single-quoted values are taken literally, so "a\$b" in double quotes gives a$b.
      if (quote == '"' && inner[i] == '\\' && i + 1 < inner.size() &&
          std::strchr("\\\"$`", inner[i + 1]) != nullptr) {
        ++i;
      }
      out += inner[i];
    }
    return out;
  }
  return value;
}

std::string LinkBaseName(const std::string& path) {
  char target[PATH_MAX];
  // readlink does not terminate its result, hence the one byte held back and the zero written
  // after it.
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return {};
  target[n] = '\0';
  const char* slash = std::strrchr(target, '/');
  return slash == nullptr ? std::string(target) : std::string(slash + 1);
}

}  // namespace

// Works in fixed buffers with no allocation, using only the signal-safe helpers above.
bool ReadMemoryStatus(const char* root, MemoryStatus* status) {
  char path[PATH_MAX];
  size_t used = 0;
  path[0] = '\0';
  if (!AppendChars(path, sizeof path, &used, root)) return false;
  while (used > 0 && path[used - 1] == '/') path[--used] = '\0';
  if (!AppendChars(path, sizeof path, &used, "/proc/meminfo")) return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[16384];
  size_t length = 0;
  for (;;) {
    // One byte is kept for the terminator; a file of more than 16383 bytes is cut there.
    const ssize_t n = ::read(fd, text + length, sizeof text - 1 - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
    if (length == sizeof text - 1) break;
  }
  ::close(fd);
  text[length] = '\0';
  uint64_t total = 0;
  uint64_t available = 0;
  // A zero total is refused, which also keeps the divisions below from dividing by zero.
  if (!FindMeminfoValue(text, "MemTotal", &total) || total == 0) return false;
  if (!FindMeminfoValue(text, "MemAvailable", &available)) {
    // With neither MemAvailable nor MemFree, available stays 0 and the load reads 100.
    FindMeminfoValue(text, "MemFree", &available);
  }
  if (available > total) available = total;
  status->totalBytes = total;
  status->availableBytes = available;
  // Two steps keep the product in range for any total.
  const uint64_t inUse = total - available;
  // total 8,000,000 and in use 2,000,000 give 0 * 100 + 2,000,000 * 100 / 8,000,000 = 25; all in
  // use gives 1 * 100 + 0 = 100.
  status->loadPercent = static_cast<uint32_t>(inUse / total * 100 + inUse % total * 100 / total);
  return true;
}

uint32_t ReadProcessorCount(const std::string& root) {
  // The online list, such as "0-7" for 8, is tried first; cpuinfo entries are counted only when it
  // is missing or malformed.
  const uint32_t listed =
      CountCpuList(FirstLine(ReadText(Join(root, "sys/devices/system/cpu/online"))));
  if (listed != 0) return listed;
  const size_t entries = CpuinfoBlocks(root).size();
  if (entries != 0) return static_cast<uint32_t>(entries);
  // True only for a root of "", "/" or only slashes: sysconf describes the running system, so it
  // is asked only when the real root is read.
  if (Join(root, "") == "/") {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<uint32_t>(online);
  }
  return 0;
}

std::vector<std::string> ReadProcessorNames(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& block : CpuinfoBlocks(root)) {
    std::string name;
    for (const std::string& line : block) {
      const size_t colon = line.find(':');
      // Every block line has a colon, as CpuinfoBlocks dropped the others; a processor without
      // "model name" gets "", keeping one name per processor.
      if (TrimBlanks(line.substr(0, colon)) == "model name") {
        name = TrimBlanks(line.substr(colon + 1));
        break;
      }
    }
    names.push_back(name);
  }
  return names;
}

std::string ReadOsPrettyName(const std::string& root) {
  // The first file with any text wins: when it has no PRETTY_NAME the result is "" and the second
  // file is not tried; of several PRETTY_NAME lines the last wins.
  for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
    const std::string text = ReadText(Join(root, file));
    if (text.empty()) continue;
    std::string name;
    for (const std::string& line : Lines(text)) {
      if (line.rfind("PRETTY_NAME=", 0) == 0) name = UnquoteOsReleaseValue(line.substr(12));
    }
    return name;
  }
  return {};
}

std::string ReadKernelRelease(const std::string& root) {
  return TrimBlanks(FirstLine(ReadText(Join(root, "proc/sys/kernel/osrelease"))));
}

std::string GetMachineName() {
  struct utsname names;
  // Not read below root; it describes the running kernel.
  if (::uname(&names) != 0) return {};
  return names.machine;
}

GraphicsAdapterFacts ReadGraphicsAdapter(const std::string& root) {
  GraphicsAdapterFacts facts;
  const std::string folder = Join(root, "sys/class/drm");
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return facts;
  long best = -1;
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    // Only "card" followed by a number counts: "card0-HDMI-A-1" fails the stop check, and the
    // digit check rejects "card-1" or "card 1" that strtol would accept.
    if (std::strncmp(name, "card", 4) != 0 || name[4] == '\0') continue;
    char* stop = nullptr;
    const long number = std::strtol(name + 4, &stop, 10);
    if (*stop != '\0' || name[4] < '0' || name[4] > '9') continue;
    // The lowest card number is chosen, whatever order readdir returns.
    if (best < 0 || number < best) best = number;
  }
  ::closedir(dir);
  if (best < 0) return facts;
  const std::string device = folder + "/card" + std::to_string(best) + "/device";
  // Both IDs are needed; when either cannot be parsed both are zeroed and found stays false.
  if (!ParseHex(ReadText(device + "/vendor"), &facts.vendorId) ||
      !ParseHex(ReadText(device + "/device"), &facts.deviceId)) {
    facts.vendorId = facts.deviceId = 0;
    return facts;
  }
  facts.found = true;
  facts.driver = LinkBaseName(device + "/driver");
  // A driver name containing ".." is refused so the module path stays below sys/module.
  if (!facts.driver.empty() && facts.driver.find("..") == std::string::npos) {
    facts.driverVersion = TrimBlanks(
        ReadText(Join(root, ("sys/module/" + facts.driver + "/version").c_str())));
  }
  facts.name = LookupPciDeviceName(root, facts.vendorId, facts.deviceId);
  return facts;
}

std::string LookupPciDeviceName(const std::string& root, uint32_t vendorId, uint32_t deviceId) {
  FILE* file = nullptr;
  for (const char* name : {"usr/share/misc/pci.ids", "usr/share/hwdata/pci.ids"}) {
    file = std::fopen(Join(root, name).c_str(), "re");
    if (file != nullptr) break;
  }
  if (file == nullptr) return {};
  char vendorKey[8];
  char deviceKey[8];
  // Four lowercase hex digits of the low 16 bits, matching the key column of pci.ids.
  std::snprintf(vendorKey, sizeof vendorKey, "%04x", vendorId & 0xFFFF);
  std::snprintf(deviceKey, sizeof deviceKey, "%04x", deviceId & 0xFFFF);
  std::string vendorName;
  std::string result;
  bool inVendor = false;
  char line[1024];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (line[0] == '#' || line[0] == '\n') continue;
    if (line[0] != '\t') {
      // A vendor's devices are the tab-indented lines right after it, so the next unindented line
      // ends the search.
      if (inVendor) break;  // the vendor's devices are over
      // Vendor lines: "8086  Intel Corporation"; the classes ("C 03 ...") follow all vendors.
      if (std::strncmp(line, vendorKey, 4) == 0 && (line[4] == ' ' || line[4] == '\t')) {
        inVendor = true;
        vendorName = TrimBlanks(line + 4);
      }
      continue;
    }
    // line[1] != '\t' skips the doubly indented subsystem lines; a vendor found without the device
    // leaves result "".
    if (inVendor && line[1] != '\t' && std::strncmp(line + 1, deviceKey, 4) == 0 &&
        (line[5] == ' ' || line[5] == '\t')) {
      result = vendorName + " " + TrimBlanks(line + 5);
      break;
    }
  }
  std::fclose(file);
  return result;
}

SoundCardFacts ReadSoundCard(const std::string& root) {
  SoundCardFacts facts;
  // " 0 [PCH            ]: HDA-Intel - HDA Intel PCH"; "--- no soundcards ---" when none.
  const std::string first = FirstLine(ReadText(Join(root, "proc/asound/cards")));
  // The card name is the text after " - " following "]:", e.g. "HDA Intel PCH"; "--- no soundcards
  // ---" has no "]:" and leaves the facts empty.
  const size_t bracket = first.find("]:");
  const size_t dash = bracket == std::string::npos ? bracket : first.find(" - ", bracket);
  if (dash == std::string::npos) return facts;
  facts.name = TrimBlanks(first.substr(dash + 3));
  if (facts.name.empty()) return facts;
  // "Advanced Linux Sound Architecture Driver Version k6.1.0-18-amd64."
  std::string version = TrimBlanks(FirstLine(ReadText(Join(root, "proc/asound/version"))));
  const size_t marker = version.find("Version ");
  // Everything after "Version " is kept, so the example gives "k6.1.0-18-amd64." with its trailing
  // dot; without the marker the whole line is kept.
  if (marker != std::string::npos) version = version.substr(marker + 8);
  facts.driverVersion = version;
  return facts;
}

uint64_t ReadPrimaryMacAddress(const std::string& root) {
  const std::string folder = Join(root, "sys/class/net");
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  // Sorted so the choice depends on names alone, since readdir order is arbitrary.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Loopback is skipped and only interfaces of type 1 (Ethernet) are considered.
    if (name == "lo" || TrimBlanks(ReadText(folder + "/" + name + "/type")) != "1") continue;
    // "02:fc:00:00:00:01"
    const std::string text = TrimBlanks(ReadText(folder + "/" + name + "/address"));
    if (text.size() != 17) continue;
    uint64_t address = 0;
    bool valid = true;
    for (size_t i = 0; i < 6 && valid; ++i) {
      uint32_t byte = 0;
      // Byte i is the two digits at i * 3 with a colon after all but the last, so
      // "02:fc:00:00:00:01" gives 0x02fc00000001.
      valid = (i == 5 || text[i * 3 + 2] == ':') && ParseHex(text.substr(i * 3, 2), &byte);
      address = address << 8 | byte;
    }
    // An all-zero address is skipped and the next interface is tried.
    if (valid && address != 0) return address;
  }
  return 0;
}

uint64_t ReadWorkingSetBytes(const std::string& root) {
  const std::string text = ReadText(Join(root, "proc/self/statm"));
  unsigned long long size = 0;
  unsigned long long resident = 0;
  // statm's second field is the resident set in pages.
  if (std::sscanf(text.c_str(), "%llu %llu", &size, &resident) != 2) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  // The page size is that of the running system even when another root is read, with 4096 when
  // sysconf fails.
  return resident * static_cast<uint64_t>(page > 0 ? page : 4096);
}

}  // namespace Kel::Sys
