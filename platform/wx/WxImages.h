// WxImages.h: the compiled-in images (res/Images.xpm.inc) by resource id.
#pragma once

#include <wx/bitmap.h>
#include <wx/iconbndl.h>

namespace Kel::Ui::Wx {

// The 16 x 16 icon of a Tools sheet tab (197, 202, 203); an empty one otherwise.
wxBitmap GetPageIcon(int iconId);
// The four-frame strip of the custom buttons (188).
wxBitmap GetButtonStrip(int bitmapId);
// A 32 x 32 button icon (196, 198, 199, 201).
wxBitmap GetButtonIcon(int iconId);
// A window icon in every size it is drawn in (128); empty otherwise.
wxIconBundle GetWindowIcons(int iconId);

}  // namespace Kel::Ui::Wx
