// ZipDefect.h: what is wrong with an archive, and where, as a plain value.
//
// The checks of the archive code report a ZipDefectReport instead of throwing
// from deep inside; Kel::Zip turns it into its CorruptException and keeps the
// report there for callers and tests that want the detail.
#pragma once

#include <cstdint>
#include <optional>

namespace Kel {

enum class ZipDefect : uint8_t {
  FileTooShort,           // smaller than an end record
  NoEndRecord,            // no end signature in the tail
  CommentLengthMismatch,  // the end record and its comment do not end the file
  MultipleDisks,          // a disk number other than 0
  EntryCountMismatch,     // entries on this disk differ from total entries
  DirectoryOutsideFile,   // directory offset or size passes the end record
  DirectoryUnreadable,    // the directory bytes could not be read
  RecordTruncated,        // a central record runs past the directory
  NameTruncated,          // a name runs past the directory
  BadCentralSignature,    // a central record without its signature
  StoredSizeMismatch,     // a stored entry whose two sizes differ
  SpansOverlap,           // an entry starts inside the one before it
  SpanPastDirectory,      // an entry's data runs into the directory
  OffsetOverflow,         // entry data reaches past 4 GiB
  EntryPastDirectory,     // a local header at or after the directory
  LocalHeaderUnreadable,  // the local header could not be read
  BadLocalSignature,      // a local header without its signature
  LocalSizeMismatch,      // local and central compressed sizes differ
  EntryDataUnreadable,    // the stored bytes could not be read
  FileUnreadable,         // the file could not be read
  DirectorySizeMismatch,  // the directory to write differs from its recorded size
  WriteFailed,            // the file could not be written
  NotEnoughSpace,         // the volume has too little room for a write
  NoFileDesc,             // no file descriptor names the entry
  ChecksumMismatch,       // the stored bytes differ from their descriptor
};

struct ZipDefectReport {
  ZipDefect kind;
  std::optional<uint32_t> entry;  // index in the entry list, when about one entry
  uint64_t offset = 0;            // file position the defect was found at
};

// Short fixed name of a kind, for logs and test messages.
const char* ZipDefectName(ZipDefect kind);

}  // namespace Kel
