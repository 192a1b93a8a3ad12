// Machine facts: the Windows tables as tables, the probes on fixture trees,
// and, loosely, the running machine against tools nobody here wrote.
#include "core/SystemInfo.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "core/IsWow64.h"
#include "core/OsInfo.h"
#include "platform/SystemFacts.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
namespace T = ::Kel::Test;

// A fixture tree: files by relative path, links by relative path -> target.
struct Tree {
  // Every fixture path is relative to this directory, which SystemInfo::Gather and the Kel::Sys
  // probes take as their root in place of "/".
  T::TempDir dir;
  // The parent directories are created first, so a deep path can be written in one call. Returning
  // *this lets a whole fixture be built in one chained expression.
  Tree& File(const std::string& path, const std::string& text) {
    fs::create_directories((dir.Path() / path).parent_path());
    T::WriteFileBytes(dir.Path() / path, text);
    return *this;
  }
  Tree& Link(const std::string& path, const std::string& target) {
    fs::create_directories((dir.Path() / path).parent_path());
    // The target is stored as given, so a relative target resolves against the link's own
    // directory, as sysfs links do.
    fs::create_symlink(target, dir.Path() / path);
    return *this;
  }
  std::string Root() const { return dir.Str(); }
};

// MemAvailable is present, so the available figure must come from it and not from MemFree.
const char kMeminfo[] =
    "MemTotal:        4097024 kB\n"
    "MemFree:          512000 kB\n"
    "MemAvailable:    1024256 kB\n"
    "Buffers:           10000 kB\n";

// Two entries carry the same model name. The laptop test reads the second one to show that each
// entry yields its own name.
const char kIntelCpuinfo[] =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\n\n"
    "processor\t: 1\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz\n\n";

// There are no "model name" lines, so each processor entry yields an empty name. The Hardware line
// after the entries must not count as a processor.
const char kArmCpuinfo[] =
    "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n\n"
    "processor\t: 1\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n\n"
    "Hardware\t: BCM2835\n";

// Device 5917 appears under two vendors, so a lookup must search only under the vendor it is
// given. The double-tab subsystem line must not be read as a device, vendor 8087 lists no devices,
// and the "C" class line ends the vendor section.
const char kPciIds[] =
    "# pci.ids excerpt\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t5917  Not the Intel one\n"
    "8086  Intel Corporation\n"
    "\t1234  Some other device\n"
    "\t5917  UHD Graphics 620\n"
    "\t\t1028 0810  Dell subsystem line\n"
    "8087  Intel Corporation\n"
    "C 03  Display controller\n";

// An Intel laptop with HD audio, as the kernel shows it.
void MakeIntelLaptop(Tree& t, bool withPciIds) {
  // card0's device is a symlink to the PCI slot that holds the vendor and device files, and that
  // slot's driver link names i915. card1 has plain files but must lose to card0, and the connector
  // and render-node entries under drm must be skipped.
  t.File("proc/meminfo", kMeminfo)
      .File("proc/cpuinfo", kIntelCpuinfo)
      .File("sys/devices/system/cpu/online", "0-1\n")
      .File("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n")
      .File("sys/devices/pci0000:00/0000:00:02.0/vendor", "0x8086\n")
      .File("sys/devices/pci0000:00/0000:00:02.0/device", "0x5917\n")
      .File("sys/bus/pci/drivers/i915/bind", "")
      .Link("sys/devices/pci0000:00/0000:00:02.0/driver", "../../../bus/pci/drivers/i915")
      .Link("sys/class/drm/card0/device", "../../../devices/pci0000:00/0000:00:02.0")
      .File("sys/class/drm/card1/device/vendor", "0x10de\n")
      .File("sys/class/drm/card1/device/device", "0x1c8d\n")
      .File("sys/class/drm/card0-eDP-1/status", "connected\n")
      .File("sys/class/drm/renderD128/dev", "226:128\n")
      .File("proc/asound/cards",
            " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
            "                      HDA Intel PCH at 0xdf240000 irq 147\n"
            " 1 [Device         ]: USB-Audio - USB Audio Device\n")
      .File("proc/asound/version", "Advanced Linux Sound Architecture Driver Version k6.1.0-18-amd64.\n");
  // Without the name list the adapter description falls back to the hex "PCI vendor:device
  // (driver)" form, which the second tree test checks.
  if (withPciIds) t.File("usr/share/misc/pci.ids", kPciIds);
}

