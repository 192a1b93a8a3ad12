// Descriptor files ("file_descs/*.xbc"): the version and the descriptor map.
#include "core/KelMemoryStream.h"
#include "packages/FileDesc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  KelMemoryStream stream(data, static_cast<uint32_t>(size));
  stream.ReadNumber<uint16_t>();
  FileDescMap map;
  ReadFileDescMap(stream, map);
  return 0;
}
