// DownloadException.cpp
#include "net/DownloadException.h"

namespace Kel {

// The base message stays empty; the reason is kept only in text_ and read through GetText.
DownloadException::DownloadException(const std::string& text) : Exception(""), text_(text) {}

DownloadException::~DownloadException() = default;

}  // namespace Kel
