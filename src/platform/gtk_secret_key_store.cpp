/*
 * Reads, writes and deletes one 32-byte master key in the Secret Service, found by its service and
 * account names. Each operation blocks its worker thread, perhaps on a keyring prompt, and holds a
 * WaitMark meanwhile; the mark posts to the main loop, where a timer announces calls that run
 * long. Reads and writes pass service failures through `keyring_error`, which needs the step to
 * tell a missing service from a refusal, while deletes use a simpler mapping. The announce
 * callback must be set before the first call, since the workers read it without a lock.
 */
#include "platform/gtk_secret_key_store.hpp"

#include <libsecret/secret.h>

#include <atomic>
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

constexpr const char* DEFAULT_KEYRING_LABEL = "Login";

// With DONT_MATCH_NAME a search compares only the two attributes, so an item stored under another
// schema name matches as well. The entry with the null name ends the attribute list.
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

// Owns the error a GLib call may set. GLib wants the pointer to be null on entry, so a box may
// serve several calls only because each step returns as soon as an error is set.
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

// An object or method the service does not have: while connecting, a name owner that is no Secret
// Service; after a keyring prompt was dismissed, the keyring it would have made.
bool unknown_object(const GError* e) {
  return e && e->domain == G_DBUS_ERROR &&
         (e->code == G_DBUS_ERROR_UNKNOWN_METHOD || e->code == G_DBUS_ERROR_UNKNOWN_OBJECT ||
          e->code == G_DBUS_ERROR_UNKNOWN_INTERFACE);
}

// Whether nothing answers for the Secret Service on the session bus; while connecting, also whether
// there is no session bus at all.
bool no_service(const GError* e, KeyringStep step) {
  if (!e) return false;
  // The same code can mean different things by step: an unknown object while connecting means that
  // no Secret Service is there, but later it comes from a service that did answer.
  bool connecting = step == KeyringStep::Connect;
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
      case G_DBUS_ERROR_SPAWN_FILE_INVALID: return true;
      default: return connecting && unknown_object(e);
    }
  }
  // These codes are too general to blame on a missing service once the connection stands;
  // G_IO_ERROR_FAILED, for one, can stand for nearly any failure.
  if (!connecting) return false;
  return g_error_matches(e, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) || g_error_matches(e, G_IO_ERROR, G_IO_ERROR_FAILED) ||
         g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) || g_error_matches(e, G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT);
}

KeyError not_authorised(const char* why) {
  return key_error(KeyErrorKind::PermissionNeeded, std::string("Keychain access was not authorised (") + why + ")");
}

// ---- announcing a key-store call that runs long enough to be waiting on a prompt

constexpr guint FIRST_ANNOUNCE_MS = 400;    // a call no prompt holds up has ended by then
constexpr guint REPEAT_ANNOUNCE_MS = 1000;  // a page that loads meanwhile learns it too

// Main-loop side, apart from `announce`, which is set once before any call.
struct Waits {
  std::function<void(bool)> announce;
  int running = 0;
  guint timer = 0;
  bool announced = false;
};

Waits& waits() {
  static Waits w;
  return w;
}

gboolean announce_waiting(gpointer) {
  auto& w = waits();
  w.announced = true;
  w.announce(true);
  return G_SOURCE_CONTINUE;
}

// Trades the single timer for the repeating one. A call of 2.5 seconds is announced at about 400,
// 1400 and 2400 ms, then once with false at its end. Returning G_SOURCE_REMOVE ends the old
// source, so `timer` must already hold the new id.
gboolean first_announce(gpointer) {
  auto& w = waits();
  announce_waiting(nullptr);
  w.timer = g_timeout_add(REPEAT_ANNOUNCE_MS, announce_waiting, nullptr);
  return G_SOURCE_REMOVE;
}

// Overlapping calls share one timer. For two of them `running` goes 1, 2, 1, 0: the timer starts
// at the first 1 and stops at 0. The test for a positive delta keeps the fall from 2 to 1 from
// starting a second timer.
gboolean call_changed(gpointer delta) {
  auto& w = waits();
  w.running += GPOINTER_TO_INT(delta);
  if (w.running == 1 && GPOINTER_TO_INT(delta) > 0) {
    w.timer = g_timeout_add(FIRST_ANNOUNCE_MS, first_announce, nullptr);
  } else if (w.running == 0) {
    // A call that ends before the first announcement stops here with `announced` still false, so
    // the callback hears nothing of it.
    if (w.timer) g_source_remove(w.timer);
    w.timer = 0;
    if (w.announced) w.announce(false);
    w.announced = false;
  }
  return G_SOURCE_REMOVE;
}

