// The keyboard's writing direction on GTK: GDK's keymap says which way the active layout writes.
#include "platform/gtk_lifecycle.hpp"

namespace nuvel::gtk_lifecycle {

keyboard::KeyboardDirection direction_of_keymap(GdkKeymap* keymap) {
  if (!keymap) return keyboard::KeyboardDirection::Unknown;
  switch (gdk_keymap_get_direction(keymap)) {
    case PANGO_DIRECTION_RTL:
    case PANGO_DIRECTION_WEAK_RTL:
      return keyboard::KeyboardDirection::Rtl;
    case PANGO_DIRECTION_LTR:
    case PANGO_DIRECTION_WEAK_LTR:
      return keyboard::KeyboardDirection::Ltr;
    default:
      return keyboard::KeyboardDirection::Unknown;
  }
}

namespace {

GdkKeymap* default_keymap() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? gdk_keymap_get_for_display(display) : nullptr;
}

void on_direction_changed(GdkKeymap* keymap, gpointer data) {
  keyboard::refresh(direction_of_keymap(keymap), *static_cast<AppHandle*>(data));
}

}  // namespace

void refresh_keyboard(AppHandle& app) { keyboard::refresh(direction_of_keymap(default_keymap()), app); }

void start_keyboard_watch(AppHandle& app) {
  GdkKeymap* keymap = default_keymap();
  keyboard::refresh(direction_of_keymap(keymap), app);
  // Never disconnected: the app handle lives as long as the process.
  if (keymap) g_signal_connect(keymap, "direction-changed", G_CALLBACK(on_direction_changed), &app);
}

}  // namespace nuvel::gtk_lifecycle