// The expected names add " 64-bit" under the same test that the probes use, so the expectations
// hold in either kind of process.
std::string Suffix64() { return IsWow64() ? " 64-bit" : ""; }

// --- The pure tables -------------------------------------------------------

TEST(WindowsVersionTableTest, ProbeTableGivesNameAndCodeForEveryRow) {
  struct Row {
    uint32_t major, minor, platform;
    uint8_t type;
    bool is64;
    const char* name;
    int32_t code;
  };
  // 5.2 yields an XP name only for type 1 on 64-bit. The last four rows (an unlisted minor, an
  // unknown 10.1, platform 1 and all zeros) must fall to the generic "Windows Version major.minor"
  // name with code 199.
  const Row rows[] = {
      {5, 0, 2, 1, false, "Windows 2000", 103},
      {5, 0, 2, 3, true, "Windows 2000", 103},
      {5, 1, 2, 1, true, "Windows XP", 104},
      {5, 1, 2, 2, false, "Windows XP", 104},
      {5, 2, 2, 1, true, "Windows XP 64-bit", 104},
      {5, 2, 2, 1, false, "Windows Server 2003", 105},
      {5, 2, 2, 3, true, "Windows Server 2003", 105},
      {6, 0, 2, 1, false, "Windows Vista", 106},
      {6, 0, 2, 1, true, "Windows Vista 64-bit", 106},
      {6, 0, 2, 3, true, "Windows Server 2008", 107},
      {6, 1, 2, 1, false, "Windows 7", 108},
      {6, 1, 2, 1, true, "Windows 7 64-bit", 108},
      {6, 1, 2, 3, true, "Windows Server 2008 R2", 109},
      {6, 2, 2, 1, false, "Windows 8", 110},
      {6, 2, 2, 1, true, "Windows 8 64-bit", 110},
      {6, 2, 2, 2, false, "Windows Server 2012 64-bit", 111},
      {6, 3, 2, 1, false, "Windows 8.1", 112},
      {6, 3, 2, 1, true, "Windows 8.1 64-bit", 112},
      {6, 3, 2, 3, false, "Windows Server 2012 R2 64-bit", 113},
      {10, 0, 2, 1, false, "Windows 10", 114},
      {10, 0, 2, 1, true, "Windows 10 64-bit", 114},
      {10, 0, 2, 3, false, "Windows Server 2016 64-bit", 115},
      {6, 4, 2, 1, false, "Windows Version 6.4", 199},
      {10, 1, 2, 1, true, "Windows Version 10.1", 199},
      {6, 1, 1, 1, false, "Windows Version 6.1", 199},
      {0, 0, 0, 0, false, "Windows Version 0.0", 199},
  };
  for (const Row& r : rows) {
    // The trace gives version, type and bitness, so a failing row can be told apart from the other
    // rows that share its name.
    SCOPED_TRACE(std::to_string(r.major) + "." + std::to_string(r.minor) + " type " +
                 std::to_string(r.type) + (r.is64 ? " 64" : " 32"));
    const WindowsVersionName got = ClassifyWindowsVersion(r.major, r.minor, r.platform, r.type, r.is64);
    EXPECT_EQ(got.name, r.name);
    EXPECT_EQ(got.code, r.code);
  }
}

