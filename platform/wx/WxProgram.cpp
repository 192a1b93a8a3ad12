#include "platform/wx/WxProgram.h"

#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/MessageBox.h"
#include "platform/UiHost.h"
#include "platform/wx/WxUiHost.h"

namespace Kel::Ui::Wx {
namespace {

bool g_abortOnAssert = false;

void OnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  std::fprintf(stderr, "wx assertion failed: %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
               static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
               static_cast<const char*>(msg.utf8_str()));
  if (g_abortOnAssert) std::abort();
}

class ShellApp final : public wxApp {
 public:
  explicit ShellApp(std::function<int()> program) : program_(std::move(program)) {}

  // No command-line parsing here: the program reads its own options.
  bool OnInit() override {
    SetExitOnFrameDelete(false);
    return true;
  }

  int OnRun() override {
    // Never deleted: a thread may still hold the pointer while the process
    // ends; Shutdown makes it inert first.
    static WxUiHost* host = new WxUiHost();
    SetUiHost(host);
    Kel::Sys::MessageBoxHandler previous = Kel::Sys::SetMessageBoxHandler(
        [](const std::string& text, const std::string& caption, uint32_t type) {
          IUiHost* current = GetUiHost();
          return current != nullptr ? current->MessageBox(text, caption, type)
                                    : (type & kMbButtonMask) == kMbYesNo ? kIdYes : kIdOk;
        });
    RegisterWxDialogs();
    const int result = program_();
    Kel::Sys::SetMessageBoxHandler(std::move(previous));
    SetUiHost(nullptr);
    host->Shutdown();
    return result;
  }

 private:
  std::function<int()> program_;
};

}  // namespace

void InstallAssertHandler(bool abortOnAssert) {
  g_abortOnAssert = abortOnAssert;
  wxSetAssertHandler(&OnAssert);
}

int RunWxProgram(int argc, char** argv, std::function<int()> program, bool abortOnAssert) {
  // Our windows must be X11 windows: the single-instance search finds them
  // through Xlib.
  setenv("GDK_BACKEND", "x11", 0);
  // Under X without a compositing manager, WebKit's accelerated drawing
  // leaves what a tooltip or a drop-down list covered unpainted (the
  // dialog's grey shows through) until the page draws again. The pages are
  // drawn without it, before the first web view exists ("0" keeps it on).
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  InstallAssertHandler(abortOnAssert);
  wxApp::SetInstance(new ShellApp(std::move(program)));
  return wxEntry(argc, argv);
}

}  // namespace Kel::Ui::Wx
