// TerminateHandler.cpp
#include "core/TerminateHandler.h"

#include <csignal>
#include <exception>

#include "core/FatalStop.h"

namespace {

// The signal number is unused; an abort ends in the same fatal stop as std::terminate, leaving a
// crash report.
void OnAbortSignal(int) { TerminateHandler(); }

}  // namespace

void TerminateHandler() { KEL_FATAL_STOP(""); }

void InstallTerminateHandlers() {
  std::set_terminate(TerminateHandler);
  std::signal(SIGABRT, OnAbortSignal);
}
