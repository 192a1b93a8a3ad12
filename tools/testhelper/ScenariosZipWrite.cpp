// ScenariosZipWrite.cpp: package writes that fail for real, in a process of
// its own whose file size limit makes the disk "full" at a chosen size.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Crc32.h"
#include "core/Exception.h"
#include "packages/Zip.h"
#include "tools/testhelper/Scenario.h"

// zip_add_past_size_limit <path> <limit> <size>: opens the package for
// writing, limits files to <limit> bytes and adds an entry "big" of <size>
// stored bytes. Prints "added", or "corrupt <defect> <modified|unchanged>",
// or "exception"; the archive then commits as it is destroyed.
KEL_SCENARIO(zip_add_past_size_limit) {
  if (args.size() < 3) return 64;
  std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
  Kel::Zip zip(args[0], Kel::Zip::Write);
  const rlimit limit{std::strtoull(args[1].c_str(), nullptr, 10),
                     std::strtoull(args[1].c_str(), nullptr, 10)};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 65;
  const std::string data(std::strtoul(args[2].c_str(), nullptr, 10), 'q');
  FileDesc desc;
  desc.crc32 = Crc32(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  desc.storedCrc32 = desc.crc32;
  desc.size = desc.storedSize = static_cast<uint32_t>(data.size());
  try {
    zip.AddEntry("big", desc, data.data(), desc.storedSize);
    std::printf("added\n");
  } catch (const Kel::Zip::CorruptException& e) {
    std::printf("corrupt %s %s\n", Kel::ZipDefectName(e.GetDefect().kind),
                zip.IsModified() ? "modified" : "unchanged");
  } catch (const Kel::Exception&) {
    std::printf("exception\n");
  }
  return 0;
}