TEST(WindowsVersionTableTest, ProductNameTableForEveryRow) {
  struct Row {
    uint32_t major, minor;
    uint8_t type;
    uint16_t suite;
    uint32_t arch;
    bool r2;
    const char* name;
  };
  // For 5.2 the arch argument picks the name: a workstation with arch 2 is the x64 edition, and
  // with arch 1 it is the 2003 server name. Suite 0x8000 wins over both type and r2. The r2 flag
  // adds R2 only on the server row, and unlisted versions give "Unknown".
  const Row rows[] = {
      {10, 0, 1, 0, 2, false, "Windows 10"},
      {10, 0, 3, 0, 2, false, "Windows Server 2016 TP"},
      {6, 3, 1, 0, 2, false, "Windows 8.1"},
      {6, 3, 2, 0, 2, false, "Windows Server 2012 R2"},
      {6, 2, 1, 0, 1, false, "Windows 8"},
      {6, 2, 3, 0, 2, false, "Windows Server 2012"},
      {6, 1, 1, 0, 2, false, "Windows 7"},
      {6, 1, 3, 0, 2, false, "Windows Server 2008 R2"},
      {6, 0, 1, 0, 1, false, "Windows Vista"},
      {6, 0, 3, 0, 1, false, "Windows Server 2008"},
      {5, 2, 1, 0, 2, false, "Windows XP Professional x64 Edition"},
      {5, 2, 1, 0, 1, false, "Windows Server 2003"},  // a workstation that is not x64
      {5, 2, 1, 0x8000, 1, false, "Windows Home Server"},
      {5, 2, 3, 0x8000, 2, true, "Windows Home Server"},
      {5, 2, 3, 0, 1, true, "Windows Server 2003 R2"},
      {5, 2, 3, 0, 1, false, "Windows Server 2003"},
      {5, 1, 1, 0, 1, false, "Windows XP"},
      {5, 1, 3, 0, 1, false, "Windows XP"},
      {5, 0, 1, 0, 1, false, "Windows 2000"},
      {5, 0, 3, 0, 1, false, "Windows 2000"},
      {6, 4, 1, 0, 2, false, "Unknown"},
      {4, 0, 1, 0, 1, false, "Unknown"},
      {0, 0, 0, 0, 0, false, "Unknown"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " from " + std::to_string(r.major) + "." +
                 std::to_string(r.minor) + " type " + std::to_string(r.type));
    OsVersionRecord record{};
    record.majorVersion = r.major;
    record.minorVersion = r.minor;
    record.productType = r.type;
    record.suiteMask = r.suite;
    // The platform id is fixed, so only version, type, suite, arch and r2 differ between rows.
    record.platformId = 2;
    EXPECT_EQ(OsInfo::ProductNameFor(record, r.arch, r.r2), r.name);
  }
}

TEST(WindowsVersionTableTest, ArchitecturesMapAndName) {
  // Each pair maps a Windows processor-architecture value to the numbers named below, so 0 becomes
  // 1 ("x86") and 9 becomes 2 ("x64"). The unlisted values 12 and 1 give 0.
  const std::pair<uint32_t, uint32_t> processor[] = {{0, 1}, {9, 2}, {5, 3}, {6, 4}, {12, 0}, {1, 0}};
  for (auto [windows, ours] : processor) {
    EXPECT_EQ(OsInfo::ArchitectureFromProcessorArchitecture(windows), ours) << windows;
  }
  const std::pair<const char*, uint32_t> machines[] = {
      {"x86_64", 2}, {"i686", 1}, {"i386", 1}, {"armv7l", 3}, {"ia64", 4}, {"aarch64", 0}, {"", 0}};
  for (auto [machine, ours] : machines) {
    EXPECT_EQ(OsInfo::ArchitectureFromMachine(machine), ours) << machine;
  }
  const std::pair<uint32_t, const char*> names[] = {
      {0, "Unknown"}, {1, "x86"}, {2, "x64"}, {3, "ARM"}, {4, "IA64"}, {5, "Unknown"}};
  // 5 lies past the named values and gives "Unknown", the same text as 0.
  for (auto [arch, name] : names) EXPECT_EQ(GetArchitectureName(arch), name) << arch;
}

TEST(WindowsVersionTableTest, ThisSystemHasNoWindowsRecord) {
  // No Windows version record is filled here, so the record stays zero and the product name is
  // "Unknown". The architecture still comes from the machine name.
  const OsInfo info;
  const OsVersionRecord& record = info.GetVersionRecord();
  EXPECT_EQ(record.size, 0u);
  EXPECT_EQ(record.majorVersion, 0u);
  EXPECT_EQ(record.minorVersion, 0u);
  EXPECT_EQ(info.GetWindowsProductName(), "Unknown");
  const std::string machine = T::RunProgram({"uname", "-m"}).out;
  // uname ends its output with a newline, so only the text before it is passed on.
  EXPECT_EQ(info.GetArchitecture(), OsInfo::ArchitectureFromMachine(machine.substr(0, machine.find('\n'))));
}

