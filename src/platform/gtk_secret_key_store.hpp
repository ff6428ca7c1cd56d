#pragma once
// The master key store of the desktop: the Secret Service (through libsecret). One item per data
// folder, attributes `service` (the application identifier) and `account` ("db-master-key" or
// "db-master-key@<folder>"), holding the 32-byte key as a binary secret.
//
// Status mapping: no Secret Service on the bus -> Unavailable; a locked collection that stays
// locked or a dismissed prompt -> PermissionNeeded; other failures -> Unavailable (deletes: Other).
#include <memory>

#include "store/key_store.hpp"

namespace nuvel::platform {

std::unique_ptr<store::KeyStore> secret_service_key_store(const store::KeychainEntry& entry);
// A factory for StoreEnv::key_stores.
store::KeyStoreFactory secret_service_key_stores();

}  // namespace nuvel::platform
