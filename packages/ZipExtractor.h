// ZipExtractor.h: unpacks an ordinary zip archive (one downloaded client file)
// into a folder, each entry as a file carrying the entry's modification time.
//
// The archive comes from the network, so every entry is checked before and
// while it is written: names must stay inside the target folder (no absolute
// names, drive letters, ":" or ".." elements; "\" counts as a separator), links
// are refused and never created, no file is written through a link already in
// the target, and no entry may produce more bytes than it declares or than the
// byte limit allows. Each file is written under a temporary name in its folder
// (created anew and exclusively, so a link planted at that name is never
// written through) and renamed into place when complete; a failing entry
// leaves neither its partial file nor anything under its final name. Folders
// are never created: an entry for a folder, or into a folder that does not
// exist, fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/Exception.h"

// Every failure of ExtractAll is a Kel::Exception with an empty message; these
// two tell the failures that are not the archive's own apart.
//
// The target could not be written: a full disk, no rights, a folder that
// cannot be opened. Carries the system error (Windows numbering).
class ZipTargetError : public Kel::Exception {
 public:
  explicit ZipTargetError(uint32_t systemError) : Kel::Exception(""), systemError_(systemError) {}
  uint32_t GetErrorCode() const { return systemError_; }

 private:
  uint32_t systemError_;
};

// An entry, or the archive as a whole, declares more bytes than the limit;
// nothing of it was written.
class ZipLimitError : public Kel::Exception {
 public:
  ZipLimitError() : Kel::Exception("") {}
};

class ZipExtractor {
 public:
  // Opens the archive; throws Kel::Exception with an empty message when it
  // cannot be opened or is too short to be a zip.
  explicit ZipExtractor(const std::string& zipPath);
  ~ZipExtractor();
  ZipExtractor(const ZipExtractor&) = delete;
  ZipExtractor& operator=(const ZipExtractor&) = delete;

  int32_t GetEntryCount() const;

  // Extracts every entry in index order into `targetFolder` ("" = the current
  // folder); a later entry of the same name replaces an earlier one. The first
  // failure throws Kel::Exception with an empty message (see above); files
  // completed before it stay. `byteLimit` caps each entry's and the whole
  // archive's declared size, and so what is written; without one, the space
  // available on the target's volume.
  void ExtractAll(const std::string& targetFolder, std::optional<uint64_t> byteLimit = std::nullopt);

 private:
  struct State;
  State* state_;
};
