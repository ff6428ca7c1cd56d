/*
 * Opens the encrypted database through a sidecar file that holds the database key wrapped under a
 * master key from the keychain. `open_with_ring` decides by what is on disk: a sidecar sends it to
 * `open_existing`, which unwraps a slot, and neither sidecar nor data sends it to `open_new`,
 * which makes the key and its sidecar. A master key does not encrypt the database key directly:
 * HKDF with the slot's salt first turns it into a wrapping key. When a store was opened through,
 * or still lists, a retired slot, `open_existing` refiles it under the current item, adding and
 * checking the new slot before the old one is dropped.
 */
#include "store/dbkey.hpp"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "core/log.hpp"
#include "store/legacy_move.hpp"

namespace nuvel::store {

namespace fs = std::filesystem;

namespace {

// Applies to newly made slots only: `unwrap_slot` takes whatever salt length the sidecar holds,
// while the nonce length is checked there.
constexpr std::size_t SALT_BYTES = 32;
constexpr std::size_t NONCE_BYTES = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
static_assert(NONCE_BYTES == 24);

// Zeroes the key it holds when it leaves scope, on every path.
struct WipedKey {
  KeyBytes bytes{};
  ~WipedKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Derives the key that wraps the database key. The salt is stored in the slot, so the same master
// key and slot give the same result again, while another slot's salt gives another wrapping key.
void derive_kek(const KeyBytes& master, std::span<const std::uint8_t> salt, WipedKey& out) {
  auto k = hkdf_sha256(master, salt, KEK_INFO, 32);
  std::copy(k.begin(), k.end(), out.bytes.begin());
  // The vector does not wipe itself as `WipedKey` does, so this copy is cleared by hand.
  sodium_memzero(k.data(), k.size());
}

// Refiling problems end here as a log line: by then the store is open, so `open_existing` still
// hands it to its caller.
KeyError refile_log_and_return(KeyError e) {
  log::line("[nuvel] re-filing the database key did not finish (" + e.display() + "); the next launch tries again");
  return e;
}

bool is_keychain(const Slot& s) { return s.type == "keychain"; }

// Does any store of this data folder other than the active one still need the retired item?
// Stores set aside under "accounts" keep slots of their own; one we cannot read counts as needing it.
bool other_store_needs_retired_item(const fs::path& data_dir) {
  std::error_code ec;
  fs::directory_iterator it(data_dir / "accounts", ec);
  // No "accounts" folder means no other stores. Any other failure to list it counts as a need,
  // because keeping an unneeded item costs little while deleting a needed one would lock a store.
  if (ec) return ec != std::errc::no_such_file_or_directory;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return true;
    fs::path sidecar = it->path() / SIDECAR_NAME;
    struct stat st;
    if (::stat(sidecar.c_str(), &st) != 0) {
      // An entry without a sidecar, or one that is a plain file (ENOTDIR), has no slot to lose.
      // Other errors leave the question open, so the answer is yes.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return true;
    }
    auto read = read_sidecar(sidecar);
    if (!read) return true;
    for (const auto& s : read->slots)
      if (is_keychain(s) && !s.service) return true;
  }
  // A failed `increment` may also turn the iterator into the end one, which leaves the loop before
  // the check inside it runs; the error is therefore read once more here.
  return ec.value() != 0;
}

// Replaces the whole sidecar with a single slot, which suits a new store only; `add_current_slot`
// edits the existing slots instead.
KeyStatus write_keystore_under(const fs::path& db_path, const KeyBytes& dek, const KeyBytes& master,
                               const std::optional<std::string>& service) {
  NUVEL_TRY(Slot slot, keychain_slot(dek, master, service));
  Sidecar sidecar;
  sidecar.slots.push_back(std::move(slot));
  return write_sidecar_atomic(sidecar_path_for(db_path), sidecar);
}

KeyResult<OpenedStore> open_and_key(const fs::path& db_path, const KeyBytes& dek) {
  NUVEL_TRY(Db db, open_database(db_path));
  NUVEL_CHECK(apply_key(db, dek));
  return OpenedStore{std::move(db), dek};
}

// Files the database key under the current item, reusing that item's master key when it has one:
// another store of this folder may be wrapped under it.
KeyStatus add_current_slot(const fs::path& db_path, const KeyBytes& dek, KeyStoreRing& ring) {
  const std::string& service = *ring.service;
  NUVEL_TRY(auto existing, ring.current->get_master_key());
  WipedKey master;
  if (existing) {
    master.bytes = *existing;
    sodium_memzero(existing->data(), existing->size());
  } else {
    NUVEL_TRY(master.bytes, random_key());
    NUVEL_CHECK(ring.current->set_master_key(master.bytes));
    // Read the new item back before anything is wrapped under it: a slot made with a master key
    // that was not stored could not be opened again.
    NUVEL_TRY(auto back, ring.current->get_master_key());
    if (!back || sodium_memcmp(back->data(), master.bytes.data(), 32) != 0)
      return key_error(KeyErrorKind::Unavailable, "the new Keychain item did not read back as written");
  }
  auto path = sidecar_path_for(db_path);
  NUVEL_TRY(Sidecar sidecar, read_sidecar(path));
  // Removes an earlier slot for this same service, so a repeated attempt replaces it rather than
  // adding a second. The retired slot has no service and stays, so the store can still be opened
  // through it if a later step fails.
  std::erase_if(sidecar.slots, [&](const Slot& s) { return is_keychain(s) && s.service == service; });
  NUVEL_TRY(Slot slot, keychain_slot(dek, master.bytes, service));
  sidecar.slots.insert(sidecar.slots.begin(), std::move(slot));
  NUVEL_CHECK(write_sidecar_atomic(path, sidecar));

  // Verify the way the next open will go.
  NUVEL_TRY(Sidecar again, read_sidecar(path));
  auto it = std::find_if(again.slots.begin(), again.slots.end(),
                         [&](const Slot& s) { return is_keychain(s) && s.service == service; });
  if (it == again.slots.end()) return key_error(KeyErrorKind::Unavailable, "the new keystore slot did not read back");
  NUVEL_TRY(auto stored, ring.current->get_master_key());
  if (!stored) return key_error(KeyErrorKind::Unavailable, "the new Keychain item went missing");
  auto unwrapped = unwrap_slot(*stored, *it);
  sodium_memzero(stored->data(), stored->size());
  if (!unwrapped)
    return key_error(KeyErrorKind::Unavailable, "the new keystore slot did not open: " + unwrapped.error().display());
  bool same = sodium_memcmp(unwrapped->data(), dek.data(), 32) == 0;
  if (!same) return key_error(KeyErrorKind::Unavailable, "the new keystore slot holds a different key");
  // The connection already open proves nothing about the refiled key. A second one, keyed with
  // what the new slot gave, has to read the file before the retired slot may go.
  NUVEL_TRY(Db second, open_database(db_path));
  NUVEL_CHECK(apply_key(second, *unwrapped));
  sodium_memzero(unwrapped->data(), unwrapped->size());
  return key_ok();
}

// The sidecar is rewritten before the item is deleted. Stopped in between, it leaves an item this
// store no longer uses; the other order could leave a slot whose master key is gone.
KeyStatus drop_retired(const fs::path& db_path, KeyStoreRing& ring) {
  auto path = sidecar_path_for(db_path);
  NUVEL_TRY(Sidecar sidecar, read_sidecar(path));
  std::erase_if(sidecar.slots, [](const Slot& s) { return is_keychain(s) && !s.service; });
  NUVEL_CHECK(write_sidecar_atomic(path, sidecar));
  if (ring.retired && !other_store_needs_retired_item(db_path.parent_path())) {
    auto deleted = ring.retired->delete_master_key_quietly();
    if (!deleted)
      log::line("[nuvel] the retired Keychain item stays (it unlocks nothing): " + deleted.error().display());
  }
  return key_ok();
}

// Pairs a slot with the key store that may hold its master key. `slot` points into the sidecar's
// vector, which must not change while candidates are in use.
struct Candidate {
  const Slot* slot;
  KeyStore* store;
  bool retired;
};

// Tries each slot that fits the ring until one unwraps, then opens the database with that key and
// refiles if a retired slot was among them.
KeyResult<OpenedStore> open_existing(const fs::path& db_path, KeyStoreRing& ring) {
  NUVEL_TRY(Sidecar sidecar, read_sidecar(sidecar_path_for(db_path)));
  std::vector<Candidate> candidates;
  for (const auto& s : sidecar.slots) {
    if (!is_keychain(s)) continue;
    // A slot naming a service fits only a ring with that same service. One without a name belongs
    // to the current item when the ring has no service either, and otherwise to the retired item.
    // With the ring at service "B", a slot for "A" is skipped, one for "B" goes to `current`, and
    // an unnamed one to `retired`.
    if (s.service) {
      if (ring.service && *ring.service == *s.service) candidates.push_back({&s, ring.current, false});
    } else if (!ring.service) {
      candidates.push_back({&s, ring.current, false});
    } else if (ring.retired) {
      candidates.push_back({&s, ring.retired, true});
    }
  }
  if (candidates.empty()) return key_error(KeyErrorKind::Locked, "keystore has no keychain slot");
  // Current slots go first, so the retired item is asked only when none of them opens. Being
  // stable, the sort keeps the sidecar's order within each group.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return !a.retired && b.retired; });
  bool any_retired = std::any_of(candidates.begin(), candidates.end(), [](auto& c) { return c.retired; });

  std::vector<std::string> notes;
  std::optional<KeyBytes> dek;
  bool won_retired = false;
  for (const auto& c : candidates) {
    auto master = c.store->get_master_key();
    if (!master) {
      // Only a Locked answer moves on to the next slot. Other kinds end the attempt with their own
      // error, so a key store that could not answer is not reported as a wrong key.
      if (master.error().kind != KeyErrorKind::Locked) return std::move(master).take_error();
      notes.push_back(master.error().message);
      continue;
    }
    if (!*master) {
      notes.push_back("master key unavailable (no Keychain entry)");
      continue;
    }
    auto unwrapped = unwrap_slot(**master, *c.slot);
    sodium_memzero((*master)->data(), 32);
    if (!unwrapped) {
      notes.push_back(unwrapped.error().message);
      continue;
    }
    dek = *unwrapped;
    won_retired = c.retired;
    break;
  }
  if (!dek) {
    std::string joined;
    for (std::size_t i = 0; i < notes.size(); ++i) joined += (i ? "; " : "") + notes[i];
    return key_error(KeyErrorKind::Locked, joined);
  }
  WipedKey held;
  held.bytes = *dek;
  sodium_memzero(dek->data(), 32);
  NUVEL_TRY(OpenedStore opened, open_and_key(db_path, held.bytes));
  // When a current slot won, the new filing already works and only the retired slot is dropped.
  // When the retired one won, the current slot is added first, and a failure there skips the drop,
  // leaving the slot that just worked.
  if (any_retired && ring.service) {
    KeyStatus refiled = key_ok();
    if (won_retired) refiled = add_current_slot(db_path, held.bytes, ring);
    if (refiled) refiled = drop_retired(db_path, ring);
    if (!refiled) refile_log_and_return(std::move(refiled).take_error());
  }
  return opened;
}

KeyResult<OpenedStore> open_new(const fs::path& db_path, KeyStoreRing& ring) {
  // A store still waiting in the retired folder must not be passed over for a new empty one, so
  // creation stops until it has moved.
  if (ring.retired_dir) {
    NUVEL_TRY(auto state, legacy_move::look(*ring.retired_dir));
    if (state == legacy_move::FolderState::HoldsStore)
      return key_error(KeyErrorKind::Unavailable,
                       ring.retired_dir->string() + " still holds this Nuvel's data and has not moved here yet");
  }
  WipedKey dek;
  NUVEL_TRY(dek.bytes, random_key());
  WipedKey master;
  NUVEL_TRY(auto existing, ring.current->get_master_key());
  // An existing master key is reused, not replaced: other stores may have slots wrapped under it,
  // and a new value would lock them.
  if (existing) {
    master.bytes = *existing;
    sodium_memzero(existing->data(), existing->size());
  } else {
    NUVEL_TRY(master.bytes, random_key());
    NUVEL_CHECK(ring.current->set_master_key(master.bytes));
  }
  // The sidecar is written before the database. Stopped in between, the next launch finds a
  // sidecar and creates the file under the recorded key; a database without its sidecar would be
  // refused by `open_with_ring`.
  NUVEL_CHECK(write_keystore_under(db_path, dek.bytes, master.bytes, ring.service));
  return open_and_key(db_path, dek.bytes);
}

}  // namespace

KeyStatus random_bytes(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), int(out.size())) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return key_error(KeyErrorKind::Unavailable, std::string("CSPRNG: ") + buf);
  }
  return key_ok();
}

