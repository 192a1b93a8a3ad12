// ContentDownloadTypes.h: the small values that the planet-data download
// passes between its index, queue, threads and status queries.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "packages/FileDesc.h"

namespace Kel::ContentDownload {

// The kind of a download request; it indexes the download queue's slots.
// Slot 0 is scanned first; every content download run queues with Background.
enum class Type : uint32_t { Immediate = 0, Background = 1 };
inline constexpr uint32_t kTypeCount = 2;

// One planet-data file that needs work.
struct UpdatedFile {
  // No usable copy in any package archive: missing, or wrong CRC-32 or size.
  static constexpr uint32_t kMissing = 0;
  // A copy with the right CRC-32 and size whose data format differs from the
  // descriptor's: it only needs converting.
  static constexpr uint32_t kConvert = 1;

  UpdatedFile(uint32_t kind, std::string archivePath, const FileDescMap::value_type& file)
      : kind(kind), archivePath(std::move(archivePath)), file(file) {}

  uint32_t kind;
  // The archive holding the copy found; empty when none was found.
  std::string archivePath;
  // The file's element of the archive manager's descriptor map (entry path,
  // descriptor). The map is node-based and only grows, so this stays valid.
  std::reference_wrapper<const FileDescMap::value_type> file;

  const std::string& Path() const { return file.get().first; }
  const FileDesc& Desc() const { return file.get().second; }

  // By descriptor element only, so a set holds each file once. std::less
  // gives a total order over unrelated addresses where < does not.
  friend bool operator<(const UpdatedFile& a, const UpdatedFile& b) {
    return std::less<const void*>()(&a.file.get(), &b.file.get());
  }
};

using UpdatedFileSet = std::set<UpdatedFile>;

// What one package status query asks about.
struct DownloadParameters {
  std::set<uint16_t> packages;
};

}  // namespace Kel::ContentDownload
