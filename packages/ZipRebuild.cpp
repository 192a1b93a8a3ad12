// ZipRebuild.cpp: the local-header scan, over a window of the file.
#include "packages/ZipRebuild.h"

#include <algorithm>
#include <cstring>

namespace Kel {
namespace {

// Holds up to 1 MiB of the file; large enough for a header with the longest name.
class ScanWindow {
 public:
  ScanWindow(uint64_t fileSize, const ZipReadAt& readAt)
      : fileSize_(fileSize), readAt_(readAt), buffer_(kSize) {}

  // The bytes [at, at + length), or null when they pass the end of the file
  // or cannot be read (then Failed() is true).
  const uint8_t* View(uint64_t at, uint32_t length) {
    if (!SpanFits(at, length, fileSize_)) return nullptr;
    if (at < start_ || !SpanFits(at - start_, length, length_)) {
      const uint64_t wanted = std::min<uint64_t>(kSize, fileSize_ - at);
      if (!readAt_(at, buffer_.data(), static_cast<size_t>(wanted))) {
        failed_ = true;
        length_ = 0;
        return nullptr;
      }
      start_ = at;
      length_ = wanted;
    }
    return buffer_.data() + (at - start_);
  }

  // The first 'P' at or after `from`, or the file size when there is none.
  uint64_t FindP(uint64_t from) {
    while (from < fileSize_) {
      const uint8_t* p = View(from, 1);
      if (p == nullptr) return fileSize_;
      const size_t available = static_cast<size_t>(length_ - (from - start_));
      const void* hit = std::memchr(p, 'P', available);
      if (hit != nullptr) return from + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p);
      from += available;
    }
    return fileSize_;
  }

  bool Failed() const { return failed_; }

 private:
  static constexpr uint64_t kSize = uint64_t{1} << 20;
  uint64_t fileSize_;
  const ZipReadAt& readAt_;
  std::vector<uint8_t> buffer_;
  uint64_t start_ = 0;
  uint64_t length_ = 0;
  bool failed_ = false;
};

}  // namespace

bool RebuildZipDirectory(uint64_t fileSize, const ZipReadAt& readAt, ZipRebuiltDirectory& out) {
  out = ZipRebuiltDirectory{};
  ScanWindow window(fileSize, readAt);
  uint64_t dataEnd = 0;
  uint64_t directorySize = 0;
  uint64_t pos = 0;
  while (out.entries.size() < kZipMaxEntries) {
    const uint64_t at = window.FindP(pos);
    if (window.Failed()) return false;
    if (at >= fileSize) break;
    pos = at + 1;  // where the scan resumes unless a header is taken
    const uint8_t* bytes = window.View(at, kZipLocalHeaderSize);
    if (bytes == nullptr || LoadLE32(bytes) != kZipLocalHeaderSignature) {
      if (window.Failed()) return false;
      continue;
    }
    const ZipLocalHeader header = ParseZipLocalHeader(bytes);
    const uint64_t length = uint64_t{kZipLocalHeaderSize} + header.nameLength + header.extraLength +
                            header.compressedSize;
    const uint8_t* name = window.View(at + kZipLocalHeaderSize, header.nameLength);
    if (window.Failed()) return false;
    if (name == nullptr || header.compressedSize > kZipMaxEntrySize ||
        !SpanFits(at, length, fileSize) || !SpanFits(at, length, kZipPositionLimit - 1))
      continue;
    ZipEntry entry;
    entry.method = header.method;
    entry.crc32 = header.crc32;
    entry.compressedSize = header.compressedSize;
    entry.uncompressedSize = header.uncompressedSize;
    entry.nameLength = header.nameLength;
    entry.localHeaderOffset = static_cast<uint32_t>(at);
    entry.name.assign(reinterpret_cast<const char*>(name), header.nameLength);
    out.entries.push_back(std::move(entry));
    directorySize += uint64_t{kZipCentralRecordSize} + header.nameLength;
    pos = at + length;
    dataEnd = std::max(dataEnd, pos);
  }
  const auto count = static_cast<uint16_t>(out.entries.size());
  out.end.entriesOnDisk = count;
  out.end.totalEntries = count;
  // Both below 2^32: at most 65535 records of at most 46 + 65535 bytes, and
  // every taken entry ends below 4 GiB.
  out.end.directorySize = static_cast<uint32_t>(directorySize);
  out.end.directoryOffset = static_cast<uint32_t>(dataEnd);
  return true;
}

}  // namespace Kel