KeyResult<KeyBytes> random_key() {
  KeyBytes k;
  NUVEL_CHECK(random_bytes(k));
  return k;
}

std::vector<std::uint8_t> hkdf_sha256(std::span<const std::uint8_t> ikm, std::span<const std::uint8_t> salt,
                                      std::string_view info, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can be released at once,
  // whether or not the context was made.
  EVP_KDF_free(kdf);
  char digest[] = "SHA256";
  // Room for digest, key, optional salt, info and the end marker; another parameter needs a larger
  // array.
  OSSL_PARAM params[5];
  int n = 0;
  params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(ikm.data()), ikm.size());
  // An absent salt is HMAC's zero key, the same as RFC 5869's default salt of zeros.
  if (!salt.empty())
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size());
  params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size());
  params[n] = OSSL_PARAM_construct_end();
  // With SHA-256 and at most 255 blocks of output, HKDF cannot fail: a failure is a broken library.
  if (!ctx || EVP_KDF_derive(ctx, out.data(), out.size(), params) != 1) {
    EVP_KDF_CTX_free(ctx);
    throw std::runtime_error("HKDF-SHA256 is not available from the crypto library");
  }
  EVP_KDF_CTX_free(ctx);
  return out;
}

// No salt goes in, so one database key gives the same attach key every time, with nothing extra to
// store. A changed `ATTACH_INFO` would change every key derived here.
KeyBytes derive_attach_key(const KeyBytes& database_key) {
  auto k = hkdf_sha256(database_key, {}, ATTACH_INFO, 32);
  KeyBytes out;
  std::copy(k.begin(), k.end(), out.begin());
  sodium_memzero(k.data(), k.size());
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  // The length macro counts the terminating NUL: 32 bytes give 45, and the resize below leaves 44
  // characters.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<std::vector<std::uint8_t>> base64_decode(const std::string& text) {
  // An upper bound, trimmed to the decoded length afterwards: 44 characters reserve 36 bytes, of
  // which a 32-byte value uses 32.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  if (text.size() % 4 != 0 ||
      sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return error("invalid base64");
  out.resize(len);
  return out;
}

