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

}  // namespace Kel::Ui::Wx
