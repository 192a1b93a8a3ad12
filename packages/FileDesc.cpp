// FileDesc.cpp: descriptor records in the compact stream encoding.
#include "packages/FileDesc.h"

#include "core/KelMemoryStream.h"

void ReadFileDesc(KelMemoryStream& stream, FileDesc& out) {
  // The reads must follow the record's field order exactly, since each record is read straight
  // after the previous one; swapping two reads would misplace every later field and record.
  out.crc32 = stream.ReadNumber<uint32_t>();
  out.storedCrc32 = stream.ReadNumber<uint32_t>();
  out.size = stream.ReadNumber<uint32_t>();
  out.storedSize = stream.ReadNumber<uint32_t>();
  out.compressed = stream.ReadNumber<uint16_t>();
  out.cipherKind = stream.ReadNumber<uint16_t>();
  stream.ReadString(out.packageIds);
}

void ReadFileDescMap(KelMemoryStream& stream, FileDescMap& out) {
  // The first reader fills each entry name and the second its descriptor.
  stream.ReadMap(
      out, [](KelMemoryStream& s, std::string& name) { s.ReadString(name); },
      [](KelMemoryStream& s, FileDesc& desc) { ReadFileDesc(s, desc); });
}
