// The compact encoding of the memory stream: counts, strings, numbers,
// vectors and maps read in an order the input's first byte chooses.
#include <map>
#include <string>
#include <vector>

#include "core/KelMemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t plan = data[0];
  KelMemoryStream stream(data + 1, static_cast<uint32_t>(size - 1));
  for (int step = 0; step < 64 && stream.IsGood() && stream.GetRemaining() > 0; ++step) {
    switch ((plan >> (step % 4 * 2)) & 3) {
      case 0:
        stream.ReadCount();
        break;
      case 1: {
        std::string s;
        stream.ReadString(s);
        break;
      }
      case 2: {
        std::vector<std::string> v;
        stream.ReadVector(v, [](KelMemoryStream& s, std::string& e) { s.ReadString(e); });
        break;
      }
      default: {
        std::map<uint32_t, std::string> m;
        stream.ReadMap(
            m, [](KelMemoryStream& s, uint32_t& k) { k = s.ReadNumber<uint32_t>(); },
            [](KelMemoryStream& s, std::string& v) { s.ReadString(v); });
        stream.ReadNumber<uint16_t>();
        break;
      }
    }
  }
  return 0;
}
