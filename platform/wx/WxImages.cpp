/*
 * Maps numeric resource ids to bitmaps made from the compiled-in XPM tables. An id with no image
 * gives a fully transparent square (16 for tab icons, 32 for button icons), an invalid bitmap for
 * the button strip, or an empty bundle for window icons.
 */
#include "platform/wx/WxImages.h"

#include <wx/image.h>

namespace Kel::Ui::Wx {
namespace {

#include "res/Images.xpm.inc"

// InitAlpha followed by zeroing every pixel's alpha makes the square invisible, so an unknown icon
// still fills its slot without drawing anything.
wxBitmap Empty(int size) {
  wxImage image(size, size);
  image.InitAlpha();
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) image.SetAlpha(x, y, 0);
  }
  return wxBitmap(image);
}

}  // namespace

wxBitmap GetPageIcon(int iconId) {
  switch (iconId) {
    case 197: return wxBitmap(kIconOptions197);
    case 202: return wxBitmap(kIconFolders202);
    case 203: return wxBitmap(kIconPlanets203);
    default: return Empty(16);
  }
}

wxBitmap GetButtonStrip(int bitmapId) {
  return bitmapId == 188 ? wxBitmap(kButtonStrip188) : wxBitmap();
}

wxBitmap GetButtonIcon(int iconId) {
  switch (iconId) {
    case 196: return wxBitmap(kIconLaunch196);
    case 198: return wxBitmap(kIconTools198);
    case 199: return wxBitmap(kIconLaunchDisabled199);
    case 201: return wxBitmap(kIconToolsDisabled201);
    default: return Empty(32);
  }
}

wxIconBundle GetWindowIcons(int iconId) {
  wxIconBundle icons;
  if (iconId != 128) return icons;
  // Adds the three application icon sizes, so the window manager can pick the closest one.
  for (const char* const* xpm : {kIconApp128x16, kIconApp128x32, kIconApp128x48}) {
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(xpm));
    icons.AddIcon(icon);
  }
  return icons;
}

}  // namespace Kel::Ui::Wx
