// ZipRecords.cpp: byte-exact reading and writing of the archive records.
#include "packages/ZipRecords.h"

namespace Kel {
namespace {

// Reads fields in order from a record's bytes.
class FieldReader {
 public:
  // The caller must supply the whole record; nothing here checks its length.
  explicit FieldReader(const uint8_t* p) : p_(p) {}
  // Little-endian, low byte first, as the zip records store every field; each read moves the
  // cursor past the field.
  uint16_t U16() {
    const uint16_t v = LoadLE16(p_);
    p_ += 2;
    return v;
  }
  uint32_t U32() {
    const uint32_t v = LoadLE32(p_);
    p_ += 4;
    return v;
  }

 private:
  const uint8_t* p_;
};

// Mirror of FieldReader: each call stores one field little-endian and moves the cursor past it.
class FieldWriter {
 public:
  explicit FieldWriter(uint8_t* p) : p_(p) {}
  void U16(uint16_t v) {
    *p_++ = static_cast<uint8_t>(v);
    *p_++ = static_cast<uint8_t>(v >> 8);
  }
  // Example: 0x12345678 is written as the bytes 78 56 34 12.
  void U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) *p_++ = static_cast<uint8_t>(v >> (8 * i));
  }

 private:
  uint8_t* p_;
};

}  // namespace

// Reads the 30 fixed bytes of a local header in their record order; the name and extra field that
// follow are left to the caller.
ZipLocalHeader ParseZipLocalHeader(const uint8_t* p) {
  FieldReader r(p);
  ZipLocalHeader h;
  h.signature = r.U32();
  h.versionNeeded = r.U16();
  h.flags = r.U16();
  h.method = r.U16();
  h.modificationTime = r.U16();
  h.modificationDate = r.U16();
  h.crc32 = r.U32();
  h.compressedSize = r.U32();
  h.uncompressedSize = r.U32();
  h.nameLength = r.U16();
  h.extraLength = r.U16();
  return h;
}

// Reads the 46 fixed bytes of a central record; name, extra field and comment follow and are not
// read here.
ZipCentralRecord ParseZipCentralRecord(const uint8_t* p) {
  FieldReader r(p);
  ZipCentralRecord c;
  c.signature = r.U32();
  c.versionMadeBy = r.U16();
  c.versionNeeded = r.U16();
  c.flags = r.U16();
  c.method = r.U16();
  c.modificationTime = r.U16();
  c.modificationDate = r.U16();
  c.crc32 = r.U32();
  c.compressedSize = r.U32();
  c.uncompressedSize = r.U32();
  c.nameLength = r.U16();
  c.extraLength = r.U16();
  c.commentLength = r.U16();
  c.diskNumberStart = r.U16();
  c.internalAttributes = r.U16();
  c.externalAttributes = r.U32();
  c.localHeaderOffset = r.U32();
  return c;
}

// Reads the 22 fixed bytes of the end record; the comment that follows is not read.
ZipEndRecord ParseZipEndRecord(const uint8_t* p) {
  FieldReader r(p);
  ZipEndRecord e;
  e.signature = r.U32();
  e.diskNumber = r.U16();
  e.directoryDisk = r.U16();
  e.entriesOnDisk = r.U16();
  e.totalEntries = r.U16();
  e.directorySize = r.U32();
  e.directoryOffset = r.U32();
  e.commentLength = r.U16();
  return e;
}

// Writes the same 30 bytes ParseZipLocalHeader reads, in the same order, so a parsed header
// written back is byte-identical; `out` must hold all 30.
void WriteZipLocalHeader(const ZipLocalHeader& h, uint8_t* out) {
  FieldWriter w(out);
  w.U32(h.signature);
  w.U16(h.versionNeeded);
  w.U16(h.flags);
  w.U16(h.method);
  w.U16(h.modificationTime);
  w.U16(h.modificationDate);
  w.U32(h.crc32);
  w.U32(h.compressedSize);
  w.U32(h.uncompressedSize);
  w.U16(h.nameLength);
  w.U16(h.extraLength);
}

// Writes the 46 fixed bytes of a central record; the caller appends the name, extra field and
// comment.
void WriteZipCentralRecord(const ZipCentralRecord& c, uint8_t* out) {
  FieldWriter w(out);
  w.U32(c.signature);
  w.U16(c.versionMadeBy);
  w.U16(c.versionNeeded);
  w.U16(c.flags);
  w.U16(c.method);
  w.U16(c.modificationTime);
  w.U16(c.modificationDate);
  w.U32(c.crc32);
  w.U32(c.compressedSize);
  w.U32(c.uncompressedSize);
  w.U16(c.nameLength);
  w.U16(c.extraLength);
  w.U16(c.commentLength);
  w.U16(c.diskNumberStart);
  w.U16(c.internalAttributes);
  w.U32(c.externalAttributes);
  w.U32(c.localHeaderOffset);
}

// Writes the 22 fixed bytes; the comment text, if any, is the caller's to append.
void WriteZipEndRecord(const ZipEndRecord& e, uint8_t* out) {
  FieldWriter w(out);
  w.U32(e.signature);
  w.U16(e.diskNumber);
  w.U16(e.directoryDisk);
  w.U16(e.entriesOnDisk);
  w.U16(e.totalEntries);
  w.U32(e.directorySize);
  w.U32(e.directoryOffset);
  w.U16(e.commentLength);
}

}  // namespace Kel
