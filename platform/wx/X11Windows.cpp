#include "platform/wx/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <vector>

namespace Kel::Ui::Wx {
namespace {

std::vector<Window> ClientList(Display* display, Window root) {
  std::vector<Window> windows;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom list = XInternAtom(display, "_NET_CLIENT_LIST", True);
  if (list != None &&
      XGetWindowProperty(display, root, list, 0, 1 << 16, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && format == 32) {
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    windows.assign(ids, ids + count);
  }
  if (data != nullptr) XFree(data);
  if (!windows.empty()) return windows;
  // No window manager: the top levels are the mapped children of the root
  // (with a manager's frames absent, the clients themselves).
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &n) != 0 && children != nullptr) {
    windows.assign(children, children + n);
    XFree(children);
  }
  return windows;
}

std::string Title(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom netName = XInternAtom(display, "_NET_WM_NAME", True);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", True);
  std::string title;
  if (netName != None && utf8 != None &&
      XGetWindowProperty(display, window, netName, 0, 4096, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && format == 8) {
    title.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
    return title;
  }
  if (data != nullptr) XFree(data);
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool RaiseWindowByTitle(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // A window may go while we look at it.
  XErrorHandler previous = XSetErrorHandler(&IgnoreErrors);
  const Window root = DefaultRootWindow(display);
  bool found = false;
  for (Window window : ClientList(display, root)) {
    if (Title(display, window) != title) continue;
    XMapRaised(display, window);
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = active;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: honoured at once
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    found = true;
    break;
  }
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return found;
}

}  // namespace Kel::Ui::Wx
