// HttpBodySink.h: where a response body goes, piece by piece.
#pragma once

#include <functional>
#include <string>

// Receives the body in pieces of at most 4096 bytes; false stops the transfer.
using HttpBodySink = std::function<bool(const char* data, unsigned int size)>;

// Appends every piece to a string that outlives the request; never stops it.
class StringWriterCallback {
 public:
  explicit StringWriterCallback(std::string& out) : out_(&out) {}
  bool operator()(const char* data, unsigned int size) const {
    out_->append(data, size);
    return true;
  }

 private:
  std::string* out_;
};