// Wraps with the salt and nonce it is given, so equal inputs give an equal slot. The nonce must be
// `NONCE_BYTES` long, since the cipher reads that many without being told the size, and must not
// repeat under the same master key and salt.
KeyResult<Slot> keychain_slot_with(const KeyBytes& database_key, const KeyBytes& master_key,
                                   const std::optional<std::string>& service, std::span<const std::uint8_t> salt,
                                   std::span<const std::uint8_t> nonce) {
  WipedKey kek;
  derive_kek(master_key, salt, kek);
  // The 32-byte key plus the 16-byte authentication tag: 48 bytes, stored as 64 base64 characters.
  std::array<std::uint8_t, 32 + crypto_aead_xchacha20poly1305_ietf_ABYTES> wrapped{};
  unsigned long long wrapped_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(wrapped.data(), &wrapped_len, database_key.data(), 32, nullptr, 0,
                                                 nullptr, nonce.data(), kek.bytes.data()) != 0)
    return key_error(KeyErrorKind::Other, "wrap DEK: encryption failed");
  Slot s;
  s.id = "os-keychain";
  s.type = "keychain";
  s.kdf = "hkdf-sha256";
  s.salt = base64_encode(salt);
  s.nonce = base64_encode(nonce);
  s.wrapped_dek = base64_encode(std::span(wrapped.data(), std::size_t(wrapped_len)));
  s.service = service;
  return s;
}

