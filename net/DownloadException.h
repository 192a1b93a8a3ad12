// DownloadException.h: one failed download try. The base message stays empty;
// the reason is kept apart and reaches the user only through the job's
// failure question.
#pragma once

#include <string>

#include "core/Exception.h"

namespace Kel {

class DownloadException : public Exception {
 public:
  explicit DownloadException(const std::string& text);
  DownloadException(const DownloadException& other) = default;
  ~DownloadException() override;

  const std::string& GetText() const { return text_; }

 private:
  std::string text_;
};

}  // namespace Kel
