// ZipDefect.cpp: names of archive defects.
#include "packages/ZipDefect.h"

namespace Kel {

const char* ZipDefectName(ZipDefect kind) {
  // Each case returns a string literal, so the pointer stays valid for the program's life and must
  // not be freed.
  switch (kind) {
    case ZipDefect::FileTooShort: return "file too short";
    case ZipDefect::NoEndRecord: return "no end record";
    case ZipDefect::CommentLengthMismatch: return "comment length mismatch";
    case ZipDefect::MultipleDisks: return "multiple disks";
    case ZipDefect::EntryCountMismatch: return "entry count mismatch";
    case ZipDefect::DirectoryOutsideFile: return "directory outside file";
    case ZipDefect::DirectoryUnreadable: return "directory unreadable";
    case ZipDefect::RecordTruncated: return "record truncated";
    case ZipDefect::NameTruncated: return "name truncated";
    case ZipDefect::BadCentralSignature: return "bad central signature";
    case ZipDefect::StoredSizeMismatch: return "stored size mismatch";
    case ZipDefect::SpansOverlap: return "spans overlap";
    case ZipDefect::SpanPastDirectory: return "span past directory";
    case ZipDefect::OffsetOverflow: return "offset overflow";
    case ZipDefect::EntryPastDirectory: return "entry past directory";
    case ZipDefect::LocalHeaderUnreadable: return "local header unreadable";
    case ZipDefect::BadLocalSignature: return "bad local signature";
    case ZipDefect::LocalSizeMismatch: return "local size mismatch";
    case ZipDefect::EntryDataUnreadable: return "entry data unreadable";
    case ZipDefect::FileUnreadable: return "file unreadable";
    case ZipDefect::DirectorySizeMismatch: return "directory size mismatch";
    case ZipDefect::WriteFailed: return "write failed";
    case ZipDefect::NotEnoughSpace: return "not enough space";
    case ZipDefect::NoFileDesc: return "no file descriptor";
    case ZipDefect::ChecksumMismatch: return "checksum mismatch";
  }
  // The switch has no default, so only a value outside the listed enumerators, such as
  // static_cast<ZipDefect>(200), falls through to here.
  return "unknown";
}

}  // namespace Kel
