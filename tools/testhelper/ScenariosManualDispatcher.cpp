// ScenariosManualDispatcher.cpp: exceptions that leave a ManualDispatcher's
// Dispatch and nothing catches, which end the process.
#include <stdexcept>
#include <string>

#include "core/Exception.h"
#include "core/ManualDispatcher.h"
#include "tools/testhelper/Scenario.h"
#include "tools/testhelper/TrapReport.h"

using Kel::TestHelper::Say;

// args: "catch" or "nocatch", then "kel" or "std" for the kind thrown.
KEL_SCENARIO(manual_dispatcher_throws) {
  if (args.size() != 2) return 64;
  const bool catchExceptions = args[0] == "catch";
  const bool kel = args[1] == "kel";
  Kel::ManualDispatcher d("", 512, catchExceptions);
  d.Post([kel] {
    if (kel) throw Kel::Exception("escaped from the dispatcher");
    throw std::runtime_error("escaped from the dispatcher");
  });
  Say("posted\n");
  d.Dispatch();
  Say("survived\n");
  return 0;
}
