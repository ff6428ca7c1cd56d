#pragma once
// The application icon, drawn at build time from config/icons/nuvel.svg: the window's icon and the
// About panel's logo, so that both show without an installed icon theme.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <initializer_list>
#include <span>

namespace nuvel::shell {

// The PNG bytes of the icon at 256 x 256 (generated source).
std::span<const unsigned char> app_icon_png();

// A new reference to the icon scaled to `size` pixels square; null if it cannot be decoded.
GdkPixbuf* app_icon(int size);
// The icon at each size, decoded once: a list of new references, for gtk_window_set_icon_list.
GList* app_icon_list(std::initializer_list<int> sizes);

}  // namespace nuvel::shell
