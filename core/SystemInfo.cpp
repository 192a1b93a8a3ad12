// SystemInfo.cpp: the probes, the stored facts and the version tables.
#include "core/SystemInfo.h"

#include <atomic>
#include <mutex>

#include "core/IsWow64.h"
#include "platform/FileSystem.h"
#include "platform/SystemFacts.h"

namespace {

// Written once inside Collect's call_once; read only after it.
SystemFacts gFacts;
// Guards the single Gather into gFacts; the plain getters below do not call Collect, so before it
// has run they return default facts.
std::once_flag gCollectOnce;
// The memory facts are refreshed later, possibly from a crash handler, so
// they live apart in atomics.
std::atomic<uint64_t> gTotalBytes{0};
// Seeded by Collect, then overwritten by RefreshMemoryStatus; the memory getters read these, not
// gFacts.
std::atomic<uint64_t> gAvailableBytes{0};
std::atomic<uint32_t> gMemoryLoad{0};

// Four lower-case hex digits, most significant first, of the low 16 bits: 0x1a gives "001a", and
// higher bits are dropped.
std::string Hex4(uint32_t value) {
  static const char kHex[] = "0123456789abcdef";
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kHex[value & 0xF];
    value >>= 4;
  }
  return out;
}

// Reads decimal digits at `pos`; false when there are none.
bool ReadNumber(const std::string& text, size_t& pos, uint32_t& value) {
  // Accumulation stops once v passes 0xFFFFFFFF, so v * 10 + 9 never overflows 64 bits, but every
  // digit is still consumed: "99999999999" gives 0xFFFFFFFF with pos after all eleven digits.
  const size_t start = pos;
  uint64_t v = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    if (v <= 0xFFFFFFFFull) v = v * 10 + static_cast<uint64_t>(text[pos] - '0');
    ++pos;
  }
  value = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
  return pos > start;
}

}  // namespace

// Only platformId 2 is matched, and productType 1 marks a workstation; workstations take the
// 64-bit suffix from is64 while server names are fixed. Major 6, minor 1 on a 64-bit workstation
// gives "Windows 7 64-bit", code 108; anything unmatched, such as 6.4, gives "Windows Version 6.4"
// with kOsCodeUnrecognised.
WindowsVersionName ClassifyWindowsVersion(uint32_t major, uint32_t minor, uint32_t platformId,
                                          uint8_t productType, bool is64) {
  const bool workstation = productType == 1;
  const std::string bits = is64 ? " 64-bit" : "";
  if (platformId == 2) {
    if (major == 5 && minor == 0) return {"Windows 2000", 103};
    if (major == 5 && minor == 1) return {"Windows XP", 104};
    if (major == 5 && minor == 2) {
      if (workstation && is64) return {"Windows XP 64-bit", 104};
      return {"Windows Server 2003", 105};
    }
    if (major == 6 && minor == 0) {
      return workstation ? WindowsVersionName{"Windows Vista" + bits, 106}
                         : WindowsVersionName{"Windows Server 2008", 107};
    }
    if (major == 6 && minor == 1) {
      return workstation ? WindowsVersionName{"Windows 7" + bits, 108}
                         : WindowsVersionName{"Windows Server 2008 R2", 109};
    }
    if (major == 6 && minor == 2) {
      return workstation ? WindowsVersionName{"Windows 8" + bits, 110}
                         : WindowsVersionName{"Windows Server 2012 64-bit", 111};
    }
    if (major == 6 && minor == 3) {
      return workstation ? WindowsVersionName{"Windows 8.1" + bits, 112}
                         : WindowsVersionName{"Windows Server 2012 R2 64-bit", 113};
    }
    if (major == 10 && minor == 0) {
      return workstation ? WindowsVersionName{"Windows 10" + bits, 114}
                         : WindowsVersionName{"Windows Server 2016 64-bit", 115};
    }
  }
  return {"Windows Version " + std::to_string(major) + "." + std::to_string(minor),
          kOsCodeUnrecognised};
}

uint64_t RoundUpMemoryMB(uint64_t bytes) {
  // Whole MiB rounded down, then up to the next multiple of 32: 1023 MiB gives 1024, 4000 MiB
  // stays 4000, and less than 1 MiB gives 0.
  const uint64_t mb = bytes >> 20;
  return mb % 32 == 0 ? mb : (mb / 32 + 1) * 32;
}

