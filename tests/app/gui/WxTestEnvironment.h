// WxTestEnvironment.h: the toolkit for window tests. The environment starts
// wx once per test program (under the X server that run_gui.sh provides),
// installs a WxUiHost as the process-wide host and the dialog templates.
#pragma once

#include <chrono>
#include <functional>

#include "platform/wx/WxUiHost.h"

namespace Kel::Test {

Kel::Ui::Wx::WxUiHost& WxHost();

// Runs the wx loop until `done` holds or `limit` passes; true when it held.
bool RunLoopUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

}  // namespace Kel::Test
