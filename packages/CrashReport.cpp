/*
 * Finds crash dumps left by earlier runs and handles each one: it reads the key-value log beside
 * the dump (same name, extension "log"), asks the user unless automatic sending is set, and
 * uploads. An upload packs the dump and the log into a zip in the crashes folder, reads the zip
 * back, and posts it base64- and URL-encoded in a form. The form also carries an XML summary built
 * from log values, with system queries filling in values the log lacks. Both files are deleted
 * after a successful upload or when the user declines; after a failure the user may retry,
 * otherwise the files stay for the next start.
 */
#include "packages/CrashReport.h"

#include <atomic>
#include <charconv>
#include <exception>
#include <sstream>

#include "config/CrashHandler.h"
#include "config/LangString.h"
#include "config/OptionKeys.h"
#include "config/OptionStore.h"
#include "config/AppEnvironment.h"
#include "config/RegistrySetting.h"
#include "config/RegistrySettings.h"
#include "config/ServerEnvironment.h"
#include "core/Crc32.h"
#include "core/FileTimeValue.h"
#include "core/FilesAndPaths.h"
#include "core/IsWow64.h"
#include "core/KelMemoryStream.h"
#include "core/KelURI.h"
#include "core/RawDeflate.h"
#include "core/SystemInfo.h"
#include "core/TextUtils.h"
#include "net/HttpRequest.h"
#include "net/HttpRequestDesc.h"
#include "packages/FileDesc.h"
#include "packages/Zip.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"
#include "platform/SystemFacts.h"

namespace Kel::CrashReport {
namespace {

constexpr uint32_t kIconHand = 0x10;
constexpr uint32_t kIconError = 0x10;
constexpr uint32_t kRetryCancel = 0x5;
constexpr int kIdRetry = 4;

constexpr uint32_t kStringDataDamaged = 111;
constexpr uint32_t kStringDataDamagedCaption = 112;
constexpr uint32_t kStringSubmitInfo = 114;
constexpr uint32_t kStringAbnormalEnd = 116;

const char* const kDefaultReportUrl = "http://crashreport.quorvane.example/crashreport.xml";

// 0 means the built-in kMaxCrashDumpBytes limit applies; only SetMaxDumpBytesForTesting sets it.
std::atomic<uint64_t> g_maxDumpBytes{0};

uint64_t MaxDumpBytes() {
  const uint64_t limit = g_maxDumpBytes.load();
  return limit != 0 ? limit : kMaxCrashDumpBytes;
}

// Writes "<name>" now and "</name>" when the scope ends.
class XmlTag {
 public:
  // Tags close in reverse order of construction, so element tags made inside a scope close before
  // the enclosing root tag. The name pointer is kept rather than copied, so it must outlive the
  // tag.
  XmlTag(const char* name, std::ostream& out) : name_(name), out_(out) { out_ << '<' << name_ << '>'; }
  ~XmlTag() { out_ << "</" << name_ << '>'; }
  XmlTag(const XmlTag&) = delete;
  XmlTag& operator=(const XmlTag&) = delete;

