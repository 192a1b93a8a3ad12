// OsInfo.cpp: version record, architecture and the product-name table.
#include "core/OsInfo.h"

#include <cstring>

#include "platform/SystemFacts.h"

// The record stays all zero, so on this system GetWindowsProductName returns "Unknown"; only the
// architecture comes from the kernel's machine name.
OsInfo::OsInfo() : OsInfo(OsVersionRecord{}, ArchitectureFromMachine(Kel::Sys::GetMachineName())) {}

OsInfo::OsInfo(const OsVersionRecord& record, uint32_t architecture)
    : record_(record), architecture_(architecture) {}

std::string OsInfo::GetWindowsProductName() const {
  // The R2 metric exists only on Windows; elsewhere it reads 0.
  return ProductNameFor(record_, architecture_, false);
}

std::string OsInfo::ProductNameFor(const OsVersionRecord& record, uint32_t architecture,
                                   bool serverR2) {
  // Matching uses only the major and minor version, with productType 1 choosing the workstation
  // name: 6.1 gives "Windows 7" for type 1 and "Windows Server 2008 R2" for any other type.
  const bool workstation = record.productType == 1;
  const uint32_t major = record.majorVersion;
  const uint32_t minor = record.minorVersion;
  if (major == 10 && minor == 0) return workstation ? "Windows 10" : "Windows Server 2016 TP";
  if (major == 6 && minor == 3) return workstation ? "Windows 8.1" : "Windows Server 2012 R2";
  if (major == 6 && minor == 2) return workstation ? "Windows 8" : "Windows Server 2012";
  if (major == 6 && minor == 1) return workstation ? "Windows 7" : "Windows Server 2008 R2";
  if (major == 6 && minor == 0) return workstation ? "Windows Vista" : "Windows Server 2008";
  // Version 5.2 is shared, so it is told apart in this order: an x64 workstation first, then suite
  // bit 0x8000, then the R2 flag.
  if (major == 5 && minor == 2) {
    if (workstation && architecture == kArchitectureX64) return "Windows XP Professional x64 Edition";
    if ((record.suiteMask & 0x8000) != 0) return "Windows Home Server";
    if (serverR2) return "Windows Server 2003 R2";
    return "Windows Server 2003";
  }
  if (major == 5 && minor == 1) return "Windows XP";
  if (major == 5 && minor == 0) return "Windows 2000";
  // This covers the all-zero record and any version pair not listed, such as 10.1 or 4.0.
  return "Unknown";
}

// Any number other than 0, 9, 5 and 6 maps to kArchitectureOther.
uint32_t OsInfo::ArchitectureFromProcessorArchitecture(uint32_t processorArchitecture) {
  switch (processorArchitecture) {
    case 0: return kArchitectureX86;
    case 9: return kArchitectureX64;
    case 5: return kArchitectureArm;
    case 6: return kArchitectureIa64;
    default: return kArchitectureOther;
  }
}

uint32_t OsInfo::ArchitectureFromMachine(const std::string& machine) {
  if (machine == "x86_64") return kArchitectureX64;
  // Only these four exact names count as x86; any other spelling falls through to
  // kArchitectureOther.
  if (machine == "i386" || machine == "i486" || machine == "i586" || machine == "i686") {
    return kArchitectureX86;
  }
  // This is a prefix test: "armv7l" and "armv6" are ARM, while "aarch64" does not start with
  // "armv".
  if (machine.rfind("armv", 0) == 0) return kArchitectureArm;
  if (machine == "ia64") return kArchitectureIa64;
  // aarch64 included: the system's own ARM64 number has no place in the table either.
  return kArchitectureOther;
}

std::string GetArchitectureName(uint32_t architecture) {
  switch (architecture) {
    case kArchitectureX86: return "x86";
    case kArchitectureX64: return "x64";
    case kArchitectureArm: return "ARM";
    case kArchitectureIa64: return "IA64";
    default: return "Unknown";
  }
}
