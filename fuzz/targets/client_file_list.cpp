// The client file list ("client_files.xml") read through the XML reader.
#include <string>

#include "core/Exception.h"
#include "update/FileList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    FileList list = ParseFileList(text);
    for (const FileEntry& entry : list.entries) {
      entry.GetNativePath();
      GetCachedZipPath(entry);
      GetDisplayName(entry);
    }
  } catch (const Kel::Exception&) {
  }
  return 0;
}
