// ProcessStartup.h: the once-only start of the process and its final clean-up.
//
// InitProcess starts the application environment, the option store and the
// server environment, so it sits here, in the first folder that sees all of
// them. The process-wide pieces it uses that need nothing of this folder live
// lower, where the crash handler and the system facts can use them too: named
// mutexes (platform/NamedMutex.h), the saved command line
// (platform/CommandLine.h), system error texts (core/SystemErrorText.h),
// IsWow64 (core/IsWow64.h), the abnormal-end handlers
// (core/TerminateHandler.h). The crash handler (config/CrashHandler.h) and the
// single-instance rule (config/SingleInstance.h) have their own headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

// InitProcess flag: the installation root starts from the current directory
// instead of the program file's folder.
inline constexpr uint32_t kInitFromCurrentDirectory = 2;

// Runs once per process, on the UI thread, before any other thread exists:
// chooses the installation root and makes it the current directory, starts
// the application environment and the crash handler, parses the command line
// into the caller's options (errors dropped), applies the option overrides,
// loads the server environment, attaches the calling thread as the main
// thread, installs the abnormal-end handlers and deletes the program's old
// "<base>.log" and "<base>.dmp" in the installation root. A second call is a
// fatal stop ("1"). A root that cannot be made current throws
// boost::filesystem::filesystem_error.
void InitProcess(uint32_t flags, const boost::program_options::options_description& options);

// Final clean-up; before InitProcess a fatal stop ("0").
void ShutdownProcess();

// True once InitProcess has begun; never cleared.
bool IsProcessStarted();

// The folder the root is chosen from: the parent of `folder` when its last
// element, lower-cased, is exactly "bin32" or "bin64", else `folder` itself.
std::string ChooseInstallRoot(const std::string& folder);
// Chooses the root (from the current directory with kInitFromCurrentDirectory,
// else from the program file's folder), makes it the current directory and
// returns it.
std::string SetInstallRoot(uint32_t flags);

// Fills `overrides` from "<baseName>.cfg" in the current directory (empty
// when there is none), adds an "options" group and `options` to the
// process-wide options description, parses the command line with unknown
// options allowed, stores it in `variables` and notifies the bound variables.
// A std::exception on the way is dropped: what was stored before it stays.
void LoadOptions(const std::string& baseName, std::vector<std::string>& overrides,
                 const boost::program_options::options_description& options,
                 boost::program_options::variables_map& variables);

// Every option declared for the process (line length 80, description column 40).
boost::program_options::options_description& GetProcessOptionsDescription();
// The command line as InitProcess parsed it.
const boost::program_options::variables_map& GetCommandLineVariables();
