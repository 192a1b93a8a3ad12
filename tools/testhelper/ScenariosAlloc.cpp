// ScenariosAlloc.cpp: the small-block allocator running out of memory.
#include <cstdint>
#include <string>

#include "core/SmallAlloc.h"
#include "tools/testhelper/Scenario.h"
#include "tools/testhelper/TrapReport.h"

// small_alloc_oom <tag> <size> [--warm] [--no-fail]: allocates <size> bytes
// with <tag> while every heap request fails. --warm first takes one chunk;
// --no-fail leaves the heap working. The crash line is printed at the trap.
KEL_SCENARIO(small_alloc_oom) {
  if (args.size() < 2) return 2;
  const auto tag = static_cast<uint32_t>(std::stoul(args[0]));
  const size_t size = std::stoull(args[1]);
  bool warm = false;
  bool fail = true;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--warm") warm = true;
    if (args[i] == "--no-fail") fail = false;
  }
  Kel::TestHelper::ReportCrashLineAtTrap();
  if (warm) SmallFree(tag, SmallAlloc(tag, 8));
  SetSmallAllocHeapFailsForTesting(fail);
  SmallAlloc(tag, size);
  return 0;
}

// small_alloc_bad_free: frees a pointer that no allocation returned.
KEL_SCENARIO(small_alloc_bad_free) {
  alignas(16) unsigned char fake[64] = {};
  SmallFree(31, fake + 24);
  return 0;
}
