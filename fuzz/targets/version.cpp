// Four-part versions: a text that parses is written back in a form that
// parses to the same version, unless a part passes the signed 32-bit range
// (the text form of -1 is 4294967295, which the grammar refuses).
#include <string>

#include "core/Version.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Version version;
  if (!version.Parse(text)) return 0;
  const std::string written = version.ToString();
  size_t start = 0;
  for (size_t dot = 0; dot != std::string::npos; start = dot + 1) {
    dot = written.find('.', start);
    if (std::stoull(written.substr(start, dot - start)) > 0x7FFFFFFF) return 0;
  }
  Version again;
  if (!again.Parse(written) || again.ToString() != written) {
    Kel::Fuzz::Fail("version does not read back: " + written);
  }
  return 0;
}
