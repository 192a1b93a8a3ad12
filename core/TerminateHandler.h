// TerminateHandler.h: abnormal ends (std::terminate, a pure virtual call,
// abort) turned into a fatal stop, so that they leave a crash report.
#pragma once

// A fatal stop with an empty crash text; should the stop return, exit(1000).
[[noreturn]] void TerminateHandler();

// Installs TerminateHandler as the terminate handler and for SIGABRT. A pure
// virtual call reaches it through std::terminate.
void InstallTerminateHandlers();