// Kept apart from `Waits::running`, which changes only when the main loop gets to the posted job.
// This one can be read from any thread and is right at once.
std::atomic<int> calls_running = 0;

// Marks one key-store call for the announcements; the calls run on worker threads.
class WaitMark {
 public:
  WaitMark() {
    ++calls_running;
    post(1);
  }
  ~WaitMark() {
    post(-1);
    --calls_running;
  }
  // A copy would count the same call down twice.
  WaitMark(const WaitMark&) = delete;
  WaitMark& operator=(const WaitMark&) = delete;

 private:
  static void post(int delta) {
    // The idle source carries the change to the main loop's thread. Both posts of a mark have the
    // same priority, so the +1 is handled before its -1. Were the callback set between the two,
    // only the -1 would arrive and the count would go below zero.
    if (waits().announce) g_idle_add_full(G_PRIORITY_HIGH, call_changed, GINT_TO_POINTER(delta), nullptr);
  }
};

struct Unref {
  gpointer object = nullptr;
  ~Unref() {
    if (object) g_object_unref(object);
  }
};

// The table has no free functions and only borrows the strings, so `entry` must outlive it. The
// caller releases the table.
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

  // Gives the key, an empty optional when no item matches, or an error. The names are checked
  // before the mark is made, so a call that fails there is never counted or announced.
  KeyResult<std::optional<KeyBytes>> get_master_key() override {
    if (auto e = check_names()) return *e;
    WaitMark mark;
    GErrorBox err;
    // Secrets travel over a session with the service, so it is opened together with the
    // connection. The delete moves no secret and does without.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e);
    if (!service) return keyring_error(err.e, KeyringStep::Connect, "Keychain access failed: ");
    GHashTable* attrs = attributes(entry_);
    Items items;
    // Unlocking may prompt; an item that stays locked is the user's refusal, not a missing item.
    items.list = secret_service_search_sync(
        service, schema(), attrs,
        SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &err.e);
    g_hash_table_unref(attrs);
    g_object_unref(service);
    // A failed search leaves the list null too, so the error is checked first; otherwise a failure
    // would pass for a key that was never stored.
    if (err.e) return keyring_error(err.e, KeyringStep::Access, "Keychain access failed: ");
    if (!items.list) return std::optional<KeyBytes>{};
    auto* item = SECRET_ITEM(items.list->data);
    if (secret_item_get_locked(item)) return not_authorised(KEYRING_LOCKED_TEXT);
    SecretValue* value = secret_item_get_secret(item);
    if (!value) return key_error(KeyErrorKind::PermissionNeeded, "Keychain access was not authorised (no secret)");
    gsize len = 0;
    const gchar* data = secret_value_get(value, &len);
    // The copy below takes exactly 32 bytes, so a secret of another length is refused before it.
    if (len != 32) {
      secret_value_unref(value);
      return key_error(KeyErrorKind::Locked, "master key in Keychain has unexpected length");
    }
    KeyBytes key;
    // `data` belongs to `value`, so the copy has to come before the unref.
    std::memcpy(key.data(), data, 32);
    secret_value_unref(value);
    return std::optional<KeyBytes>(key);
  }

  KeyStatus set_master_key(const KeyBytes& key) override {
    if (auto e = check_names()) return *e;
    WaitMark mark;
    GErrorBox err;
    Unref service{secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.e)};
    if (!service.object) return keyring_error(err.e, KeyringStep::Connect, "Keychain access failed: ");
    auto* secrets = SECRET_SERVICE(service.object);
    Unref collection{secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                      nullptr, &err.e)};
    // No collection and no error means that there is no default keyring yet, which is not a
    // failure.
    if (err.e) return keyring_error(err.e, KeyringStep::Access, "Keychain access failed: ");
    // A desktop with no default keyring asks the person to make one; after a dismissed prompt the
    // steps below meet a keyring that does not exist, which is the refusal too.
    KeyringStep step = KeyringStep::Access;
    if (!collection.object) {
      // The step stays at CreateKeyring for the rest of the call, so an unknown object met while
      // storing the item still reads as a dismissed prompt.
      step = KeyringStep::CreateKeyring;
      collection.object = secret_collection_create_sync(secrets, DEFAULT_KEYRING_LABEL, SECRET_COLLECTION_DEFAULT,
                                                        SECRET_COLLECTION_CREATE_NONE, nullptr, &err.e);
      if (!collection.object) return keyring_error(err.e, step, "Keychain access failed: ");
    }
    auto* keyring = SECRET_COLLECTION(collection.object);
    if (secret_collection_get_locked(keyring)) {
      // This list only borrows the keyring and is freed without its element. The list of unlocked
      // objects holds references and is freed with them, after `opened` has been read from it.
      GList* locked = g_list_append(nullptr, keyring);
      GList* unlocked = nullptr;
      secret_service_unlock_sync(secrets, locked, nullptr, &unlocked, &err.e);
      g_list_free(locked);
      bool opened = unlocked != nullptr;
      g_list_free_full(unlocked, g_object_unref);
      if (err.e) return keyring_error(err.e, step, "Keychain access failed: ");
      // An unlock that reports no error and unlocks nothing was turned down by the user.
      if (!opened) return not_authorised(step == KeyringStep::CreateKeyring ? KEYRING_DECLINED_TEXT : KEYRING_LOCKED_TEXT);
    }
    // The length is given because the key is binary and may contain zero bytes.
    SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(key.data()), 32, "application/octet-stream");
    GHashTable* attrs = attributes(entry_);
    // Replaces the data of an item with the same attributes; never makes a second one.
    Unref item{secret_item_create_sync(keyring, schema(), attrs, label().c_str(), value, SECRET_ITEM_CREATE_REPLACE,
                                       nullptr, &err.e)};
    g_hash_table_unref(attrs);
    secret_value_unref(value);
    if (!item.object) return keyring_error(err.e, step, "Keychain access failed: ");
    return key_ok();
  }

  // Deletes all matching items, and finding none is a success. The first failure ends the loop,
  // and items deleted before it stay deleted.
  KeyStatus delete_master_key(DeleteMode mode) override {
    if (auto e = check_names()) return *e;
    WaitMark mark;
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
      // Deleting a locked item could raise a prompt, so a quiet delete gives up here.
      if (mode == DeleteMode::Quietly && secret_item_get_locked(item))
        return key_error(KeyErrorKind::Other, "Keychain delete failed: the item is locked and would need a prompt");
      if (!secret_item_delete_sync(item, nullptr, &err.e)) return delete_error(err.e);
    }
    return key_ok();
  }

 private:
  // Returns the bare error, so that methods with different result types can all pass it on.
  std::optional<KeyError> check_names() const {
    if (entry_.service.empty() || entry_.account.empty())
      return key_error(KeyErrorKind::Other, "the secret store item needs a service and an account");
    return std::nullopt;
  }
  std::string label() const { return "Nuvel database master key (" + entry_.account + ")"; }
  // Deletes report each failure as Other, a missing service included.
  static KeyError delete_error(const GError* e) {
    return key_error(KeyErrorKind::Other, std::string("Keychain delete failed: ") + (e ? e->message : "unknown error"));
  }

  store::KeychainEntry entry_;
};

}  // namespace

