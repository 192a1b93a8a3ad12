// X11Windows.h: finding another program's top-level window by its exact title
// and bringing it to the front, through Xlib. Without an X display (or on
// Wayland without X) nothing is found.
#pragma once

#include <string>

namespace Kel::Ui::Wx {

// Looks through the window manager's client list (_NET_CLIENT_LIST), else the
// root's children that carry WM_STATE, for a title (_NET_WM_NAME, else
// WM_NAME) equal to `title`; maps, raises and activates the first one found.
bool RaiseWindowByTitle(const std::string& title);

// The frame the window manager puts around a dialog window, in pixels.
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// Asks the window manager (_NET_REQUEST_FRAME_EXTENTS) for the frame of a
// dialog before any window is shown, waiting at most `timeoutMs`. False, with
// no frame, when there is no display, the manager does not offer the
// request, or it does not answer in time.
bool QueryDialogFrameExtents(FrameExtents& extents, int timeoutMs);

}  // namespace Kel::Ui::Wx
