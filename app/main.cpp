// main.cpp: the launcher program. The windows run inside the wx shell; a
// build without them (KEL_BUILD_GUI off) only reports that.
//
// The test build of this program (launcher_testing, never shipped) makes wx
// assertions fatal when KEL_WX_ASSERT_ABORT is set and not "0", so that a
// window test sees them. The program players run has no such switch: its
// name is not even in it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/CTrailgateApp.h"
#include "config/XMLParser.h"
#include "platform/CommandLine.h"

#ifdef KEL_HAVE_WX
#include "app/AppServices.h"
#include "platform/wx/WxProgram.h"
#include "platform/wx/X11Windows.h"
#endif

int main(int argc, char** argv) {
  Kel::Sys::SetArgs(argc, argv);
  Kel::XMLParser::InitLibrary();  // before any thread exists
  auto program = [] {
    Kel::CTrailgateApp app;
    app.InitInstance();
    return app.ExitInstance();
  };
#ifdef KEL_HAVE_WX
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') {
    Kel::GetAppServices().raiseWindowByTitle = &Kel::Ui::Wx::RaiseWindowByTitle;
#ifdef KEL_LAUNCHER_TEST_SWITCHES
    const char* value = std::getenv("KEL_WX_ASSERT_ABORT");
    const bool abortOnAssert = value != nullptr && *value != '\0' && std::string(value) != "0";
#else
    const bool abortOnAssert = false;
#endif
    return Kel::Ui::Wx::RunWxProgram(argc, argv, program, abortOnAssert);
  }
#endif
  // No windows: message boxes go to standard error and answer with their
  // first button; a dialog cannot be shown, so the program ends where it
  // would ask for one.
  std::fprintf(stderr, "launcher: no display, running without windows\n");
  return program();
}
