// Router answers: a received datagram unscrambled, and its payload read.
#include <vector>

#include "core/KelMemoryStream.h"
#include "net/RouterConnector.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Kel::RouterConnector;
  std::vector<uint8_t> datagram(data, data + size);
  if (UnscrambleAnswer(datagram.data(), datagram.size()) && datagram.size() >= 17) {
    KelMemoryStream payload(datagram.data() + 17, static_cast<uint32_t>(datagram.size() - 17));
    VersionInfo info;
    ReadAnswerPayload(payload, info);
    info.version.ToString();
  }
  // The payload reader on its own, as if any bytes had come through.
  KelMemoryStream raw(data, static_cast<uint32_t>(size));
  VersionInfo info;
  ReadAnswerPayload(raw, info);
  return 0;
}
