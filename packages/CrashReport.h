// CrashReport.h: sending the crash dumps of earlier runs to the crash-report
// server, one dump at a time, as an HTTP form POST.
//
// Lives in packages/ because the dump and its log travel in a package-format
// archive (Kel::Zip) and go out over net/HttpRequest.h: this is the lowest
// folder that sees both. The dialog at start-up only forwards to
// FindAndSendCrashReports.
//
// Nothing here throws; every step runs on the user-interface thread and its
// questions go through Kel::Sys::ShowMessageBox. A dump and its log are
// deleted only after a successful upload or when the user declines to send.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Kel {
class Zip;
}

namespace Kel::CrashReport {

// A crash log read into key=value pairs; empty when there is no log.
using CrashLog = std::map<std::string, std::string>;

// The value of `key`, or "" when absent.
std::string GetLogValue(const CrashLog& log, const std::string& key);

// Sends every "quorvane*.dmp", then every "trailgate*.dmp" of the crashes
// folder; `dataDamaged` becomes true when any log says the game data was
// damaged, and the data-damage message is then shown once.
void FindAndSendCrashReports(bool& dataDamaged);

// One dump: asks (unless `automatic`), uploads with retries, deletes when sent
// or declined. Sets `dataDamaged` when the log says so (it is never cleared).
void SendCrashReport(const std::string& dumpPath, bool automatic, bool& dataDamaged);

// The "crashInfo" element for a dump whose log (at `logPath`, possibly
// missing) was read into `log`; missing values come from the current system.
std::string BuildCrashInfoXml(const CrashLog& log, const std::string& logPath);

// The request body: both values percent-encoded, the archive as Base64 text.
std::string BuildCrashReportForm(const std::string& crashInfoXml, const std::string& zipBytes);

// Writes "crash.zip" in the crashes folder with the dump (when it is not
// empty) and the log (when it exists), and reads it into `zipBytes`. False
// when a file that exists cannot be read or stored, or the archive cannot be
// written.
bool CreateCrashZip(const std::string& dumpPath, const std::string& logPath, std::string& zipBytes);

// Stores the file, deflated at level 9, under its bare name. False when it
// cannot be read, is too large for an entry, or cannot be stored.
bool AddFileToZip(Zip& archive, const std::string& path);

// Deletes the dump, then its log; missing files are ignored.
void DeleteCrashFiles(const std::string& dumpPath);

// The site id reported when no site name is set.
inline constexpr const char* kDefaultCrashSiteId = "qvlive01";

}  // namespace Kel::CrashReport

namespace Kel::CrashReport {

// Dumps larger than this are left out of the archive (the log still goes),
// so that one huge dump neither exhausts memory nor blocks every later start.
inline constexpr uint64_t kMaxCrashDumpBytes = 256ull << 20;

// Test-only: another dump limit; 0 restores kMaxCrashDumpBytes.
void SetMaxDumpBytesForTesting(uint64_t bytes);

}  // namespace Kel::CrashReport