Version VersionFromDriverQuad(uint32_t highPart, uint32_t lowPart) {
  // Each 32-bit half holds two 16-bit parts, high first: 0x00060001 and 0x00020003 give 6.1.2.3.
  return Version(highPart >> 16, highPart & 0xFFFF, lowPart >> 16, lowPart & 0xFFFF);
}

// Needs three numbers, the first two each followed by one character of any kind; the first number
// is dropped and the other two become major and minor, so "4.09.00.0904" gives 9.0.0.0. On failure
// out stays Version().
bool ParseDirectXVersion(const std::string& text, Version& out) {
  out = Version();
  size_t pos = 0;
  uint32_t first = 0;
  uint32_t second = 0;
  uint32_t third = 0;
  if (!ReadNumber(text, pos, first) || pos >= text.size()) return false;
  ++pos;
  if (!ReadNumber(text, pos, second) || pos >= text.size()) return false;
  ++pos;
  if (!ReadNumber(text, pos, third)) return false;
  out = Version(second, third, 0, 0);
  return true;
}

Version FirstFourNumbers(const std::string& text) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t found = 0;
  size_t pos = 0;
  // Non-digits are skipped and parts not found stay 0: "v1.2-beta3" gives 1.2.3.0.
  while (found < 4 && pos < text.size()) {
    if (text[pos] >= '0' && text[pos] <= '9') {
      ReadNumber(text, pos, parts[found++]);
    } else {
      ++pos;
    }
  }
  return Version(parts[0], parts[1], parts[2], parts[3]);
}

std::string PixelShaderVersionText(uint32_t version) {
  // Bits 8-15 and 0-7 as "major.minor": 0x0300 gives "3.0", and the 0 that Gather passes gives
  // "0.0".
  return std::to_string((version >> 8) & 0xFF) + "." + std::to_string(version & 0xFF);
}

SystemFacts SystemInfo::Gather(const std::string& root) {
  SystemFacts facts;

  Kel::Sys::MemoryStatus memory;
  // When the read fails, the memory facts keep the defaults of SystemFacts.
  if (Kel::Sys::ReadMemoryStatus(root.c_str(), &memory)) {
    facts.totalPhysicalBytes = memory.totalBytes;
    facts.availablePhysicalBytes = memory.availableBytes;
    facts.memoryLoad = memory.loadPercent;
  }

  facts.processorCount = Kel::Sys::ReadProcessorCount(root);
  facts.processorNames = Kel::Sys::ReadProcessorNames(root);
  // Makes the names match the count: extra names are dropped and missing ones become empty
  // strings.
  facts.processorNames.resize(facts.processorCount);

  // This system is not Windows: its own name, and the code of an unrecognised
  // version, which the version tests count as Vista or later.
  std::string osName = Kel::Sys::ReadOsPrettyName(root);
  if (osName.empty()) {
    const std::string release = Kel::Sys::ReadKernelRelease(root);
    osName = release.empty() ? "Linux" : "Linux " + release;
  }
  // IsWow64 decides the " 64-bit" suffix, in the manner of the Windows names.
  if (IsWow64()) osName += " 64-bit";
  facts.osName = osName;
  facts.osVersionCode = kOsCodeUnrecognised;

  const Kel::Sys::GraphicsAdapterFacts adapter = Kel::Sys::ReadGraphicsAdapter(root);
  if (adapter.found) {
    GraphicsAdapterInfo& info = facts.graphicsAdapter;
    info.vendorId = adapter.vendorId;
    info.deviceId = adapter.deviceId;
    if (!adapter.name.empty()) {
      info.description = adapter.name;
    } else {
      // Without a name the description is built from the ids, for example "PCI 001a:0002", with
      // the driver in parentheses when it is known.
      info.description = "PCI " + Hex4(adapter.vendorId) + ":" + Hex4(adapter.deviceId);
      if (!adapter.driver.empty()) info.description += " (" + adapter.driver + ")";
    }
    info.pixelShaderVersion = PixelShaderVersionText(0);
    if (!adapter.driverVersion.empty()) {
      facts.graphicsDriverVersion = FirstFourNumbers(adapter.driverVersion);
      const Version& v = facts.graphicsDriverVersion;
      // Build and revision packed into one word, the layout VersionFromDriverQuad reads from its
      // low part: build 2 and revision 3 give 0x00020003.
      info.driverVersionLow = (v.GetBuild() & 0xFFFF) << 16 | (v.GetRevision() & 0xFFFF);
    }
  }

  facts.macAddress = Kel::Sys::ReadPrimaryMacAddress(root);
  const Kel::Sys::SoundCardFacts sound = Kel::Sys::ReadSoundCard(root);
  if (!sound.name.empty()) {
    facts.soundCardName = sound.name;
    facts.soundDriverVersion = FirstFourNumbers(sound.driverVersion);
  }
  // No DirectX here: its version stays 0.0.0.0.
  return facts;
}

