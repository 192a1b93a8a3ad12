// SystemFacts.h: facts about the machine, read from the kernel's files.
//
// Every reader takes the root folder of the tree to read ("/" for the running
// machine) so that tests can point it at a fixture tree with its own proc/,
// sys/, etc/ and usr/. Machines differ: any file may be missing, and a missing
// fact is left empty or zero, never reported as an error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Kel::Sys {

struct MemoryStatus {
  uint64_t totalBytes = 0;
  uint64_t availableBytes = 0;
  uint32_t loadPercent = 0;  // share of the total in use
};

// proc/meminfo: MemTotal and MemAvailable (MemFree on kernels without it).
// Opens, reads and parses by hand without allocating, so the crash handler
// may call it from a signal handler. False when the file gives no total.
bool ReadMemoryStatus(const char* root, MemoryStatus* status);

// Processors online: sys/devices/system/cpu/online ("0-3,6"), else the
// processor entries of proc/cpuinfo, else (on "/") the C library's count.
uint32_t ReadProcessorCount(const std::string& root);
// The "model name" of each processor entry of proc/cpuinfo, in order; an entry
// without one (as on many ARM machines) gives "".
std::vector<std::string> ReadProcessorNames(const std::string& root);

// PRETTY_NAME of etc/os-release (else usr/lib/os-release), unquoted; "" when
// neither names one.
std::string ReadOsPrettyName(const std::string& root);
// The kernel release ("6.1.0-18-amd64") of proc/sys/kernel/osrelease; "".
std::string ReadKernelRelease(const std::string& root);
// The machine of the running kernel ("x86_64"); "" when unknown.
std::string GetMachineName();

struct GraphicsAdapterFacts {
  bool found = false;
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  std::string driver;         // kernel module name, "" when unbound
  std::string driverVersion;  // sys/module/<driver>/version, often absent
  std::string name;           // from pci.ids, "" when not listed
};
// The first sys/class/drm/card<N> (lowest N; connectors such as
// "card0-HDMI-A-1" are skipped). Its name comes from pci.ids when present.
GraphicsAdapterFacts ReadGraphicsAdapter(const std::string& root);
// "<vendor> <device>" from usr/share/misc/pci.ids (else usr/share/hwdata/);
// "" when the file or the device is missing.
std::string LookupPciDeviceName(const std::string& root, uint32_t vendorId, uint32_t deviceId);

struct SoundCardFacts {
  std::string name;           // "" when there is no card
  std::string driverVersion;  // the version text of proc/asound/version
};
// The first card of proc/asound/cards: the text after " - " on its first line.
SoundCardFacts ReadSoundCard(const std::string& root);

// The hardware address of the first network interface, in name order, that
// is Ethernet-like (sys/class/net/<if>/type 1) with an address other than all
// zero, as a 48-bit number (first byte highest); 0 when there is none.
uint64_t ReadPrimaryMacAddress(const std::string& root);

// Resident set of this process (proc/self/statm) in bytes; 0 when unknown.
uint64_t ReadWorkingSetBytes(const std::string& root);

}  // namespace Kel::Sys
