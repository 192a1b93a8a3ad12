/*
 * Talks to the X server over its own display connection, opened and closed on each call, for two
 * jobs: raising a top-level window found by its title, and learning how thick the window manager's
 * frame around a dialog will be. Window lists, titles and supported hints come from EWMH
 * properties read through ReadLongs, with the root's children and the legacy window name as
 * fallbacks. The frame query sends a request for an unmapped probe window and waits, up to a
 * timeout, for the manager to set its extents.
 */
#include "platform/wx/X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace Kel::Ui::Wx {
namespace {

// A property of 32-bit items of `type` (at most `most` of them); empty when
// the window lacks it or it has another form.
std::vector<unsigned long> ReadLongs(Display* display, Window window, Atom property, Atom type, long most) {
  std::vector<unsigned long> items;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Only a format-32 answer is copied; Xlib returns 32-bit items as longs, which is why they are
  // read as unsigned long.
  if (property != None &&
      XGetWindowProperty(display, window, property, 0, most, False, type, &actualType, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    items.assign(values, values + count);
  }
  // The data is freed whichever branch ran.
  if (data != nullptr) XFree(data);
  return items;
}

std::vector<Window> ClientList(Display* display, Window root) {
  const std::vector<unsigned long> ids =
      ReadLongs(display, root, XInternAtom(display, "_NET_CLIENT_LIST", True), XA_WINDOW, 1 << 16);
  std::vector<Window> windows(ids.begin(), ids.end());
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
  // The length is in 32-bit units, so up to 16384 bytes of the UTF-8 name are read.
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
  // Falls back to the legacy WM_NAME when the UTF-8 name is absent or of another form.
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Returning 0 discards errors such as BadWindow for a window destroyed during the scan.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

bool Supports(Display* display, Window root, Atom hint) {
  const std::vector<unsigned long> atoms =
      ReadLongs(display, root, XInternAtom(display, "_NET_SUPPORTED", True), XA_ATOM, 1 << 16);
  for (unsigned long atom : atoms) {
    if (atom == hint) return true;
  }
  return false;
}

bool ReadExtents(Display* display, Window window, Atom property, FrameExtents& extents) {
  // Exactly four items are needed, copied in the property's left, right, top, bottom order;
  // anything else counts as no answer.
  const std::vector<unsigned long> v = ReadLongs(display, window, property, XA_CARDINAL, 4);
  if (v.size() != 4) return false;
  extents = FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                         static_cast<int>(v[3])};
  return true;
}

}  // namespace

bool RaiseWindowByTitle(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  // A window may go while we look at it.
  XErrorHandler previous = XSetErrorHandler(&IgnoreErrors);
  const Window root = DefaultRootWindow(display);
  bool found = false;
  for (Window window : ClientList(display, root)) {
    // The first window whose title matches exactly is raised; later ones are left alone.
    if (Title(display, window) != title) continue;
    XMapRaised(display, window);
    // False creates the atom if missing, so the message always has a type.
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = active;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: honoured at once
    event.xclient.data.l[1] = CurrentTime;
    // Client messages meant for the manager go to the root with the substructure masks, as EWMH
    // asks.
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // The focus is set directly as well, for a server with no manager to act on the message.
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    found = true;
    break;
  }
  // XSync makes the server report any errors while the ignoring handler is still installed.
  XSync(display, False);
  XSetErrorHandler(previous);
  XCloseDisplay(display);
  return found;
}

bool QueryDialogFrameExtents(FrameExtents& extents, int timeoutMs) {
  // Zeroed first, so a false return leaves zero extents.
  extents = FrameExtents{};
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Window root = DefaultRootWindow(display);
  const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  const Atom frame = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
  bool answered = false;
  // Without manager support for the request no probe is made and the call returns false at once.
  if (Supports(display, root, request)) {
    // An unmapped stand-in of the same kind: the manager frames it as it
    // will frame the dialog.
    XSetWindowAttributes attributes;
    std::memset(&attributes, 0, sizeof attributes);
    // PropertyChangeMask lets this connection see the manager set the frame extents on the probe.
    attributes.event_mask = PropertyChangeMask;
    const Window probe =
        XCreateWindow(display, root, 0, 0, 100, 100, 0, CopyFromParent, InputOutput, CopyFromParent, CWEventMask,
                      &attributes);
    const Atom windowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display, probe, windowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&dialog), 1);
    // Fixed in size as the dialogs are: a manager may give a resizable
    // window a grip, and so a deeper frame.
    XSizeHints* hints = XAllocSizeHints();
    if (hints != nullptr) {
      hints->flags = PMinSize | PMaxSize;
      hints->min_width = hints->max_width = 100;
      hints->min_height = hints->max_height = 100;
      XSetWMNormalHints(display, probe, hints);
      XFree(hints);
    }
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = probe;
    event.xclient.message_type = request;
    event.xclient.format = 32;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    // Events are drained, then poll waits on the connection for at most the time left: with
    // timeoutMs 200 and 150 ms spent, it waits 50 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!answered) {
      while (XPending(display) > 0 && !answered) {
        XNextEvent(display, &event);
        // Other property changes are ignored, and extents of the wrong length leave answered
        // false, so the wait goes on.
        if (event.type == PropertyNotify && event.xproperty.atom == frame) {
          answered = ReadExtents(display, probe, frame, extents);
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (answered || left.count() <= 0) break;
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left.count()));
    }
    // The probe was never mapped, so destroying it leaves nothing on screen.
    XDestroyWindow(display, probe);
  }
  XCloseDisplay(display);
  return answered;
}

}  // namespace Kel::Ui::Wx
