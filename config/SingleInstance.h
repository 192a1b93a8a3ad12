// SingleInstance.h: one running copy per mutex name, and the name itself.
//
// The name carries the program (or a given name), the "host.index" option and,
// when asked, the server environment, so that copies for different hosts or
// environments run side by side. The game-client monitor builds the client's
// name with the same function.
#pragma once

#include <cstdint>
#include <string>

#include "platform/NamedMutex.h"

// `name` (the program base name when empty) + "_" + "host.index" (0 when
// absent), then, with `withEnvironment` and a non-empty site name, "_" + the
// site name. The site name must have been loaded.
std::string BuildInstanceMutexName(bool withEnvironment, const std::string& name);

// Creates the mutex with ownership. When it exists already: without `wait`
// false; with `wait` true once it could be taken within `timeoutMs`. On true,
// the handle stays open for the life of the process with `keepHandle` and is
// closed otherwise (which releases the mutex). On false the handle, when there
// is one, stays open in `handle`, and the last error tells why: kErrorAlreadyExists
// when another copy holds the mutex, any other code when the mutex could not be
// made at all (its lock folder unusable, say), which is also told on the error
// output.
bool AcquireSingleInstance(bool wait, const std::string& name, uint32_t timeoutMs,
                           bool keepHandle, bool withEnvironment, Kel::Sys::MutexHandle& handle);
bool AcquireSingleInstance(bool wait, const std::string& name, uint32_t timeoutMs,
                           bool keepHandle, bool withEnvironment);

// The player's text for a mutex that could not be made: the lock folder and the
// cause (`error`, the last error AcquireSingleInstance left).
std::string DescribeInstanceLockFailure(uint32_t error);
