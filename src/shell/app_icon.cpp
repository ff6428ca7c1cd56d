/*
 * Decodes the embedded PNG afresh on each call, then makes each requested size from that one
 * full-size pixbuf, which is released before returning.
 */
#include "shell/app_icon.hpp"

namespace nuvel::shell {

namespace {

GdkPixbuf* decoded() {
  auto png = app_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  GdkPixbuf* full = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    full = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it hands out, so this reference is what keeps it alive past the
    // unref below.
    if (full) g_object_ref(full);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
  return full;
}

GdkPixbuf* sized(GdkPixbuf* full, int size) {
  // A request for 256 returns the decoded pixbuf itself with one more reference, so callers unref
  // the result the same way in both cases.
  if (gdk_pixbuf_get_width(full) == size) return GDK_PIXBUF(g_object_ref(full));
  return gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
}

}  // namespace

GdkPixbuf* app_icon(int size) {
  GdkPixbuf* full = decoded();
  if (!full) return nullptr;
  GdkPixbuf* out = sized(full, size);
  g_object_unref(full);
  return out;
}

GList* app_icon_list(std::initializer_list<int> sizes) {
  GdkPixbuf* full = decoded();
  if (!full) return nullptr;
  GList* icons = nullptr;
  for (int size : sizes)
    if (GdkPixbuf* icon = sized(full, size)) icons = g_list_append(icons, icon);
  g_object_unref(full);
  return icons;
}

}  // namespace nuvel::shell