// Draws a fresh salt and nonce per slot, which lets several stores share one master key without
// sharing a wrapping key.
KeyResult<Slot> keychain_slot(const KeyBytes& database_key, const KeyBytes& master_key,
                              const std::optional<std::string>& service) {
  std::array<std::uint8_t, SALT_BYTES> salt;
  NUVEL_CHECK(random_bytes(salt));
  std::array<std::uint8_t, NONCE_BYTES> nonce;
  NUVEL_CHECK(random_bytes(nonce));
  return keychain_slot_with(database_key, master_key, service, salt, nonce);
}

// Reverses `keychain_slot_with`. Every failure is reported as Locked, which `open_existing` takes
// as a reason to try the next slot.
KeyResult<KeyBytes> unwrap_slot(const KeyBytes& master_key, const Slot& slot) {
  auto locked = [](std::string m) { return key_error(KeyErrorKind::Locked, std::move(m)); };
  auto salt = base64_decode(slot.salt);
  if (!salt) return locked("keystore salt: " + salt.error_text());
  auto nonce = base64_decode(slot.nonce);
  if (!nonce) return locked("keystore nonce: " + nonce.error_text());
  auto wrapped = base64_decode(slot.wrapped_dek);
  if (!wrapped) return locked("keystore wrapped key: " + wrapped.error_text());
  if (slot.kdf != "hkdf-sha256") return locked("unsupported keystore kdf: " + slot.kdf);
  WipedKey kek;
  derive_kek(master_key, *salt, kek);
  // The cipher reads 24 bytes from this pointer whatever the vector holds, so a shorter nonce has
  // to be turned away first.
  if (nonce->size() != NONCE_BYTES) return locked("keystore nonce has unexpected length");
  std::vector<std::uint8_t> plain(wrapped->size());
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, wrapped->data(), wrapped->size(),
                                                 nullptr, 0, nonce->data(), kek.bytes.data()) != 0)
    return locked("could not unwrap the database key (wrong key or tampered keystore)");
  if (plain_len != 32) {
    sodium_memzero(plain.data(), plain.size());
    return locked("unwrapped database key has unexpected length");
  }
  KeyBytes out;
  std::copy_n(plain.begin(), 32, out.begin());
  sodium_memzero(plain.data(), plain.size());
  return out;
}

