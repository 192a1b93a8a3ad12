// FatalStop.h: the crash text line, the crash flags and the fatal stop.
//
// A fatal stop records one line and ends the process through the crash
// handler. It must work when memory is exhausted, so nothing here allocates:
// the line lives in a fixed buffer and a longer text is cut to fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/Trap.h"

// Crash-flag bit 0: the crash log says "CorruptData=1".
inline constexpr uint32_t kCrashFlagCorruptData = 1;

// The crash text line becomes "CrashInfo=" + text + "\r\n", replacing any earlier one.
void SetCrashInfo(std::string_view text);

// Crash-flag word |= bits.
void SetCrashFlags(uint32_t bits);

// Readers for the crash log writer; safe inside a signal handler.
std::string_view GetCrashInfoLine();
uint32_t GetCrashFlags();

// Test-only: forget the line and the flags.
void ResetCrashInfoForTesting();

// Records `text` and stops the process. Code after the trap runs only when a
// debugger resumes the process.
#define KEL_FATAL_STOP(text)   \
  do {                         \
    ::SetCrashInfo(text);      \
    ::SetCrashFlags(0);        \
    ::Kel::Sys::Trap();        \
    ::exit(1000);              \
  } while (0)
