// ScenariosManualDispatcher.cpp: exceptions that leave a ManualDispatcher's
// Dispatch and nothing catches, which end the process.
#include <cstring>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "core/Exception.h"
#include "core/ManualDispatcher.h"
#include "tools/testhelper/Scenario.h"

namespace {

void Say(const char* text) {
  // Unbuffered, so nothing is lost when the process ends by a signal.
  [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, text, std::strlen(text));
}

}  // namespace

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
