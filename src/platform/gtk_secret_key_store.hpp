#pragma once
// The master key store of the desktop: the Secret Service (through libsecret). One item per data
// folder, attributes `service` (the application identifier) and `account` ("db-master-key" or
// "db-master-key@<folder>"), holding the 32-byte key as a binary secret.
//
// Status mapping: no Secret Service on the bus -> Unavailable, with NO_KEYRING_TEXT first; a locked collection that stays
// locked or a dismissed prompt -> PermissionNeeded; other failures -> Unavailable (deletes: Other).
#include <memory>

#include "store/key_store.hpp"

namespace nuvel::platform {

// The page recognises this beginning and tells the person what to install or start.
inline constexpr const char* NO_KEYRING_TEXT =
    "No keyring service is running: install or start GNOME Keyring, KWallet's Secret Service, or KeePassXC's";

std::unique_ptr<store::KeyStore> secret_service_key_store(const store::KeychainEntry& entry);
// A factory for StoreEnv::key_stores.
store::KeyStoreFactory secret_service_key_stores();

}  // namespace nuvel::platform
