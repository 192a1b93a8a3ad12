// WxTestEnvironment.h: the toolkit for window tests. The environment starts
// wx once per test program (under the X server that run_gui.sh provides),
// installs a WxUiHost as the process-wide host and the dialog templates.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/wx/WxUiHost.h"

namespace Kel::Test {

Kel::Ui::Wx::WxUiHost& WxHost();

// Runs the wx loop until `done` holds or `limit` passes; true when it held.
bool RunLoopUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

// A modal window that a test drives from inside its loop is ended if it is
// still open after `limit` (`isOpen`, then `end`), and the test fails naming
// `what`: a check that failed in there would otherwise leave the test
// waiting for a window nobody closes. Stops when it goes out of scope.
class ModalWatchdog final {
 public:
  ModalWatchdog(std::string what, std::function<bool()> isOpen, std::function<void()> end,
                std::chrono::milliseconds limit = std::chrono::milliseconds(30000));
  ~ModalWatchdog();
  ModalWatchdog(const ModalWatchdog&) = delete;
  ModalWatchdog& operator=(const ModalWatchdog&) = delete;

 private:
  class Timer;
  std::unique_ptr<Timer> timer_;
};

}  // namespace Kel::Test
