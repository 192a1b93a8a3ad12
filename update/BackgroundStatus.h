// BackgroundStatus.h: the one process-wide record of what the background is
// doing, read by the main dialog whenever it is told that something changed.
//
// Fields, at start: no progress object, empty status text, active false,
// indeterminate false, failed false, show details true, no changed callback.
// One lock guards them; every function may be called from any thread.
//
// SetProgress, StartProgress, BeginIndeterminate and Reset notify: they call
// the changed callback after the record is updated and the lock is released,
// on the calling thread. The callback may therefore read the record or take
// locks of its own without risking a deadlock against a thread that holds
// such a lock while it calls in here. Calls from several threads may overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/DownloadProgress.h"

namespace BackgroundStatus {

std::shared_ptr<Kel::DownloadProgress> GetProgress();
std::string GetStatusText();
// "Time remaining" in the user's language, a space, and the progress object's
// remaining time as hours:minutes:seconds (zero without a progress object).
std::string GetTimeRemainingText();

bool IsActive();
bool IsIndeterminate();
bool HasFailed();
bool GetShowDetails();

// These do not notify: the dialog sees them at the next notifying change or
// its own refresh.
void SetStatusText(const std::string& text);
void SetShowDetails(bool show);
void SetFailed();

// Replaces the changed callback. When it returns, no call of an earlier
// callback is still running, except one on the calling thread itself.
void SetChangedCallback(std::function<void()> callback);

// progress = the object given; active = true.
void SetProgress(std::shared_ptr<Kel::DownloadProgress> progress);
// A new progress object with this total, then SetProgress.
void StartProgress(uint64_t total);
// show details = false, indeterminate = true, active = true.
void BeginIndeterminate();
// active = false, show details = true, indeterminate = false, failed = false;
// the progress object and the status text stay.
void Reset();

// Test-only: every field back to its start value, the callback removed.
void ResetForTesting();

}  // namespace BackgroundStatus
