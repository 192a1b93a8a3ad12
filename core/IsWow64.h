// IsWow64.h: whether the operating system is 64-bit.
//
// Callers ask it to pick 64-bit programs, to label the system in reports and
// to name the OS, i.e. they mean "the system runs 64-bit code", which is what
// the question answers here for this process of whatever width.
#pragma once

// Asked once; every later call gives the first answer.
bool IsWow64();
