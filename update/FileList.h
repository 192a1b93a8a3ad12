// FileList.h: the list of client files that the update server publishes
// ("client_files.xml"), parsed, and the small operations the update runs on
// its entries (cache name, display name, filter, byte totals).
//
// The document arrives over plain HTTP, so it is read defensively: it must be
// well-formed XML without a document type (nesting bounded, no entities of its
// own, nothing fetched from the network), every attribute must be present and
// exact, and an entry's path must stay inside the client folder. Any failure
// throws Kel::Exception with an empty message and nothing of the list is kept.
#pragma once

#include <array>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "core/Version.h"

using Sha1Digest = std::array<uint8_t, 20>;

// One file of the client. Paths are kept as listed, with "\" separators (the
// text that filters and display names use); GetNativePath gives the "/" form
// for files and addresses.
class FileEntry {
 public:
  FileEntry(std::string path, uint64_t size, uint64_t sizeZip, const Sha1Digest& sha1, const Sha1Digest& sha1Zip)
      : path_(std::move(path)), size_(size), size_zip_(sizeZip), sha1_(sha1), sha1_zip_(sha1Zip) {}

  const std::string& GetPath() const { return path_; }
  std::string GetNativePath() const;
  bool IsMissing() const { return missing_; }
  void SetMissing(bool missing) { missing_ = missing; }
  uint64_t GetSize() const { return size_; }
  uint64_t GetSizeZip() const { return size_zip_; }
  const Sha1Digest& GetSha1() const { return sha1_; }
  const Sha1Digest& GetSha1Zip() const { return sha1_zip_; }

 private:
  std::string path_;
  bool missing_ = false;
  uint64_t size_;
  uint64_t size_zip_;
  Sha1Digest sha1_;
  Sha1Digest sha1_zip_;
};

struct FileList {
  Version version;
  uint32_t client_crc = 0;
  uint32_t client_crc64 = 0;
  std::vector<FileEntry> entries;  // in document order
};

// What the download of one entry needs.
struct DownloadItem {
  explicit DownloadItem(const FileEntry& entry);

  std::string cachedZipPath;  // GetCachedZipPath of the entry
  uint64_t size;              // of the zip copy
  Sha1Digest digest;          // of the zip copy
  std::string displayName;
};

FileList ParseFileList(const std::string& xml);
// One child of the "files" element, as the property tree holds it.
FileEntry ParseFileEntry(const boost::property_tree::ptree::value_type& child);

// "client_files/<parent>/<stem>_<sha1 in lower-case hex>.zip", where the stem
// is the file name without its last extension; a top-level entry has no
// parent element.
std::string GetCachedZipPath(const FileEntry& entry);
// The listed path when shorter than 40 characters, else its file name.
std::string GetDisplayName(const FileEntry& entry);
// Copies of the entries whose listed path matches the whole expression.
std::vector<FileEntry> FilterEntries(const FileList& list, const std::regex& expression);
// Sum of size_zip over all entries (bytes to fetch if every file were); both
// sums stop at the largest value rather than wrap.
uint64_t SumEntrySizes(const FileList& list);
// Sum of size over the entries marked missing.
uint64_t SumMissingEntrySizes(const FileList& list);
