#pragma once
// The store's key material. A random 32-byte database key encrypts "nuvel.db" (SQLCipher raw key,
// no passphrase derivation); each sidecar slot holds it wrapped with XChaCha20-Poly1305 under a
// key-encryption key derived per slot with HKDF-SHA256 (salt: the slot's, IKM: the master key,
// info: KEK_INFO). The attachment key is HKDF-SHA256 of the database key (no salt, ATTACH_INFO).
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/db.hpp"
#include "store/key_store.hpp"
#include "store/sidecar.hpp"

namespace nuvel::store {

inline constexpr char KEK_INFO[] = "nuvel dek kek 1";                   // 15 bytes
inline constexpr char ATTACH_INFO[] = "nuvel attachment key v1";        // 23 bytes
static_assert(sizeof(KEK_INFO) - 1 == 15 && sizeof(ATTACH_INFO) - 1 == 23);

// Fills with bytes of the system's secure random source ("CSPRNG: ..." on failure).
KeyStatus random_bytes(std::span<std::uint8_t> out);
KeyResult<KeyBytes> random_key();

// HKDF-SHA256 (RFC 5869); an empty salt is the default salt of zeros.
std::vector<std::uint8_t> hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                      std::string_view info, std::size_t length);
KeyBytes derive_attach_key(const KeyBytes& database_key);

std::string base64_encode(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> base64_decode(const std::string& text);  // strict, padded

KeyResult<Slot> keychain_slot(const KeyBytes& database_key, const KeyBytes& master_key,
                              const std::optional<std::string>& service);
// The same with a given salt and nonce, for fixed test vectors.
KeyResult<Slot> keychain_slot_with(const KeyBytes& database_key, const KeyBytes& master_key,
                                   const std::optional<std::string>& service, std::span<const std::uint8_t> salt,
                                   std::span<const std::uint8_t> nonce);
KeyResult<KeyBytes> unwrap_slot(const KeyBytes& master_key, const Slot& slot);

// Keys an open connection and proves the key by reading the schema.
KeyStatus apply_key(Db& db, const KeyBytes& database_key);
// Opens read-write (created when missing), URI names, no connection mutex, extended codes, 5 s busy wait.
KeyResult<Db> open_database(const std::filesystem::path& path);

// The key stores the opener may use for one data folder.
struct KeyStoreRing {
  KeyStore* current = nullptr;
  std::optional<std::string> service;             // the current identifier, written into new slots
  KeyStore* retired = nullptr;                    // the retired identifier's item, when there is one
  std::optional<std::filesystem::path> retired_dir;  // where this data may still wait to move in
};

struct OpenedStore {
  Db db;
  KeyBytes database_key;
};

// Opens an encrypted store file: makes its key on first use, or unwraps it from the sidecar's
// slots (current slots first); a key reachable only through the retired item is re-filed under
// the current one. Re-filing failures are logged, never fatal.
KeyResult<OpenedStore> open_with_ring(const std::filesystem::path& db_path, KeyStoreRing& ring);

}  // namespace nuvel::store