TEST(SystemFactRulesTest, MemoryIsRoundedUpToMultiplesOf32MiB) {
  // Each row pairs a byte count with the expected MiB. The bytes are cut to whole MiB first and
  // then rounded up to 32, so 4001 MiB gives 4032 but 4000 MiB plus one byte stays 4000. Zero
  // stays zero, and the all-ones row checks that the largest input does not overflow.
  const std::pair<uint64_t, uint64_t> rows[] = {
      {4000ull << 20, 4000},         {4001ull << 20, 4032},  {(4000ull << 20) + 1, 4000},
      {0, 0},                        {1ull << 20, 32},       {(31ull << 20) + 5, 32},
      {64ull << 30, 65536},          {~0ull, (~0ull >> 20) / 32 * 32 + 32},
  };
  for (auto [bytes, mb] : rows) EXPECT_EQ(RoundUpMemoryMB(bytes), mb) << bytes;
}

TEST(SystemFactRulesTest, VersionTextsAndWords) {
  Version dx;
  // The second field is the major version and the third the minor, so "4.09.00.0904" reads as 9.0
  // and "4.08.01.0881" as 8.1. The first and last fields are dropped.
  EXPECT_TRUE(ParseDirectXVersion("4.09.00.0904", dx));
  EXPECT_EQ(dx, Version(9, 0, 0, 0));
  EXPECT_TRUE(ParseDirectXVersion("4.08.01.0881", dx));
  EXPECT_EQ(dx, Version(8, 1, 0, 0));
  // Each bad text must fail and also reset the output to an empty Version, so nothing from the
  // parse before it survives.
  for (const char* bad : {"", "4", "4.09", "x.09.00", "4.09."}) {
    EXPECT_FALSE(ParseDirectXVersion(bad, dx)) << bad;
    EXPECT_EQ(dx, Version()) << bad;
  }

  // Each 32-bit half splits into two 16-bit words, high word first. So 0x00060014 gives 6 and 20,
  // and 0x000A1234 gives 10 and 0x1234.
  EXPECT_EQ(VersionFromDriverQuad(0x00060014, 0x000A1234), Version(6, 20, 10, 0x1234));
  EXPECT_EQ(VersionFromDriverQuad(0xFFFF0001, 0x00020003), Version(0xFFFF, 1, 2, 3));

  const std::pair<const char*, Version> numbers[] = {
      {"k6.1.0-18-amd64", Version(6, 1, 0, 18)},
      {"1.2", Version(1, 2, 0, 0)},
      {"", Version()},
      {"v99999999999.5", Version(0xFFFFFFFF, 5, 0, 0)},
  };
  for (const auto& [text, version] : numbers) EXPECT_EQ(FirstFourNumbers(text), version) << text;

  // Only the low 16 bits count, with the high byte as major and the low byte as minor: 0x0300 is
  // 3.0 and 0x0201 is 2.1.
  EXPECT_EQ(PixelShaderVersionText(0xFFFF0300), "3.0");
  EXPECT_EQ(PixelShaderVersionText(0x0201), "2.1");
  EXPECT_EQ(PixelShaderVersionText(0), "0.0");
}

// --- Probes on fixture trees ----------------------------------------------

