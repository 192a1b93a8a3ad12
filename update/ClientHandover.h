// ClientHandover.h: the second half of a client update. The downloaded zip
// copies are unpacked into the temporary "update" folder, each extracted file
// is checked against the list, and the updater program
// "bin32/QuorvaneUpdater.exe" is run to copy them into the installation and
// to delete stale package descriptors. The launcher cannot do that itself: its
// own files may be in use, and it may lack the rights to write there.
//
// The updater runs directly when the installation is writable; otherwise, or
// when a direct run failed, it runs elevated (pkexec). Without pkexec no
// elevation is available and the run fails (code 6). A declined elevation
// asks "Try again" (string 105); Cancel ends the update with code 2.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "update/ClientUpdate.h"
#include "update/FileList.h"

namespace Kel {
class ThreadJob;
}

namespace Kel::UpdateManager {

inline constexpr const char* kUpdaterPath = "bin32/QuorvaneUpdater.exe";
inline constexpr const char* kDescriptorFolder = "program_data/file_descs";
inline constexpr uint32_t kStringUpdaterNotStarted = 105;
inline constexpr const char* kMoveStatusText = "Moving planet data. This may take a while.";
inline constexpr uint32_t kParentWaitMs = 10000;
inline constexpr uint32_t kQuickEntryMs = 250;
inline constexpr uint32_t kQuickEntryPauseMs = 150;

inline constexpr int kUpdaterModeUpdate = 0;
inline constexpr int kUpdaterModePurge = 1;

// Outcomes of one updater run.
inline constexpr uint32_t kRunFailed = 0;     // non-zero exit of a direct run
inline constexpr uint32_t kRunSucceeded = 1;  // exit code 0
inline constexpr uint32_t kRunDeclined = 2;   // the user declined elevation

// One start of the updater: the program, its arguments (passed as they are,
// no shell) and the same command as one line of text, each argument in double
// quotes with "&" escaping '"' and '&' inside the purge paths.
struct UpdaterCommand {
  std::string program;
  std::vector<std::string> args;
  std::string text;
};

// Mode 0: "--update-client" UPDATE BASE [--purge REL...]; mode 1: "--purge"
// BASE REL... (its text begins with a blank). Another mode throws code 6.
// The updater is update/bin32/... when the update brought one, else the
// installed one.
UpdaterCommand BuildUpdaterCommand(int mode, const TempFolderSet& folders, const std::vector<std::string>& stale);

// Unpacks every changed entry's zip into update/<parent of its path>, sets the
// entry's file to the one time stamp taken at the start and checks it against
// the list's size and SHA-1; no zip may write more than the listed size.
// Stops without error when the run is aborted. File-system errors (a folder
// that cannot be made, a full disk) and a mismatch with the list throw code 5;
// errors of the archive itself leave as Kel::Exception (code 7).
void ExtractUpdate(UpdateRun& run);

// Descriptors in base/program_data/file_descs ending in ".xbc" whose listed
// path is none of `descriptors` (compared exactly, letter case included), as
// relative native paths in walk order.
std::vector<std::string> FindStaleDescriptors(const std::string& base, const std::vector<FileEntry>& descriptors);

// Starts the command and waits for it: kRunSucceeded on exit 0; on another
// exit code throws code 6 when `failOnExitCode`, else kRunFailed; kRunDeclined
// when the user declined elevation. A start failure throws code 6.
uint32_t RunAndWait(const UpdaterCommand& command, bool elevated, bool failOnExitCode);

// Runs the updater (directly or elevated, asking again while elevation is
// declined and the user says "Try again"). True when it succeeded; false when
// the user gave up. Throws code 6 when it failed.
bool RunUpdater(int mode, const TempFolderSet& folders, const std::vector<std::string>& stale, UpdateRun* run);

// The step after the downloads: extraction, then (unless aborted) the updater.
// Returns the run's code candidate, or 2 when aborted or declined.
uint32_t InstallClientUpdate(UpdateRun& run);
// Runs the updater in purge mode on `base` when descriptors are stale; false
// when the user gave up.
bool PurgeStaleDescriptors(const std::string& base, const std::vector<FileEntry>& descriptors);
// Installs the two steps above into the update procedure.
void InstallHandoverSteps();

// The content move: the updater moves the public users' data folder into
// `targetFolder` and stores the new parent folder in the machine setting
// "PublicUsersDataParentFolder". It runs directly when this process may write
// the source, its parent folder, the target (or where it will be made) and
// that setting's store, so the moved data stays the player's; otherwise it
// runs elevated, asking "Try again" while elevation is declined. A direct run
// that fails is not tried again elevated: the updater refused for a reason
// (the destination in use), and as root it would leave root's files in the
// player's folders. A failed move removes the hidden copy that a copying
// move of this source left (core/ContentMoveStaging.h), and the target folder
// again when it made it and it is empty. StartContentMove returns
// at once; the result reaches the main dialog as kMsgContentMoveEnded
// (0 moved, 1 not).
void StartContentMove(std::shared_ptr<Kel::ThreadJob> job, const std::string& targetFolder);
// The move itself on the calling thread: `source` (absolute) goes to
// targetFolder + its last element. 0 when moved, else 1.
uint32_t MoveContent(const std::string& source, const std::string& targetFolder);

// The arguments of the launcher's restart: "--quiet" "--wait-for-parent" pid.
std::vector<std::string> BuildRestartArguments(pid_t ownPid);
// Starts the launcher's program file (recorded at start-up, not read now: it
// may have been replaced) with the restart arguments and does not wait.
bool RestartSelf();
// True when the process `pid` ended within `timeoutMs`; false when it did not,
// or cannot be watched (already gone).
bool WaitForProcessExit(pid_t pid, uint32_t timeoutMs);

// What one elevated start gave: not started (no elevation available, or not
// authorised), declined by the user, or the updater's exit code. The default
// uses pkexec when it exists.
struct ElevatedResult {
  bool started = false;
  bool declined = false;
  uint32_t exitCode = 1;
};
using ElevatedRunner = std::function<ElevatedResult(const UpdaterCommand& command)>;

// Test-only hooks; empty or 0 restores the product's behaviour.
void SetElevatedRunnerForTesting(ElevatedRunner runner);
// Forces the access check's answer: -1 product, 0 no access, 1 access.
void SetDirectAccessForTesting(int access);
void SetExtractionPauseForTesting(bool pause);
void SetProgramPathForTesting(const std::string& path);
// The updater the content move starts, in place of the installation's.
void SetMoveUpdaterForTesting(const std::string& path);

}  // namespace Kel::UpdateManager
