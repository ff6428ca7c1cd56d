/*
 * Asks the D-Bus session bus, with one blocking call, whether a name has an owner. No bus counts
 * as not running, while a failed call on a working bus becomes an Unavailable error.
 */
#include "platform/gtk_app_probe.hpp"

#include <gio/gio.h>

#include <string>

namespace nuvel::platform {

namespace {

class DbusAppProbe : public store::AppProbe {
 public:
  store::KeyResult<bool> app_running(const std::string& identifier) override {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      // Without a session bus no application can own a name on it.
      g_error_free(err);
      return false;
    }
    // The call takes over the floating argument tuple, and waits at most 5000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    g_object_unref(bus);
    if (!reply) {
      // The text is copied before g_error_free releases it.
      std::string text = err->message;
      g_error_free(err);
      return store::key_error(store::KeyErrorKind::Unavailable, "ask whether the old app runs: " + text);
    }
    // g_variant_get writes a gboolean, which is wider than bool.
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return bool(owned);
  }
};

}  // namespace

std::shared_ptr<store::AppProbe> dbus_app_probe() { return std::make_shared<DbusAppProbe>(); }

}  // namespace nuvel::platform