TEST(SystemFactsTreeTest, IntelLaptopWithSound) {
  Tree t;
  MakeIntelLaptop(t, true);
  // Gather reads every fact from the tree, so the fixture alone decides each expected value.
  const SystemFacts f = SystemInfo::Gather(t.Root());
  EXPECT_EQ(f.totalPhysicalBytes, 4097024ull * 1024);
  EXPECT_EQ(f.availablePhysicalBytes, 1024256ull * 1024);
  EXPECT_EQ(f.memoryLoad, 75u);  // 3072768 of 4097024 in use
  // 4097024 kB is exactly 4001 MiB, which rounds up to 4032.
  EXPECT_EQ(RoundUpMemoryMB(f.totalPhysicalBytes), 4032u);
  EXPECT_EQ(f.processorCount, 2u);
  ASSERT_EQ(f.processorNames.size(), 2u);
  EXPECT_EQ(f.processorNames[1], "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz");
  EXPECT_EQ(f.osName, "Debian GNU/Linux 12 (bookworm)" + Suffix64());
  // A Linux name gets the generic code 199, the same code as an unlisted Windows version in the
  // table above.
  EXPECT_EQ(f.osVersionCode, 199);
  // card0 is the first adapter: not card1, nor the connector or render node.
  EXPECT_EQ(f.graphicsAdapter.vendorId, 0x8086u);
  EXPECT_EQ(f.graphicsAdapter.deviceId, 0x5917u);
  EXPECT_EQ(f.graphicsAdapter.description, "Intel Corporation UHD Graphics 620");
  // An adapter was found but has no shader version, so the text is "0.0". The empty machine below,
  // with no adapter at all, leaves it empty.
  EXPECT_EQ(f.graphicsAdapter.pixelShaderVersion, "0.0");
  // There is no module version file, so the driver version stays empty; the next test adds one.
  EXPECT_EQ(f.graphicsDriverVersion, Version());
  EXPECT_EQ(f.soundCardName, "HDA Intel PCH");
  // The card name is the text after " - " on the first card's line. The driver version comes from
  // the sound version line by the first-four-numbers rule: k6.1.0-18 gives 6.1.0.18.
  EXPECT_EQ(f.soundDriverVersion, Version(6, 1, 0, 18));
  EXPECT_EQ(f.directXVersion, Version());
}

TEST(SystemFactsTreeTest, AdapterWithoutNameListAndWithDriverVersion) {
  Tree t;
  MakeIntelLaptop(t, false);
  // Because the driver link names i915, this module file supplies the graphics driver version.
  t.File("sys/module/i915/version", "2.3.17.65539\n");
  const SystemFacts f = SystemInfo::Gather(t.Root());
  // With no pci.ids file the description is the hex vendor and device plus the driver name.
  EXPECT_EQ(f.graphicsAdapter.description, "PCI 8086:5917 (i915)");
  EXPECT_EQ(f.graphicsDriverVersion, Version(2, 3, 17, 65539));
  // The low dword carries the last two words, each cut to 16 bits.
  EXPECT_EQ(f.graphicsAdapter.driverVersionLow, (17u << 16) | (65539u & 0xFFFF));
}

TEST(SystemFactsTreeTest, MachineWithNothingLeavesEveryFactEmpty) {
  Tree t;
  // Only an unrelated file exists, so every probe finds nothing and the OS name falls back to
  // plain "Linux".
  t.File("README", "an empty machine\n");
  const SystemFacts f = SystemInfo::Gather(t.Root());
  EXPECT_EQ(f.totalPhysicalBytes, 0u);
  EXPECT_EQ(f.memoryLoad, 0u);
  EXPECT_EQ(f.processorCount, 0u);
  EXPECT_TRUE(f.processorNames.empty());
  EXPECT_EQ(f.osName, "Linux" + Suffix64());
  EXPECT_EQ(f.osVersionCode, 199);
  EXPECT_EQ(f.graphicsAdapter.description, "");
  EXPECT_EQ(f.graphicsAdapter.vendorId, 0u);
  // With no adapter found, the shader text is empty rather than "0.0".
  EXPECT_EQ(f.graphicsAdapter.pixelShaderVersion, "");
  EXPECT_EQ(f.soundCardName, "");
  EXPECT_EQ(f.soundDriverVersion, Version());
}

TEST(SystemFactsTreeTest, ArmMachineWithoutModelNamesAndNoSoundCards) {
  Tree t;
  // There is no os-release file and no online list, so the OS name must come from the kernel
  // release file and the processor count from the cpuinfo entries.
  t.File("proc/cpuinfo", kArmCpuinfo)
      .File("proc/meminfo", "MemTotal: 1024 kB\nMemFree: 256 kB\n")
      .File("proc/sys/kernel/osrelease", "6.1.21-v8+\n")
      .File("proc/asound/cards", "--- no soundcards ---\n")
      .File("proc/asound/version", "Advanced Linux Sound Architecture Driver Version k6.1.21.\n");
  const SystemFacts f = SystemInfo::Gather(t.Root());
  EXPECT_EQ(f.processorCount, 2u);  // from the cpuinfo entries, as no online list exists
  EXPECT_EQ(f.processorNames, (std::vector<std::string>{"", ""}));
  EXPECT_EQ(f.availablePhysicalBytes, 256u * 1024);  // MemFree without MemAvailable
  // 1024 kB total with 256 kB free leaves 768 kB in use, which is 75 percent, the laptop's load
  // from different numbers.
  EXPECT_EQ(f.memoryLoad, 75u);
  EXPECT_EQ(f.osName, "Linux 6.1.21-v8+" + Suffix64());
  // "--- no soundcards ---" holds no card line, so the name stays empty. The driver version stays
  // empty as well, even though a version file exists.
  EXPECT_EQ(f.soundCardName, "");
  EXPECT_EQ(f.soundDriverVersion, Version());
}

