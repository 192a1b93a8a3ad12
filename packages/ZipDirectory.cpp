// ZipDirectory.cpp: end record search, central directory parse and layout.
#include "packages/ZipDirectory.h"

#include <algorithm>

namespace Kel {
namespace {

// Takes the offset before the optional entry index, so file-level defects leave the index empty.
ZipDefectReport Defect(ZipDefect kind, uint64_t offset, std::optional<uint32_t> entry = {}) {
  return ZipDefectReport{kind, entry, offset};
}

}  // namespace

std::optional<ZipDefectReport> FindZipEndRecord(const uint8_t* tail, uint32_t tailLength,
                                                uint64_t fileSize, ZipEndRecord& out) {
  // Also refuses a tail longer than the file, which would make fileSize - tailLength wrap.
  if (fileSize < kZipEndRecordSize || tailLength < kZipEndRecordSize || tailLength > fileSize)
    return Defect(ZipDefect::FileTooShort, 0);
  const uint64_t tailStart = fileSize - tailLength;
  // The last place a whole record fits, down to the first byte: the hit
  // nearest the end is the only one considered.
  uint32_t i = tailLength - kZipEndRecordSize;
  // Scans backward one byte at a time from the last full-record position; with tailLength equal to
  // the record size, the loop checks position 0 once and then stops.
  for (;;) {
    if (LoadLE32(tail + i) == kZipEndRecordSignature) break;
    if (i == 0) return Defect(ZipDefect::NoEndRecord, tailStart);
    --i;
  }
  const ZipEndRecord end = ParseZipEndRecord(tail + i);
  const uint64_t position = tailStart + i;
  // The record plus its comment must reach exactly to the file's end: in a 1000-byte file, a
  // record at 978 needs comment length 0 and one at 968 needs 10.
  if (end.commentLength != fileSize - position - kZipEndRecordSize)
    return Defect(ZipDefect::CommentLengthMismatch, position);
  if (end.diskNumber != 0 || end.directoryDisk != 0)
    return Defect(ZipDefect::MultipleDisks, position);
  if (end.entriesOnDisk != end.totalEntries) return Defect(ZipDefect::EntryCountMismatch, position);
  if (!SpanFits(end.directoryOffset, end.directorySize, position))
    return Defect(ZipDefect::DirectoryOutsideFile, position);
  out = end;
  return std::nullopt;
}

std::optional<ZipDefectReport> ParseZipCentralDirectory(const uint8_t* data, uint32_t size,
                                                        bool forWriting, ZipEndRecord& end,
                                                        std::vector<ZipEntry>& out) {
  // Cleared first and filled only on success, so any defect leaves out empty.
  out.clear();
  std::vector<ZipEntry> entries;
  // Every record takes at least 46 bytes, so the size bounds the count that
  // can be honest; a larger count fails on the first missing record anyway.
  entries.reserve(std::min<uint32_t>(end.totalEntries, size / kZipCentralRecordSize));
  uint64_t p = 0;
  uint64_t keptSize = 0;
  // The count from the end record drives the loop; bytes left in the directory after the last
  // counted record are not examined.
  for (uint32_t k = 0; k < end.totalEntries; ++k) {
    const uint64_t where = uint64_t{end.directoryOffset} + p;
    if (!SpanFits(p, kZipCentralRecordSize, size)) return Defect(ZipDefect::RecordTruncated, where, k);
    ZipEntry entry;
    static_cast<ZipCentralRecord&>(entry) = ParseZipCentralRecord(data + p);
    if (!SpanFits(p + kZipCentralRecordSize, entry.nameLength, size))
      return Defect(ZipDefect::NameTruncated, where, k);
    entry.name.assign(reinterpret_cast<const char*>(data + p + kZipCentralRecordSize),
                      entry.nameLength);
    // Advances before the size and signature checks below; those report where, which still holds
    // this record's start.
    p += entry.DirectoryLength();
    if (entry.method == 0 && entry.compressedSize != entry.uncompressedSize)
      return Defect(ZipDefect::StoredSizeMismatch, where, k);
    // The truncation checks come first, so a record without its signature near the directory's end
    // can report RecordTruncated or NameTruncated instead.
    if (entry.signature != kZipCentralRecordSignature)
      return Defect(ZipDefect::BadCentralSignature, where, k);
    if (forWriting) {
      entry.extraLength = 0;
      entry.commentLength = 0;
    }
    // Summed after any clearing above, so with forWriting the total counts only what remains of
    // each record.
    keptSize += entry.DirectoryLength();
    entries.push_back(std::move(entry));
  }
  // keptSize <= size here: every record kept lies inside the directory.
  if (forWriting) end.directorySize = static_cast<uint32_t>(keptSize);
  out = std::move(entries);
  return std::nullopt;
}

std::optional<ZipDefectReport> LayOutZipDirectory(const std::vector<ZipEntry>& entries,
                                                  const ZipEndRecord& end, std::string& out) {
  // Every entry is checked before out is sized, so a refusal leaves out empty.
  out.clear();
  uint64_t total = 0;
  for (uint32_t k = 0; k < entries.size(); ++k) {
    const ZipEntry& e = entries[k];
    // Only the fixed record and the name are written below, so an entry that needs an extra field
    // or comment, or whose name length disagrees with its bytes, is refused.
    if (e.extraLength != 0 || e.commentLength != 0 || e.nameLength != e.name.size())
      return Defect(ZipDefect::DirectorySizeMismatch, end.directoryOffset + total, k);
    total += e.DirectoryLength();
  }
  if (total != end.directorySize ||
      !SpanFits(end.directoryOffset, total + kZipEndRecordSize, kZipPositionLimit))
    return Defect(ZipDefect::DirectorySizeMismatch, end.directoryOffset);
  out.resize(static_cast<size_t>(total) + kZipEndRecordSize);
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  for (const ZipEntry& e : entries) {
    WriteZipCentralRecord(e, p);
    p += kZipCentralRecordSize;
    // The first pass made nameLength equal name.size(), so this copy and the advance below cover
    // the same bytes and stay inside the size set above.
    std::copy(e.name.begin(), e.name.end(), reinterpret_cast<char*>(p));
    p += e.nameLength;
  }
  // A copy, since end is const; only the written record gets comment length 0.
  ZipEndRecord written = end;
  written.commentLength = 0;
  WriteZipEndRecord(written, p);
  return std::nullopt;
}

}  // namespace Kel