// Must come before anything else reads the connection, as SQLCipher needs the key for the first
// page. Each byte becomes two hex digits, 0xa7 giving "a7", and the x'...' form passes the 64
// digits as the raw key instead of a passphrase.
KeyStatus apply_key(Db& db, const KeyBytes& database_key) {
  static const char* HEX = "0123456789abcdef";
  std::string pragma = "PRAGMA key = \"x'";
  for (auto b : database_key) {
    pragma += HEX[b >> 4];
    pragma += HEX[b & 15];
  }
  pragma += "'\";";
  int rc = sqlite3_exec(db.raw(), pragma.c_str(), nullptr, nullptr, nullptr);
  sodium_memzero(pragma.data(), pragma.size());
  if (rc != SQLITE_OK) return sqlite_key_error(db.error_code(), "PRAGMA key", db.error_text());
  rc = sqlite3_exec(db.raw(), "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return sqlite_key_error(db.error_code(), "verify database key", db.error_text());
  if (auto tuned = db.tune_for_store(); !tuned) return key_error(KeyErrorKind::Other, tuned.error_text());
  return key_ok();
}

KeyResult<Db> open_database(const fs::path& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // Takes ownership before the result is checked, because SQLite usually returns a handle even
  // when opening fails, and that handle must be closed as well.
  Db db(raw);
  if (rc != SQLITE_OK) {
    std::string text = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return sqlite_key_error(rc, "open database", text);
  }
  sqlite3_extended_result_codes(raw, 1);
  // Waits up to five seconds for another connection's lock before reporting busy.
  sqlite3_busy_timeout(raw, 5000);
  return db;
}

KeyResult<OpenedStore> open_with_ring(const fs::path& db_path, KeyStoreRing& ring) {
  struct stat st;
  if (::stat(sidecar_path_for(db_path).c_str(), &st) == 0) return open_existing(db_path, ring);
  // An empty file holds no data to lose and counts as a new store. One with content but no sidecar
  // is refused, since a new key could not read it.
  if (::stat(db_path.c_str(), &st) == 0 && st.st_size != 0)
    return key_error(KeyErrorKind::Locked,
                     "database present but its keystore sidecar is missing \u2014 refusing to proceed "
                     "(recovery: wipe local data and re-sync)");
  return open_new(db_path, ring);
}

}  // namespace nuvel::store
