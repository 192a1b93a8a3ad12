// ScenariosZip.cpp: package archives opened in a process of their own, so a
// test can run them as another user and see that the process survives.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Exception.h"
#include "packages/Zip.h"
#include "tools/testhelper/Scenario.h"

// zip_open <path> <mode>: "entries <count>", "corrupt <defect>",
// "file exception <code>" or "exception".
KEL_SCENARIO(zip_open) {
  if (args.size() < 2) return 64;
  try {
    Kel::Zip zip(args[0], static_cast<uint32_t>(std::strtoul(args[1].c_str(), nullptr, 10)));
    std::printf("entries %zu\n", zip.ListEntries().size());
  } catch (const Kel::Zip::CorruptException& e) {
    std::printf("corrupt %s\n", Kel::ZipDefectName(e.GetDefect().kind));
  } catch (const Kel::FileException& e) {
    std::printf("file exception %u\n", e.GetErrorCode());
  } catch (const Kel::Exception&) {
    std::printf("exception\n");
  }
  return 0;
}
