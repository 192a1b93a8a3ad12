// URIs, with the absolute and the relative grammar, and their text forms.
#include <string>

#include "core/Exception.h"
#include "core/KelURI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool absolute : {true, false}) {
    try {
      KelURI uri(text, absolute);
      uri.ToString();
      uri.GetPathAndQuery(true);
      uri.GetPathAndQuery(false);
      uri.AppendPath("extra/segment");
      uri.ToString();
    } catch (const Kel::Exception&) {
    }
  }
  return 0;
}
