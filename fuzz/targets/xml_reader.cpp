// The XML reader: parsing, XPath selection and text of nodes and attributes.
#include <string>

#include "config/XMLParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Kel::XMLParser parser(text);
  // Input that does not parse ends the run.
  if (!parser.IsValid()) return 0;
  Kel::XMLNode root = parser.GetRoot();
  root.GetType();
  root.GetText();
  // The selections cover elements, attributes, text nodes, a numeric result and a fixed path.
  for (const char* xpath : {"//*", "//@*", "/*/*", "//text()", "count(//*)", "/files/file/@path"}) {
    Kel::XPathResult result = root.Select(xpath);
    const int count = result.GetCount();
    // At most 200 nodes per selection keep each input quick; a count of zero or less skips the
    // loop.
    for (int i = 0; i < count && i < 200; ++i) {
      Kel::XMLNode node = result.GetNode(static_cast<uint32_t>(i));
      node.GetType();
      node.GetText();
      node.Select("@*").GetCount();
    }
  }
  return 0;
}
