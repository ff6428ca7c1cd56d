#include "platform/gtk_theme.hpp"

#include <gtk/gtk.h>

#include "platform/theme_choice.hpp"
#include "traffic_lights/traffic_lights.hpp"

namespace nuvel::gtk_theme {

namespace {

using platform::ThemeMode;

struct Follower {
  WebKitWebView* view = nullptr;
  std::function<std::optional<std::filesystem::path>()> data_dir;
  GDBusProxy* portal = nullptr;  // null without a settings portal
  GFileMonitor* settings = nullptr;
};

Follower& FOLLOWER() {
  static Follower* follower = new Follower();  // lives as long as the application
  return *follower;
}

ThemeMode chosen_mode() {
  auto dir = FOLLOWER().data_dir ? FOLLOWER().data_dir() : std::nullopt;
  return dir ? platform::theme_mode_in(*dir) : ThemeMode::Dark;
}

GdkRGBA rgba(unsigned rgb) {
  return GdkRGBA{double((rgb >> 16) & 0xFF) / 255.0, double((rgb >> 8) & 0xFF) / 255.0, double(rgb & 0xFF) / 255.0,
                 1.0};
}

// Setting the GTK preference restyles the whole window even to the value it holds, and the page
// states its theme more than once while it starts: only a change is drawn.
void draw_in(bool dark) {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean drawn_dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &drawn_dark, nullptr);
  if (bool(drawn_dark) != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", gboolean(dark), nullptr);
  if (FOLLOWER().view) {
    GdkRGBA background = rgba(dark ? platform::DARK_BACKGROUND : platform::LIGHT_BACKGROUND);
    GdkRGBA current;
    webkit_web_view_get_background_color(FOLLOWER().view, &current);
    if (!gdk_rgba_equal(&current, &background)) webkit_web_view_set_background_color(FOLLOWER().view, &background);
  }
}

// The portal's "color-scheme": 1 prefers dark, 2 prefers light, 0 (or no answer) states nothing.
std::optional<bool> scheme_is_dark(GVariant* value) {
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  std::optional<bool> dark;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    guint32 scheme = g_variant_get_uint32(value);
    if (scheme == 1) dark = true;
    else if (scheme == 2) dark = false;
  }
  if (value) g_variant_unref(value);
  return dark;
}

std::optional<bool> system_prefers_dark() {
  GDBusProxy* portal = FOLLOWER().portal;
  if (!portal) return std::nullopt;
  // A short wait: a desktop without the portal must not hold up the first frame.
  GVariant* reply = g_dbus_proxy_call_sync(portal, "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 300, nullptr, nullptr);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return scheme_is_dark(value);
}

void on_portal_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* parameters, gpointer) {
  if (g_strcmp0(signal, "SettingChanged") != 0) return;
  const gchar* name_space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (g_strcmp0(name_space, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0) {
    if (value) g_variant_unref(value);
    return;
  }
  auto dark = scheme_is_dark(value);
  if (dark && chosen_mode() == ThemeMode::System) draw_in(*dark);
}

// What the chosen mode draws now; in the system mode, the desktop's preference when it states one.
void draw_chosen() {
  switch (chosen_mode()) {
    case ThemeMode::Dark: draw_in(true); break;
    case ThemeMode::Light: draw_in(false); break;
    case ThemeMode::System:
      if (auto dark = system_prefers_dark()) draw_in(*dark);
      break;
  }
}

void on_settings_changed(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer) {
  if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT || event == G_FILE_MONITOR_EVENT_CREATED ||
      event == G_FILE_MONITOR_EVENT_MOVED_IN || event == G_FILE_MONITOR_EVENT_RENAMED)
    draw_chosen();
}

}  // namespace

void follow(WebKitWebView* view, std::function<std::optional<std::filesystem::path>()> data_dir) {
  auto& follower = FOLLOWER();
  follower.view = view;
  follower.data_dir = std::move(data_dir);
  follower.portal = g_dbus_proxy_new_for_bus_sync(
      G_BUS_TYPE_SESSION, GDBusProxyFlags(G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES | G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START),
      nullptr, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      nullptr, nullptr);
  if (follower.portal) g_signal_connect(follower.portal, "g-signal", G_CALLBACK(on_portal_signal), nullptr);

  if (chosen_mode() == ThemeMode::System && !system_prefers_dark()) {
    // No portal answer: the desktop's own GTK setting stands; only the background follows it.
    gboolean gtk_dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &gtk_dark, nullptr);
    draw_in(gtk_dark);
  } else {
    draw_chosen();
  }
  // A mode chosen in the settings reaches the file after the page has applied it.
  if (auto dir = follower.data_dir ? follower.data_dir() : std::nullopt) {
    GFile* file = g_file_new_for_path((*dir / "settings.json").c_str());
    follower.settings = g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(file);
    if (follower.settings) g_signal_connect(follower.settings, "changed", G_CALLBACK(on_settings_changed), nullptr);
  }

  // The page tells every theme it applies (a light one wishes for the title-bar shadow). In the
  // system mode the page follows what is drawn here, so only the chosen modes are taken from it.
  traffic_lights::ON_WISH() = [](bool light) {
    if (chosen_mode() != ThemeMode::System) draw_in(!light);
  };
}

}  // namespace nuvel::gtk_theme
