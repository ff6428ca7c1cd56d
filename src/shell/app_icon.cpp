#include "shell/app_icon.hpp"

namespace nuvel::shell {

GdkPixbuf* app_icon(int size) {
  auto png = app_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* full = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    full = gdk_pixbuf_loader_get_pixbuf(loader);
    if (full) g_object_ref(full);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  if (!full || gdk_pixbuf_get_width(full) == size) return full;
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
  g_object_unref(full);
  return scaled;
}

}  // namespace nuvel::shell
