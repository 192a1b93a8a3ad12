// CrashHandler.h: the process's crash handler.
//
// Installed once during start-up, before the command line is read, and active
// until the process ends: it turns an unhandled fault, including the trap of
// a fatal stop, into crash files and the end of the process.
#pragma once

void InstallCrashHandler();
