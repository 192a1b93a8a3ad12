#include "core/RawDeflate.h"

#include <zlib.h>

#include <algorithm>

#include "core/ActionList.h"
#include "core/Exception.h"
#include "core/KelMemoryStream.h"

namespace {

constexpr uint32_t kRound = 4096;
constexpr int kRawWindowBits = -15;
constexpr int kMemoryLevel = 8;
// zlib compares only the major version of this text.
constexpr const char* kZlibHeaderVersion = "1.2.1";

[[noreturn]] void Fail() { throw Kel::Exception(""); }

// Room for the next round at the cursor; the stream's own growth rule applies.
uint8_t* TakeRoom(KelMemoryStream& out, uint32_t room) {
  if (uint64_t{out.GetPosition()} + room > 0xFFFFFFFF) Fail();
  uint8_t* p = out.GetWritePointer(room);
  if (p == nullptr || !out.IsGood()) Fail();
  return p;
}

// The rounds took whole blocks of room; give back what was not produced, but
// keep bytes the stream already held beyond the output.
uint32_t Finish(KelMemoryStream& out, uint32_t start, uint32_t oldSize, uint64_t produced) {
  const auto end = static_cast<uint32_t>(start + produced);
  out.Resize(std::max(oldSize, end));
  out.Seek(end);
  if (!out.IsGood()) Fail();
  return static_cast<uint32_t>(produced);
}

}  // namespace

uint32_t DeflateRaw(const uint8_t* data, uint32_t size, KelMemoryStream& out, int32_t level) {
  z_stream stream{};
  if (deflateInit2_(&stream, level, Z_DEFLATED, kRawWindowBits, kMemoryLevel, Z_DEFAULT_STRATEGY,
                    kZlibHeaderVersion, static_cast<int>(sizeof(z_stream))) != Z_OK) {
    Fail();
  }
  ActionList cleanup(1);
  cleanup.Add([&stream] { deflateEnd(&stream); });

  const uint32_t start = out.GetPosition();
  const uint32_t oldSize = out.GetSize();
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = size;
  uint64_t produced = 0;
  do {
    stream.next_out = TakeRoom(out, kRound);
    stream.avail_out = kRound;
    if (deflate(&stream, Z_FINISH) == Z_STREAM_ERROR) Fail();
    produced += kRound - stream.avail_out;
  } while (stream.avail_out == 0);
  if (stream.avail_in != 0) Fail();
  return Finish(out, start, oldSize, produced);
}

uint32_t InflateRaw(const uint8_t* data, uint32_t size, KelMemoryStream& out, uint32_t maxOutput) {
  z_stream stream{};
  if (inflateInit2_(&stream, kRawWindowBits, kZlibHeaderVersion, static_cast<int>(sizeof(z_stream))) !=
      Z_OK) {
    Fail();
  }
  ActionList cleanup(1);
  cleanup.Add([&stream] { inflateEnd(&stream); });

  const uint32_t start = out.GetPosition();
  const uint32_t oldSize = out.GetSize();
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = size;
  uint64_t produced = 0;
  for (;;) {
    // One byte more than the limit allows is enough to see it passed.
    const auto room = static_cast<uint32_t>(std::min<uint64_t>(kRound, uint64_t{maxOutput} - produced + 1));
    stream.next_out = TakeRoom(out, room);
    stream.avail_out = room;
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END) Fail();
    produced += room - stream.avail_out;
    if (produced > maxOutput) Fail();
    if (stream.avail_out != 0) {
      // Room left over: the data ran out, which is right only at the stream's end.
      if (result != Z_STREAM_END) Fail();
      break;
    }
  }
  return Finish(out, start, oldSize, produced);
}
