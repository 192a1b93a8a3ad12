// The registry file of the settings store: a parsed file written out reads
// back to the same text.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/RegistryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Kel::Sys::RegistryFile file = Kel::Sys::RegistryFile::Parse(text);
  const std::string written = file.Format();
  const Kel::Sys::RegistryFile again = Kel::Sys::RegistryFile::Parse(written);
  if (again.BadLineCount() != 0) Kel::Fuzz::Fail("written file has bad lines");
  if (again.Format() != written) Kel::Fuzz::Fail("written file does not read back");
  return 0;
}