TEST(SystemFactsTreeTest, OnlineProcessorListsAreCounted) {
  // Ranges count both ends and commas separate entries, so "0-3,6,8-9" is 4+1+2 = 7. A list that
  // cannot be parsed, or a reversed range, falls back to the two cpuinfo entries.
  const std::pair<const char*, uint32_t> rows[] = {
      {"0-3,6,8-9\n", 7}, {"0\n", 1}, {"0-63\n", 64}, {"garbage\n", 2}, {"3-1\n", 2}};
  for (auto [list, count] : rows) {
    Tree t;
    t.File("sys/devices/system/cpu/online", list).File("proc/cpuinfo", kArmCpuinfo);
    EXPECT_EQ(Kel::Sys::ReadProcessorCount(t.Root()), count) << list;
  }
}

TEST(SystemFactsTreeTest, OsReleaseValuesUnquoteAsPythonReadsThem) {
  // Each line goes into a real file between two other keys. Python's parser reads the same file to
  // give the expected value, covering double quotes, single quotes, no quotes and backslash
  // escapes.
  const char* lines[] = {
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"",
      "PRETTY_NAME='Single quoted & #1'",
      "PRETTY_NAME=Unquoted",
      "PRETTY_NAME=\"Escaped \\\"quote\\\" and \\\\ and \\$HOME\"",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    Tree t;
    // Only usr/lib/os-release is written, so the probe must look there when no etc/os-release
    // exists.
    t.File("usr/lib/os-release", std::string("NAME=x\n") + line + "\nID=x\n");
    const std::string python = T::RunPython(
        "import platform,sys\n"
        "print(platform._parse_os_release(open(sys.argv[1]))['PRETTY_NAME'], end='')\n",
        {t.Root() + "/usr/lib/os-release"});
    EXPECT_EQ(Kel::Sys::ReadOsPrettyName(t.Root()), python);
  }
}

TEST(SystemFactsTreeTest, PciNamesComeFromTheVendorsOwnList) {
  Tree t;
  // This list sits under usr/share/hwdata, while the laptop fixture uses usr/share/misc, so the
  // lookup must find it here too.
  t.File("usr/share/hwdata/pci.ids", kPciIds);
  // A found device is named as the vendor name, a space, then the device name. Vendor 8087 has no
  // devices and 10de is absent from the list; both give an empty string rather than the vendor
  // name alone.
  EXPECT_EQ(Kel::Sys::LookupPciDeviceName(t.Root(), 0x8086, 0x5917), "Intel Corporation UHD Graphics 620");
  EXPECT_EQ(Kel::Sys::LookupPciDeviceName(t.Root(), 0x1002, 0x5917), "Advanced Micro Devices, Inc. [AMD/ATI] Not the Intel one");
  EXPECT_EQ(Kel::Sys::LookupPciDeviceName(t.Root(), 0x8087, 0x5917), "");
  EXPECT_EQ(Kel::Sys::LookupPciDeviceName(t.Root(), 0x10de, 0x1c8d), "");
}

