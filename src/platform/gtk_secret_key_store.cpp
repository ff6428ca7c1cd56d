#include "platform/gtk_secret_key_store.hpp"

#include <libsecret/secret.h>

#include <cstring>
#include <string>

namespace nuvel::platform {

using store::DeleteMode;
using store::KeyBytes;
using store::KeyError;
using store::KeyErrorKind;
using store::KeyResult;
using store::KeyStatus;
using store::key_error;
using store::key_ok;

namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {
      "app.nuvel.desk.MasterKey",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SecretSchemaAttributeType(0)},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &s;
}

struct GErrorBox {
  GError* e = nullptr;
  ~GErrorBox() {
    if (e) g_error_free(e);
  }
  std::string text() const { return e ? e->message : "unknown error"; }
};

// Whether the failure is the user's secret store refusing until the user allows it.
bool needs_permission(const GError* e) {
  if (!e) return false;
  return g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
         g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED);
}

// Whether nothing answers for the Secret Service on the session bus; while connecting, also whether
// there is no session bus at all.
bool no_service(const GError* e, bool connecting) {
  if (!e) return false;
  if (e->domain == G_DBUS_ERROR) {
    switch (e->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE: return true;
      default: return false;
    }
  }
  if (!connecting) return false;
  return g_error_matches(e, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) || g_error_matches(e, G_IO_ERROR, G_IO_ERROR_FAILED) ||
         g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) || g_error_matches(e, G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT);
}

KeyError access_error(const GError* e, const char* what, bool connecting = false) {
  if (no_service(e, connecting))
    return key_error(KeyErrorKind::Unavailable, std::string(NO_KEYRING_TEXT) + " (" + e->message + ")");
  if (needs_permission(e))
    return key_error(KeyErrorKind::PermissionNeeded,
                     std::string("Keychain access was not authorised (") + (e ? e->message : "locked") + ")");
  return key_error(KeyErrorKind::Unavailable, std::string(what) + (e ? e->message : "unknown error"));
}

GHashTable* attributes(const store::KeychainEntry& entry) {
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
  g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(entry.account.c_str()));
  return attrs;
}

struct Items {
  GList* list = nullptr;
  ~Items() { g_list_free_full(list, g_object_unref); }
};

class SecretServiceKeyStore : public store::KeyStore {
 public:
  explicit SecretServiceKeyStore(store::KeychainEntry entry) : entry_(std::move(entry)) {}

  KeyResult<std::optional<KeyBytes>> get_master_key() override {
    if (auto e = check_names()) return *e;
    GErrorBox err;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e);
    if (!service) return access_error(err.e, "Keychain access failed: ", true);
    GHashTable* attrs = attributes(entry_);
    Items items;
    // Unlocking may prompt; an item that stays locked is the user's refusal, not a missing item.
    items.list = secret_service_search_sync(
        service, schema(), attrs,
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &err.e);
    g_hash_table_unref(attrs);
    g_object_unref(service);
    if (err.e) return access_error(err.e, "Keychain access failed: ");
    if (!items.list) return std::optional<KeyBytes>{};
    auto* item = SECRET_ITEM(items.list->data);
    if (secret_item_get_locked(item))
      return key_error(KeyErrorKind::PermissionNeeded, "Keychain access was not authorised (the collection is locked)");
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return key_error(KeyErrorKind::PermissionNeeded, "Keychain access was not authorised (no secret)");
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    if (len != 32) {
      secret_value_unref(value);
      return key_error(KeyErrorKind::Locked, "master key in Keychain has unexpected length");
    }
    KeyBytes key;
    std::memcpy(key.data(), data, 32);
    secret_value_unref(value);
    return std::optional<KeyBytes>(key);
  }

  KeyStatus set_master_key(const KeyBytes& key) override {
    if (auto e = check_names()) return *e;
    GErrorBox err;
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(key.data()), 32, "application/octet-stream");
    // Replaces the data of an item with the same attributes; never makes a second one.
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label().c_str(), value,
                                                    nullptr, &err.e, "service", entry_.service.c_str(), "account",
                                                    entry_.account.c_str(), nullptr);
    secret_value_unref(value);
    if (!ok) return access_error(err.e, "Keychain access failed: ");
    return key_ok();
  }

  KeyStatus delete_master_key(DeleteMode mode) override {
    if (auto e = check_names()) return *e;
    GErrorBox err;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err.e);
    if (!service) return delete_error(err.e);
    GHashTable* attrs = attributes(entry_);
    Items items;
    // Without SECRET_SEARCH_UNLOCK: a quiet delete never asks the user to unlock anything.
    SecretSearchFlags flags = mode == DeleteMode::Quietly ? SECRET_SEARCH_ALL
                                                          : SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
    items.list = secret_service_search_sync(service, schema(), attrs, flags, nullptr, &err.e);
    g_hash_table_unref(attrs);
    g_object_unref(service);
    if (err.e) return delete_error(err.e);
    for (GList* l = items.list; l; l = l->next) {
      auto* item = SECRET_ITEM(l->data);
      if (mode == DeleteMode::Quietly && secret_item_get_locked(item))
        return key_error(KeyErrorKind::Other, "Keychain delete failed: the item is locked and would need a prompt");
      if (!secret_item_delete_sync(item, nullptr, &err.e)) return delete_error(err.e);
    }
    return key_ok();
  }

 private:
  std::optional<KeyError> check_names() const {
    if (entry_.service.empty() || entry_.account.empty())
      return key_error(KeyErrorKind::Other, "the secret store item needs a service and an account");
    return std::nullopt;
  }
  std::string label() const { return "Nuvel database master key (" + entry_.account + ")"; }
  static KeyError delete_error(const GError* e) {
    return key_error(KeyErrorKind::Other, std::string("Keychain delete failed: ") + (e ? e->message : "unknown error"));
  }

  store::KeychainEntry entry_;
};

}  // namespace

std::unique_ptr<store::KeyStore> secret_service_key_store(const store::KeychainEntry& entry) {
  return std::make_unique<SecretServiceKeyStore>(entry);
}

store::KeyStoreFactory secret_service_key_stores() { return secret_service_key_store; }

}  // namespace nuvel::platform