bool SystemInfo::Collect() {
  // call_once makes concurrent first callers wait until Gather and the three stores finish;
  // Collect returns true in every case.
  std::call_once(gCollectOnce, [] {
    gFacts = Gather("/");
    gTotalBytes.store(gFacts.totalPhysicalBytes, std::memory_order_relaxed);
    gAvailableBytes.store(gFacts.availablePhysicalBytes, std::memory_order_relaxed);
    gMemoryLoad.store(gFacts.memoryLoad, std::memory_order_relaxed);
  });
  return true;
}

bool SystemInfo::IsOlderThanVista() {
  Collect();
  // Gather always sets osVersionCode to kOsCodeUnrecognised, so both tests compare that constant
  // with kOsCodeVista.
  return gFacts.osVersionCode < kOsCodeVista;
}

bool SystemInfo::IsVistaOrLater() {
  Collect();
  return gFacts.osVersionCode >= kOsCodeVista;
}

std::string SystemInfo::GetOsName() { return gFacts.osName; }
int32_t SystemInfo::GetOsVersionCode() { return gFacts.osVersionCode; }
Version SystemInfo::GetGraphicsDriverVersion() { return gFacts.graphicsDriverVersion; }
std::string SystemInfo::GetSoundCardName() { return gFacts.soundCardName; }

uint64_t SystemInfo::GetMacAddress() { return gFacts.macAddress; }
Version SystemInfo::GetSoundDriverVersion() { return gFacts.soundDriverVersion; }
Version SystemInfo::GetDirectXVersion() { return gFacts.directXVersion; }
GraphicsAdapterInfo SystemInfo::GetGraphicsAdapter() { return gFacts.graphicsAdapter; }
uint32_t SystemInfo::GetProcessorCount() { return gFacts.processorCount; }

std::string SystemInfo::GetProcessorName(uint32_t index) {
  // An index at or past the end gives an empty name; the list is as long as the processor count.
  return index < gFacts.processorNames.size() ? gFacts.processorNames[index] : std::string();
}

uint32_t SystemInfo::GetMemoryLoad() { return gMemoryLoad.load(std::memory_order_relaxed); }

uint64_t SystemInfo::GetSystemMemoryMB() {
  return RoundUpMemoryMB(gTotalBytes.load(std::memory_order_relaxed));
}

uint64_t SystemInfo::GetAvailableMemoryMB() {
  // Only floored to whole MiB, unlike the 32 MiB rounding of the total.
  return gAvailableBytes.load(std::memory_order_relaxed) >> 20;
}

void SystemInfo::RefreshMemoryStatus() {
  Kel::Sys::MemoryStatus memory;
  // A failed read leaves the previous values in place.
  if (!Kel::Sys::ReadMemoryStatus("/", &memory)) return;
  gTotalBytes.store(memory.totalBytes, std::memory_order_relaxed);
  gAvailableBytes.store(memory.availableBytes, std::memory_order_relaxed);
  gMemoryLoad.store(memory.loadPercent, std::memory_order_relaxed);
}

// Floored to whole MiB and read anew on every call.
uint64_t SystemInfo::GetProcessWorkingSetMB() { return Kel::Sys::ReadWorkingSetBytes("/") >> 20; }

uint64_t GetFreeDiskSpace(const std::string& utf8Path) {
  Kel::Sys::DiskSpace space;
  // 0 on failure, the same value as a disk with no space left.
  if (!Kel::Sys::GetDiskSpace(utf8Path, &space)) return 0;
  return space.available;
}
