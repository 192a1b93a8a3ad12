// WxProgram.h: the wx shell around the launcher's own start-up code.
//
// The program runs as a chain of modal dialogs and has no main loop of its
// own: RunWxProgram initialises the toolkit, installs the UI host
// (WxUiHost), the message-box handler of the platform layer and the dialog
// templates, calls `program` on the UI thread and returns its result once
// the host is shut down. Closing a dialog never ends the program by itself.
#pragma once

#include <functional>

namespace Kel::Ui::Wx {

// `abortOnAssert`: see InstallAssertHandler.
int RunWxProgram(int argc, char** argv, std::function<int()> program, bool abortOnAssert = false);

// wx assertions never open a dialog (it would hang a headless run): they are
// written to standard error, and abort the process when `abortOnAssert` is
// true (test builds only).
void InstallAssertHandler(bool abortOnAssert = false);

// Registers the templates of the program's dialogs (WxDialogs.cpp).
void RegisterWxDialogs();

}  // namespace Kel::Ui::Wx