TEST(SystemFactsTreeTest, MacAddressOfTheFirstEthernetInterfaceByName) {
  struct Nic {
    const char* name;
    const char* type;
    const char* address;
  };
  struct Case {
    const char* label;
    std::vector<Nic> nics;
    uint64_t expected;
  };
  // Only type 1 interfaces with a nonzero address count, and the first of them by name wins, so
  // eth0 sorts ahead of wlan0 although both qualify. Uppercase hex is accepted, but dashes as
  // separators make an address unusable and give 0.
  const Case cases[] = {
      {"loopback first, then two cards",
       {{"lo", "772", "00:00:00:00:00:00"}, {"wlan0", "1", "aa:bb:cc:dd:ee:ff"},
        {"eth0", "1", "02:fc:00:00:00:01"}},
       0x02fc00000001ull},
      {"all-zero and non-Ethernet skipped",
       {{"dummy0", "1", "00:00:00:00:00:00"}, {"ib0", "32", "80:00:00:48:fe:80:00:00:00:00:00:00:00:00:00:00:00:00:00:01"},
        {"tun0", "65534", ""}, {"veth9", "1", "FE:ED:00:00:BE:EF"}},
       0xfeed0000beefull},
      {"nothing usable", {{"lo", "772", "00:00:00:00:00:00"}}, 0},
      {"malformed address", {{"eth0", "1", "02-fc-00-00-00-01"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Tree t;
    t.File("README", "");
    for (const Nic& n : c.nics) {
      // Each file ends in a newline, as the kernel writes it, so the reader must cope with the
      // trailing newline.
      t.File(std::string("sys/class/net/") + n.name + "/type", std::string(n.type) + "\n");
      t.File(std::string("sys/class/net/") + n.name + "/address", std::string(n.address) + "\n");
    }
    EXPECT_EQ(Kel::Sys::ReadPrimaryMacAddress(t.Root()), c.expected);
  }
}

// --- The running machine, loosely -----------------------------------------

std::map<std::string, std::string> ParseLines(const std::string& text) {
  // Lines are split at the first '=', so a value may itself contain '='. Lines without '=' are
  // dropped, and a repeated key keeps its last value.
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

TEST(SystemInfoMachineTest, CollectedFactsMatchThePythonView) {
  // The facts come from a child process running the system_info scenario, which prints one
  // key=value line per fact.
  const T::ChildResult r = T::RunScenario({"system_info"});
  ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
  auto v = ParseLines(r.out);
  // Before Collect the getters give the defaults.
  EXPECT_EQ(v["before.osName"], "Windows Version");
  EXPECT_EQ(v["before.osCode"], "0");
  EXPECT_EQ(v["before.memoryMB"], "0");
  EXPECT_EQ(v["vista"], "1 older=0");
  EXPECT_EQ(v["after.osCode"], "199");

  // Python prints three lines in this order: total memory rounded up to 32 MiB as RoundUpMemoryMB
  // does, the online processor count, and the os-release pretty name. The third line is empty when
  // no os-release file exists.
  const std::string python = T::RunPython(
      "import os, platform\n"
      "total = os.sysconf('SC_PAGE_SIZE') * os.sysconf('SC_PHYS_PAGES')\n"
      "mb = total >> 20\n"
      "print(mb if mb % 32 == 0 else (mb // 32 + 1) * 32)\n"
      "print(os.sysconf('SC_NPROCESSORS_ONLN'))\n"
      "try:\n"
      "  print(platform.freedesktop_os_release()['PRETTY_NAME'])\n"
      "except OSError:\n"
      "  print('')\n");
  std::istringstream lines(python);
  std::string memoryMB, processors, pretty;
  std::getline(lines, memoryMB);
  std::getline(lines, processors);
  std::getline(lines, pretty);
  EXPECT_EQ(v["after.memoryMB"], memoryMB);
  EXPECT_EQ(v["after.processors"], processors);
  // With no pretty name from Python, the OS name is not checked.
  if (!pretty.empty()) {
    EXPECT_EQ(v["after.osName"], pretty + (v["wow64"] == "1" ? " 64-bit" : ""));
  }
  EXPECT_EQ(v["processorPastEnd"], "");
  EXPECT_EQ(v["directx"], "0.0.0.0");
  // Only a machine without the card list is sure to have no sound name; otherwise the name goes
  // unchecked.
  if (!fs::exists("/proc/asound/cards")) {
    EXPECT_EQ(v["sound"], "");
  }
  // A live machine changes between reads, so only these bounds are checked: the load is a
  // percentage, and available memory cannot exceed the total.
  EXPECT_LE(std::stoul(v["load"]), 100u);
  EXPECT_LE(std::stoull(v["availableMB"]), std::stoull(v["after.memoryMB"]));
}

TEST(SystemInfoMachineTest, ProcessorNameMatchesLscpu) {
  T::ChildOptions options;
  // The C locale keeps lscpu's labels in English, which the parse below looks for.
  options.env = {{"LC_ALL", "C"}};
  const T::ChildResult lscpu = T::RunProgram({"lscpu"}, options);
  std::string model;
  std::istringstream in(lscpu.out);
  for (std::string line; std::getline(in, line);) {
    // 11 is the length of "Model name:", so the value starts at the first non-space after the
    // label; the last such line wins.
    if (line.rfind("Model name:", 0) == 0) model = line.substr(line.find_first_not_of(" ", 11));
  }
  if (model.empty()) GTEST_SKIP() << "lscpu names no model here";
  // With "/" as the root the probe reads the live /proc.
  const std::vector<std::string> names = Kel::Sys::ReadProcessorNames("/");
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], model);
}

TEST(SystemInfoMachineTest, MacAddressIsWhatPythonFindsOnASingleCardMachine) {
  int cards = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/class/net", ec)) {
    const std::string type = T::ReadFileBytes(entry.path() / "type");
    const std::string address = T::ReadFileBytes(entry.path() / "address");
    // Cards are counted by the rules the probe uses: type 1, an address that is not all zeros, and
    // a name other than lo. The file texts are compared with their trailing newlines.
    if (type == "1\n" && address != "00:00:00:00:00:00\n" && entry.path().filename() != "lo") ++cards;
  }
  const uint64_t ours = Kel::Sys::ReadPrimaryMacAddress("/");
  if (cards == 0) {
    EXPECT_EQ(ours, 0u);
    return;
  }
  // With several cards Python chooses by rules of its own; one card pins the value.
  const std::string python = T::RunPython("import uuid\nprint(uuid.getnode(), end='')\n");
  // With exactly one card the two values must agree; with more, the value is only required to be
  // nonzero.
  if (cards == 1) {
    EXPECT_EQ(std::to_string(ours), python);
  }
  EXPECT_NE(ours, 0u);
}

TEST(SystemInfoMachineTest, MemoryAndWorkingSetAgreeWithTheKernelsOtherViews) {
  Kel::Sys::MemoryStatus status;
  // On the live system the total must equal page size times the number of physical pages exactly.
  ASSERT_TRUE(Kel::Sys::ReadMemoryStatus("/", &status));
  const std::string pages = T::RunPython(
      "import os\nprint(os.sysconf('SC_PAGE_SIZE') * os.sysconf('SC_PHYS_PAGES'), end='')\n");
  EXPECT_EQ(std::to_string(status.totalBytes), pages);

  // Reading the working set on both sides of the ps call brackets its figure. ps reports resident
  // size in KiB, hence the multiply by 1024, and 4 MiB of slack either way allows for growth or
  // shrinkage in between.
  const uint64_t before = Kel::Sys::ReadWorkingSetBytes("/");
  const T::ChildResult ps = T::RunProgram({"ps", "-o", "rss=", "-p", std::to_string(::getpid())});
  const uint64_t after = Kel::Sys::ReadWorkingSetBytes("/");
  const uint64_t psBytes = std::stoull(ps.out) * 1024;
  const uint64_t slack = 4ull << 20;
  EXPECT_GE(psBytes + slack, std::min(before, after));
  EXPECT_LE(psBytes, std::max(before, after) + slack);
}

TEST(SystemInfoMachineTest, FreeDiskSpaceIsWhatDfReportsAsAvailable) {
  T::TempDir dir;
  // A fresh temporary directory gives a path that surely exists, on the file system the tests
  // write to.
  const uint64_t ours = GetFreeDiskSpace(dir.Str());
  const std::string python = T::RunPython(
      "import shutil,sys\nprint(shutil.disk_usage(sys.argv[1]).free, end='')\n", {dir.Str()});
  const uint64_t theirs = std::stoull(python);
  // Other programs write meanwhile: close, not equal.
  const uint64_t slack = 256ull << 20;
  EXPECT_LE(ours, theirs + slack);
  EXPECT_GE(ours + slack, theirs);
  // A path that does not exist gives 0 rather than failing.
  EXPECT_EQ(GetFreeDiskSpace(dir.Str() + "/does/not/exist"), 0u);
}

}  // namespace
