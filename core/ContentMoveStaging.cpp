/*
 * Names the two hidden entries kept beside a destination that is being filled by copying, and
 * checks or removes them only when the record ties them to the given source. Beside puts each name
 * in the destination's parent. RecordNames reads the record with a size cap and compares it to the
 * source plus a line end. RemoveMoveStaging deletes the staging tree first, and deletes the record
 * only once neither the staging folder nor the destination exists.
 */
#include "core/ContentMoveStaging.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/FilesAndPaths.h"
#include "platform/FileSystem.h"

namespace Kel {
namespace {

constexpr uint64_t kRecordLimit = 4096;

std::string Beside(const std::string& dest, const char* suffix) {
  const std::string trimmed = StripTrailingSlash(dest);
  const size_t slash = trimmed.rfind('/');
  // The parent is "" for a destination without a slash, and "/" for one directly under the root.
  const std::string parent = slash == std::string::npos ? "" : slash == 0 ? "/" : trimmed.substr(0, slash);
  return JoinPath(parent, "." + GetFileName(trimmed) + suffix);
}

}  // namespace

std::string MoveStagingOf(const std::string& dest) { return Beside(dest, ".moving"); }
std::string MoveRecordOf(const std::string& dest) { return Beside(dest, ".move-from"); }

bool RecordNames(const std::string& dest, const std::string& source) {
  const std::string record = MoveRecordOf(dest);
  struct stat st {};
  std::string owner;
  return lstat(record.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         Kel::Sys::ReadWholeFile(record, &owner, kRecordLimit) && owner == source + "\n";
}

bool IsMoveLeftover(const std::string& folder, const std::string& source, const std::string& dest) {
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && RecordNames(dest, source);
}

void RemoveMoveStaging(const std::string& source, const std::string& dest) {
  const std::string staging = MoveStagingOf(dest);
  // If the tree cannot be removed, the function returns here, so the record that ties the folder
  // to its source stays.
  if (IsMoveLeftover(staging, source, dest) && !Kel::Sys::RemoveTree(staging)) return;
  struct stat st {};
  if (lstat(staging.c_str(), &st) == 0 || lstat(dest.c_str(), &st) == 0) return;
  RemoveMoveRecord(source, dest);
}

void RemoveMoveRecord(const std::string& source, const std::string& dest) {
  if (RecordNames(dest, source)) unlink(MoveRecordOf(dest).c_str());
}

}  // namespace Kel