bool keyring_call_running() { return calls_running > 0; }

// The order of the checks decides the cause. An unknown object gives Unavailable with
// NO_KEYRING_TEXT at Connect, PermissionNeeded at CreateKeyring, and Unavailable beginning with
// `what` at Access. `e` may be null: that is a declined prompt at CreateKeyring and an unknown
// error at the other steps. The caller keeps ownership of `e`.
KeyError keyring_error(const GError* e, KeyringStep step, const char* what) {
  if (no_service(e, step))
    return key_error(KeyErrorKind::Unavailable, std::string(NO_KEYRING_TEXT) + " (" + e->message + ")");
  // The service answered; making the keyring failed only because the person did not go on with it.
  if (step == KeyringStep::CreateKeyring && (!e || unknown_object(e) || needs_permission(e)))
    return not_authorised(KEYRING_DECLINED_TEXT);
  if (g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return not_authorised(KEYRING_LOCKED_TEXT);
  if (g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return not_authorised(KEYRING_DECLINED_TEXT);
  // Locked and cancelled are dealt with above, so what is left is D-Bus denying access or failing
  // to authenticate, told in the service's own words.
  if (needs_permission(e)) return not_authorised(e->message);
  return key_error(KeyErrorKind::Unavailable, std::string(what) + (e ? e->message : "unknown error"));
}

void announce_keyring_waits(std::function<void(bool waiting)> announce) { waits().announce = std::move(announce); }

std::unique_ptr<store::KeyStore> secret_service_key_store(const store::KeychainEntry& entry) {
  return std::make_unique<SecretServiceKeyStore>(entry);
}

store::KeyStoreFactory secret_service_key_stores() { return secret_service_key_store; }

}  // namespace nuvel::platform
