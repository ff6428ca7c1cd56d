#pragma once
// The master key store of the desktop: the Secret Service (through libsecret). One item per data
// folder, attributes `service` (the application identifier) and `account` ("db-master-key" or
// "db-master-key@<folder>"), holding the 32-byte key as a binary secret.
//
// Status mapping: no Secret Service on the bus -> Unavailable, with NO_KEYRING_TEXT first; a locked collection that stays
// locked or a dismissed prompt -> PermissionNeeded (with KEYRING_LOCKED_TEXT or KEYRING_DECLINED_TEXT in the
// message, so that the page can name the cause); other failures -> Unavailable (deletes: Other).
#include <functional>
#include <memory>

#include <glib.h>

#include "store/key_store.hpp"

namespace nuvel::platform {

// The page recognises this beginning and tells the person what to install or start.
inline constexpr const char* NO_KEYRING_TEXT =
    "No keyring service is running: install or start GNOME Keyring, KWallet's Secret Service, or KeePassXC's";

// The page tells a refusal from a locked keyring by these words in the reason.
inline constexpr const char* KEYRING_DECLINED_TEXT = "the keyring prompt was dismissed";
inline constexpr const char* KEYRING_LOCKED_TEXT = "the keyring is locked";

// The steps of a key-store call: a service that answered the connection is running, whatever a
// later step says.
enum class KeyringStep { Connect, CreateKeyring, Access };
store::KeyError keyring_error(const GError* e, KeyringStep step, const char* what);

// `announce(waiting)` is called on the main loop when a key-store call (which may be waiting on a
// keyring prompt) has run for a moment, again every second while it runs, and once with false when
// it ends. Set once at start-up.
void announce_keyring_waits(std::function<void(bool waiting)> announce);
// Whether a key-store call is running on some thread now (it may be waiting on a keyring prompt).
bool keyring_call_running();

std::unique_ptr<store::KeyStore> secret_service_key_store(const store::KeychainEntry& entry);
// A factory for StoreEnv::key_stores.
store::KeyStoreFactory secret_service_key_stores();

}  // namespace nuvel::platform
