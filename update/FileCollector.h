// FileCollector.h: the "FileCollector" thread, which answers which files of a
// set of packages still need work without blocking the caller: answering may
// rebuild the content index, which opens every package archive.
//
// Requests are served one at a time in arrival order, with the lock released
// while serving; callbacks run on the collector thread with no lock held.
// Requests still queued when the collector stops are dropped unanswered.
#pragma once

#include <cstdint>
#include <functional>
#include <set>

#include "update/ContentDownloadTypes.h"

namespace FileCollector {

using Callback = std::function<void(bool, const Kel::ContentDownload::UpdatedFileSet&)>;

// Starts the thread; does nothing when it runs already.
void Start();
// Clears the running flag, wakes the thread and joins it.
void Stop();
bool IsRunning();
// Appends a request and returns at once. The callback receives (true, the
// pending files of `packages`), or (false, {}) when the query failed.
void Request(std::set<uint16_t> packages, Callback callback);
// The thread body.
void Run();

}  // namespace FileCollector
