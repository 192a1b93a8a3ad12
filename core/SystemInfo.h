// SystemInfo.h: machine facts for crash logs, reports, the start page and
// analytics, gathered once per process.
//
// The facts come from the kernel's files (platform/SystemFacts.h). Windows
// names and codes are kept as pure tables for the records that carry them;
// this system's OS name is its own, with the code for "unrecognised", which
// counts as Vista or later.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Version.h"

struct GraphicsAdapterInfo {
  std::string description;
  uint32_t driverVersionLow = 0;
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  std::string pixelShaderVersion;  // "major.minor"
};

// OS version codes of the Windows-name probe.
inline constexpr int32_t kOsCodeVista = 106;
inline constexpr int32_t kOsCodeUnrecognised = 199;

struct SystemFacts {
  uint64_t totalPhysicalBytes = 0;
  uint64_t availablePhysicalBytes = 0;
  uint32_t memoryLoad = 0;
  uint32_t processorCount = 0;
  std::vector<std::string> processorNames;  // processorCount entries
  int32_t osVersionCode = 0;
  std::string osName = "Windows Version";
  GraphicsAdapterInfo graphicsAdapter;
  Version graphicsDriverVersion;
  std::string soundCardName;
  Version soundDriverVersion;
  Version directXVersion;
  // The first Ethernet adapter's hardware address as a 48-bit number; 0 when none.
  uint64_t macAddress = 0;
};

class SystemInfo {
 public:
  // Gathers the facts once per process, from any thread; returns true.
  static bool Collect();
  // Collect, then the OS version code against Vista.
  static bool IsOlderThanVista();
  static bool IsVistaOrLater();

  // Stored facts; empty or zero before Collect (the OS name reads "Windows Version").
  static std::string GetOsName();
  static int32_t GetOsVersionCode();
  static Version GetGraphicsDriverVersion();
  static std::string GetSoundCardName();
  static Version GetSoundDriverVersion();
  static Version GetDirectXVersion();
  static GraphicsAdapterInfo GetGraphicsAdapter();
  static uint64_t GetMacAddress();
  static uint32_t GetProcessorCount();
  // "" for an index at or beyond the count.
  static std::string GetProcessorName(uint32_t index);
  static uint32_t GetMemoryLoad();
  // Total physical memory in MiB, rounded up to a multiple of 32.
  static uint64_t GetSystemMemoryMB();
  static uint64_t GetAvailableMemoryMB();
  // Reads the memory facts again. Allocates nothing, so a crash handler may call it.
  static void RefreshMemoryStatus();
  // This process's working set in MiB.
  static uint64_t GetProcessWorkingSetMB();

  // The probes themselves, on the tree below `root` ("/" for this machine).
  static SystemFacts Gather(const std::string& root);
};

// Bytes free to this user on the volume of the path; 0 on failure.
uint64_t GetFreeDiskSpace(const std::string& utf8Path);

// The pure rules behind the facts.
struct WindowsVersionName {
  std::string name;
  int32_t code;
};
// The Windows-name probe's table (platform id 2 = NT; product type 1 = workstation).
WindowsVersionName ClassifyWindowsVersion(uint32_t major, uint32_t minor, uint32_t platformId,
                                          uint8_t productType, bool is64);
// (bytes >> 20) rounded up to the next multiple of 32 unless already one.
uint64_t RoundUpMemoryMB(uint64_t bytes);
// A driver version quad word as a.b.c.d, highest 16 bits first.
Version VersionFromDriverQuad(uint32_t highPart, uint32_t lowPart);
// "4.09.00.0904" -> 9.0.0.0: number, one character, number, one character,
// number; the second and third numbers become the version. False (and
// 0.0.0.0) when the text has not that shape.
bool ParseDirectXVersion(const std::string& text, Version& out);
// The first four numbers of a text such as "k6.1.0-18-amd64" as a.b.c.d; the
// missing ones are 0.
Version FirstFourNumbers(const std::string& text);
// "major.minor" of a pixel-shader version word (major bits 8-15, minor 0-7).
std::string PixelShaderVersionText(uint32_t version);
