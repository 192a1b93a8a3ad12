// The smallest wx program that does what the launcher's main window does at
// start: one dialog of the same client size with a web view at the same place
// on the same page, and nothing else. startup_compare.sh measures the launcher
// against it. It prints "shown <t>" when the dialog is shown and "loaded <t>"
// when the page has loaded, t in seconds of CLOCK_MONOTONIC.
//
//   kel_webview_reference URL [TITLE]
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/webview.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void Mark(const char* what) {
  std::printf("%s %.6f\n", what, Now());
  std::fflush(stdout);
}

class ReferenceApp final : public wxApp {
 public:
  ReferenceApp(std::string url, std::string title) : url_(std::move(url)), title_(std::move(title)) {}

  bool OnInit() override {
    SetExitOnFrameDelete(false);
    return true;
  }

  // Like the launcher: a modal dialog, no main loop of its own.
  int OnRun() override {
    wxDialog dialog(nullptr, wxID_ANY, wxString::FromUTF8(title_), wxDefaultPosition, wxDefaultSize,
                    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    dialog.SetClientSize(860, 620);
    wxWebView* web = wxWebView::New(&dialog, wxID_ANY, wxString::FromUTF8(url_), wxPoint(240, 0), wxSize(620, 540));
    if (web == nullptr) {
      std::fprintf(stderr, "kel_webview_reference: no web view backend\n");
      return 1;
    }
    bool loaded = false;
    web->Bind(wxEVT_WEBVIEW_LOADED, [&loaded](wxWebViewEvent&) {
      if (!loaded) Mark("loaded");
      loaded = true;
    });
    dialog.Bind(wxEVT_SHOW, [](wxShowEvent& event) {
      if (event.IsShown()) Mark("shown");
      event.Skip();
    });
    dialog.ShowModal();
    return 0;
  }

 private:
  std::string url_;
  std::string title_;
};

void IgnoreAssert(const wxString&, int, const wxString&, const wxString&, const wxString&) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kel_webview_reference URL [TITLE]\n");
    return 2;
  }
  // The launcher's windows are X11 windows; so are these.
  setenv("GDK_BACKEND", "x11", 0);
  // Debian's wx asserts open a dialog that nobody answers under Xvfb.
  wxSetAssertHandler(&IgnoreAssert);
  wxApp::SetInstance(new ReferenceApp(argv[1], argc > 2 ? argv[2] : "Web view reference"));
  int wxArgc = 1;
  return wxEntry(wxArgc, argv);
}