 private:
  const char* name_;
  std::ostream& out_;
};

// Only the value is escaped; the element name is written as it is.
void WriteElement(std::ostream& out, const char* name, const std::string& value) {
  XmlTag tag(name, out);
  out << XmlEscapeText(value);
}

// The whole text as a decimal number of type T; 0 when empty or not one.
template <typename T>
T ParseNumber(const std::string& text) {
  // "+42" gives 42. "42x", "" and numbers out of range give 0, because from_chars reports an error
  // or stops early. "-5" gives -5 for int32_t but 0 for uint64_t.
  T value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars takes no leading '+', so one is skipped here; "+-5" still fails.
  if (first != last && *first == '+') ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return 0;
  return value;
}

// "1" and "true" (any case) are true; every other text is false.
bool ParseLogBool(const std::string& text) {
  // " TRUE " counts as true after trimming and lowering; "yes" and "on" are false.
  const std::string lower = ToLower(Trim(text));
  return lower == "1" || lower == "true";
}

std::string LogOr(const CrashLog& log, const char* key, const std::string& fallback) {
  std::string value = GetLogValue(log, key);
  return value.empty() ? fallback : value;
}

// The time is chosen in this order: the log's own "Created" value, then the log file's creation
// time, then its last-write time, then the current time.
std::string LogOrTime(const CrashLog& log, const std::string& logPath) {
  std::string created = GetLogValue(log, "Created");
  if (!created.empty()) return created;
  FileTimeValue time;
  if (FileExists(logPath) && GetFileCreationTime(logPath, time)) return time.ToString();
  // File systems without a birth time: the log is written once, so its
  // modification time is when it was made.
  Kel::Sys::FileInfo info;
  // A last-write time of 0 is treated as unknown, so the current time is used.
  if (FileExists(logPath) && Kel::Sys::GetFileInfo(ToNativePath(logPath), &info) && info.lastWriteTime != 0)
    return FileTimeValue::FromTicks(info.lastWriteTime).ToString();
  time.SetToNow();
  return time.ToString();
}

std::string CrashSiteId() {
  std::string site = GetSiteName();
  return site.empty() ? std::string(kDefaultCrashSiteId) : site;
}

// A "64Bit" value in the log decides on its own, even when it reads as false. Without it, the
// result is true only under WOW64 with the registry setting on.
bool Client64Bit(const CrashLog& log) {
  const std::string value = GetLogValue(log, "64Bit");
  if (!value.empty()) return ParseLogBool(value);
  return IsWow64() && GetRegistryBool(Kel::Settings::Client64bit);
}

// The exception address is printed in decimal after ParseNumber, so a value that is not a plain
// decimal shows as 0.
std::string QuestionText(const CrashLog& log) {
  std::string text = LoadLangString(kStringAbnormalEnd) + "\n\n" + LoadLangString(kStringSubmitInfo) + "\n\n";
  text += "OS = " + SystemInfo::GetOsName() + "\n";
  text += "Memory = " + ToString(SystemInfo::GetSystemMemoryMB()) + "\n";
  text += "Graphics Adapter = " + LogOr(log, "GraphicsCard", SystemInfo::GetGraphicsAdapter().description) + "\n";
  text += "Graphics Adapter Driver Version = " + SystemInfo::GetGraphicsDriverVersion().ToString() + "\n";
  text += "Exception Address = " + ToString(ParseNumber<uint64_t>(GetLogValue(log, "ExceptionAddress"))) + "\n";
  text += "Version = " + LogOr(log, "Version", GetLoaderVersion()) + "\n";
  return text;
}

// One upload; true only when the server took it (sent and 2xx).
bool UploadOnce(const std::string& dumpPath, const std::string& logPath, const CrashLog& log) {
  // Each call rebuilds the XML, the zip and the form, so a retry after a failure starts from the
  // files as they are now.
  std::string url;
  GetOptionString(url, kOptionCrashReportUrl, kDefaultReportUrl);
  const std::string xml = BuildCrashInfoXml(log, logPath);
  std::string zipBytes;
  if (!CreateCrashZip(dumpPath, logPath, zipBytes)) return false;
  const std::string body = BuildCrashReportForm(xml, zipBytes);
  // The raw archive is freed once it is encoded into the body, so it is not held beside the
  // encoded copy during the post.
  zipBytes.clear();
  zipBytes.shrink_to_fit();

  HttpRequestDesc desc;
  desc.headers["Content-Type"] = "application/x-www-form-urlencoded";
  const std::string site = GetSiteName();
  if (!site.empty()) desc.headers["Cookie"] = "alternatesrv=" + site;
  std::string response;
  bool sent = false;
  return HttpPostString(KelURI(url, true), body, response, desc, sent);
}

}  // namespace

std::string GetLogValue(const CrashLog& log, const std::string& key) {
  const auto it = log.find(key);
  return it == log.end() ? std::string() : it->second;
}

void SetMaxDumpBytesForTesting(uint64_t bytes) { g_maxDumpBytes.store(bytes); }

// Every element is written even when its value is empty. Numeric log values go through
// ParseNumber, so text that is not a number becomes "0".
std::string BuildCrashInfoXml(const CrashLog& log, const std::string& logPath) {
  std::ostringstream out;
  {
    XmlTag root("crashInfo", out);
    WriteElement(out, "time", LogOrTime(log, logPath));
    WriteElement(out, "site", CrashSiteId());
    WriteElement(out, "login", GetLogValue(log, "Login"));
    WriteElement(out, "osName", LogOr(log, "OS", SystemInfo::GetOsName()));
    WriteElement(out, "memory", LogOr(log, "SystemMemory", ToString(SystemInfo::GetSystemMemoryMB())));
    WriteElement(out, "gfxName", LogOr(log, "GraphicsCard", SystemInfo::GetGraphicsAdapter().description));
    WriteElement(out, "gfxDriver", LogOr(log, "GraphicsDriver", SystemInfo::GetGraphicsDriverVersion().ToString()));
    WriteElement(out, "sndName", LogOr(log, "SoundCard", SystemInfo::GetSoundCardName()));
    WriteElement(out, "sndDriver", LogOr(log, "SoundDriver", SystemInfo::GetSoundDriverVersion().ToString()));
    WriteElement(out, "exceptionAddress", ToString(ParseNumber<uint64_t>(GetLogValue(log, "ExceptionAddress"))));
    WriteElement(out, "clientVersion", LogOr(log, "Version", GetLoaderVersion()));
    WriteElement(out, "posX", ToString(ParseNumber<int32_t>(GetLogValue(log, "PosX"))));
    WriteElement(out, "posY", ToString(ParseNumber<int32_t>(GetLogValue(log, "PosY"))));
    WriteElement(out, "posZ", ToString(ParseNumber<int32_t>(GetLogValue(log, "PosZ"))));
    WriteElement(out, "serverID", ToString(ParseNumber<int32_t>(GetLogValue(log, "ServerID"))));
    WriteElement(out, "customerID", LogOr(log, "MacAddress", ToString(Kel::Sys::ReadPrimaryMacAddress("/"))));
    WriteElement(out, "usedMemory", ToString(ParseNumber<int32_t>(GetLogValue(log, "UsedMemory"))));
    WriteElement(out, "runningTime", GetLogValue(log, "RunningTime"));
    WriteElement(out, "client64bit", Client64Bit(log) ? "1" : "0");
  }
  return out.str();
}

std::string BuildCrashReportForm(const std::string& crashInfoXml, const std::string& zipBytes) {
  const std::string xml = UrlEncode(crashInfoXml);
  const std::string dump = UrlEncode(Base64Encode(zipBytes, 76));
  std::string body;
  // The extra 32 bytes cover the two field names and the separator, which take 21 characters.
  body.reserve(xml.size() + dump.size() + 32);
  body.append("crashInfo=").append(xml).append("&crashDump=").append(dump);
  return body;
}

bool AddFileToZip(Zip& archive, const std::string& path) {
  std::string data;
  if (!Kel::Sys::ReadWholeFile(path, &data, 0xFFFFFFFFull)) return false;
  try {
    // The file's size is narrowed to 32 bits for the CRC, the deflate call and the entry
    // description.
    const auto size = static_cast<uint32_t>(data.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    KelMemoryStream deflated;
    const uint32_t storedSize = DeflateRaw(bytes, size, deflated, 9);
    FileDesc desc;
    desc.crc32 = Crc32(bytes, size);
    desc.size = size;
    desc.storedSize = storedSize;
    // The stored CRC covers the compressed bytes; the other CRC covers the original bytes.
    desc.storedCrc32 = Crc32(deflated.GetData(), storedSize);
    desc.compressed = 1;
    desc.cipherKind = 0;
    // The entry gets the file name alone, so the archive holds no folders.
    archive.AddEntry(GetFileName(path), desc, deflated.GetData(), storedSize);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool CreateCrashZip(const std::string& dumpPath, const std::string& logPath, std::string& zipBytes) {
  zipBytes.clear();
  const std::string zipPath = JoinPath(Kel::CrashHandler::GetCrashesFolder(), "crash.zip");
  try {
    // An archive left by an earlier report is removed, so no old entries carry over.
    RemoveFile(zipPath);
    {
      // The archive lives only in this scope, so it is closed and complete before it is read back.
      Zip archive(zipPath, Zip::Write);
      uint64_t dumpSize = 0;
      // A dump that is empty, over the size limit, or whose size cannot be read is left out
      // without failing. Only a dump that qualifies but cannot be added makes the whole zip fail.
      if (TryQueryFileSize(dumpPath, dumpSize) && dumpSize != 0 && dumpSize <= MaxDumpBytes() &&
          !AddFileToZip(archive, dumpPath))
        return false;
      // A missing log is no failure: the report then carries the dump alone.
      if (FileExists(logPath) && !AddFileToZip(archive, logPath)) return false;
    }
    // Anything short of the whole archive would be sent as a broken one.
    return Kel::Sys::ReadWholeFile(zipPath, &zipBytes, 0xFFFFFFFFull);
  } catch (const std::exception&) {
    zipBytes.clear();
    return false;
  }
}

void DeleteCrashFiles(const std::string& dumpPath) {
  TryRemoveFile(dumpPath);
  // The log path is derived the same way as in SendCrashReport, so each dump goes together with
  // its own log.
  TryRemoveFile(ChangeExtension(dumpPath, "log"));
}

// dataDamaged is only ever set to true here, never cleared, so the flag gathers across all dumps
// of one FindAndSendCrashReports call.
void SendCrashReport(const std::string& dumpPath, bool automatic, bool& dataDamaged) {
  try {
    const std::string logPath = ChangeExtension(dumpPath, "log");
    CrashLog log;
    ReadKeyValueFile(logPath, log);
    const std::string corrupt = GetLogValue(log, "CorruptData");
    if (!corrupt.empty() && ParseLogBool(corrupt)) dataDamaged = true;

    const std::string caption = LoadLangString(kStringAbnormalEnd);
    // Any answer but OK deletes both files, so the user is not asked about this dump again.
    if (!automatic &&
        Kel::Sys::ShowMessageBox(QuestionText(log), caption, Kel::Sys::kMessageBoxOkCancel | kIconHand) !=
            Kel::Sys::kMessageBoxIdOk) {
      DeleteCrashFiles(dumpPath);
      return;
    }
    // Repeats until an upload succeeds or the user picks anything but Retry.
    for (;;) {
      if (UploadOnce(dumpPath, logPath, log)) {
        DeleteCrashFiles(dumpPath);
        return;
      }
      if (Kel::Sys::ShowMessageBox("Failed sending error crash report. Retry?", caption,
                                   kRetryCancel | kIconHand) != kIdRetry)
        return;  // the files stay for the next start
    }
  } catch (const std::exception&) {
    // Start-up goes on; the dump stays for the next attempt.
  }
}

void FindAndSendCrashReports(bool& dataDamaged) {
  const bool automatic = GetRegistryBool(Kel::Settings::AutoSendCrashes);
  SystemInfo::Collect();
  for (const char* pattern : {"quorvane*.dmp", "trailgate*.dmp"}) {
    for (const std::string& dump : Kel::CrashHandler::ListCrashFiles(pattern))
      SendCrashReport(dump, automatic, dataDamaged);
  }
  // The warning is shown once, after every dump has been handled, however many logs set the flag.
  if (dataDamaged)
    Kel::Sys::ShowMessageBox(LoadLangString(kStringDataDamaged), LoadLangString(kStringDataDamagedCaption),
                             Kel::Sys::kMessageBoxOk | kIconError);
}

}  // namespace Kel::CrashReport
