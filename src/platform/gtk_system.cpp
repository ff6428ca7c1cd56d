// Network reachability, the single-instance guard and the About dialog on GTK/GIO.
#include <cstring>

#include "platform/gtk_lifecycle.hpp"

namespace nuvel::gtk_lifecycle {

// Goes through the std::error_code overloads, so a missing or unreadable folder, or a failure
// partway, ends the loop and answers false instead of throwing. An entry such as renderD128
// counts, card0 does not.
bool has_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void paint_on_cpu_without_gpu() {
  const char* software = g_getenv("LIBGL_ALWAYS_SOFTWARE");
  // Unset, empty and "0" all leave the decision to the render nodes; another value, such as "1",
  // settles it without looking at /dev/dri.
  bool only_software =
      (software && std::strcmp(software, "0") != 0 && software[0] != '\0') || !has_render_node("/dev/dri");
  // FALSE keeps a value that is already in the environment, so a user's own setting wins.
  if (only_software) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

namespace {

class GioNetworkMonitor : public reachability::Monitor {
 public:
  std::optional<std::uint32_t> flags() override {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    if (!monitor) return std::nullopt;
    // Full also stands for a value the switch does not name.
    reachability::Connectivity c = reachability::Connectivity::Full;
    switch (g_network_monitor_get_connectivity(monitor)) {
      case G_NETWORK_CONNECTIVITY_LOCAL:
        c = reachability::Connectivity::Local;
        break;
      case G_NETWORK_CONNECTIVITY_LIMITED:
        c = reachability::Connectivity::Limited;
        break;
      case G_NETWORK_CONNECTIVITY_PORTAL:
        c = reachability::Connectivity::Portal;
        break;
      case G_NETWORK_CONNECTIVITY_FULL:
        break;
    }
    // Availability goes in separately because flags_of answers 0 without a network, whatever c
    // says.
    return reachability::flags_of(g_network_monitor_get_network_available(monitor), c);
  }
};

class BusNameGuard : public single_instance::Guard {
 public:
  explicit BusNameGuard(GApplication* application) : application_(application) {}
  // Gives the application's bus name back while this process still runs, so that another instance
  // can take it. The call blocks its thread for at most 2000 ms. The guard holds a plain pointer
  // without a reference, so the application must outlive it.
  void release() override {
    GDBusConnection* bus = g_application_get_dbus_connection(application_);
    const char* id = g_application_get_application_id(application_);
    if (!bus || !id) return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", id), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);  // a failure leaves the guard as it was; the relaunch waits anyway
  }

 private:
  GApplication* application_;
};

}  // namespace

std::shared_ptr<reachability::Monitor> network_monitor() { return std::make_shared<GioNetworkMonitor>(); }

std::shared_ptr<single_instance::Guard> single_instance_guard(GApplication* application) {
  return std::make_shared<BusNameGuard>(application);
}

// The stage " beta " gives the short_version "Beta"; a blank stage, or one that is not valid
// UTF-8, leaves it unset.
AboutMetadata about_metadata(const std::string& name, const std::string& version, const std::string& stage) {
  AboutMetadata about{name, version, std::nullopt};
  // g_strstrip trims in place and returns the pointer it was given, so trimmed is still the copy
  // that g_free must release.
  gchar* trimmed = g_strstrip(g_strdup(stage.c_str()));
  if (*trimmed && g_utf8_validate(trimmed, -1, nullptr)) {
    const gchar* rest = g_utf8_next_char(trimmed);
    gchar* first = g_utf8_strup(trimmed, rest - trimmed);  // may be more than one character
    about.short_version = std::string(first) + rest;
    g_free(first);
  }
  g_free(trimmed);
  return about;
}

void show_about(GtkWindow* parent, const AboutMetadata& about, GdkPixbuf* logo) {
  std::string version = about.version;
  if (about.short_version) version += " (" + *about.short_version + ")";
  // Without a logo GTK looks for an icon named after the program, which an uninstalled copy lacks.
  if (logo) {
    gtk_show_about_dialog(parent, "program-name", about.name.c_str(), "version", version.c_str(), "logo", logo, nullptr);
  } else {
    gtk_show_about_dialog(parent, "program-name", about.name.c_str(), "version", version.c_str(), "logo-icon-name",
                          "text-x-generic", nullptr);
  }
}

}  // namespace nuvel::gtk_lifecycle
