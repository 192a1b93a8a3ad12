// OsInfo.h: the OS version record and the native processor architecture.
//
// The record has the layout of the system's extended version record. This
// system offers no such record, so it stays all zero, as when the version
// call is missing: Windows names are never made up from the numbers of
// another system.
#pragma once

#include <cstdint>
#include <string>

struct OsVersionRecord {
  uint32_t size;
  uint32_t majorVersion;
  uint32_t minorVersion;
  uint32_t buildNumber;
  uint32_t platformId;
  char16_t servicePack[128];
  uint16_t servicePackMajor;
  uint16_t servicePackMinor;
  uint16_t suiteMask;
  uint8_t productType;  // 1 workstation
  uint8_t reserved;
};
static_assert(sizeof(OsVersionRecord) == 284);

// Native architectures.
inline constexpr uint32_t kArchitectureOther = 0;
inline constexpr uint32_t kArchitectureX86 = 1;
inline constexpr uint32_t kArchitectureX64 = 2;
inline constexpr uint32_t kArchitectureArm = 3;
inline constexpr uint32_t kArchitectureIa64 = 4;

class OsInfo {
 public:
  // Fills the record and the architecture of this machine.
  OsInfo();
  // A given record and architecture.
  OsInfo(const OsVersionRecord& record, uint32_t architecture);

  const OsVersionRecord& GetVersionRecord() const { return record_; }
  uint32_t GetArchitecture() const { return architecture_; }

  // The Windows product that the record names; "Unknown" for anything else.
  std::string GetWindowsProductName() const;

  // The product name for a record; `serverR2` is the system's "server R2" metric.
  static std::string ProductNameFor(const OsVersionRecord& record, uint32_t architecture,
                                    bool serverR2);
  // The architecture for a Windows processor-architecture number (0, 9, 5, 6).
  static uint32_t ArchitectureFromProcessorArchitecture(uint32_t processorArchitecture);
  // The architecture for a kernel machine name ("x86_64", "i686", ...).
  static uint32_t ArchitectureFromMachine(const std::string& machine);

 private:
  OsVersionRecord record_;
  uint32_t architecture_;
};

// 1 "x86", 2 "x64", 3 "ARM", 4 "IA64", otherwise "Unknown".
std::string GetArchitectureName(uint32_t architecture);
