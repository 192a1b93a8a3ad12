// UpdateException.h: how a step of a client update reports the result code it
// ends with, and the codes themselves (the value the main dialog receives).
#pragma once

#include <cstdint>

#include "core/Exception.h"

namespace Kel::UpdateManager {

inline constexpr uint32_t kResultDone = 0;            // the launcher itself unchanged
inline constexpr uint32_t kResultDoneRestart = 1;     // the launcher's executable replaced
inline constexpr uint32_t kResultAborted = 2;
inline constexpr uint32_t kResultListNotFetched = 3;
inline constexpr uint32_t kResultDownloadFailed = 4;
inline constexpr uint32_t kResultExtractionFailed = 5;
inline constexpr uint32_t kResultApplyFailed = 6;
inline constexpr uint32_t kResultInternal = 7;

// Codes 0-2 end an update well enough to show a status; 3-7 are failures.
inline constexpr bool IsSuccessLikeResult(uint32_t code) { return code <= kResultAborted; }

// Carries no message, only the code.
class UpdateException : public Kel::Exception {
 public:
  explicit UpdateException(uint32_t code);
  UpdateException(const UpdateException& other) = default;

  uint32_t GetCode() const { return code_; }

 private:
  uint32_t code_;
};

}  // namespace Kel::UpdateManager
