#pragma once
// The key sidecar "nuvel.keystore.json", beside "nuvel.db": the database key, wrapped once per
// slot under a key derived from a master key in the secret store. Never holds a key in the clear.
//
// Text form: UTF-8 JSON, two-space indent, keys in this order:
//
//   {
//     "version": 1,                      u32; any value is accepted and kept
//     "aead": "xchacha20poly1305",       any text is accepted and kept
//     "slots": [                         may be empty (the opener then refuses)
//       {
//         "id": "os-keychain",           never checked
//         "type": "keychain",            only "keychain" slots are tried; others are kept
//         "kdf": "hkdf-sha256",          anything else fails when the slot is tried
//         "salt": "<base64, 32 bytes>",
//         "nonce": "<base64, 24 bytes>",
//         "wrapped_dek": "<base64, 48 bytes: ciphertext then tag>",
//         "params": <any JSON>,          optional; never written by us, kept when read
//         "service": "<app identifier>"  optional; absent: the slot belongs to the retired item
//       }
//     ]
//   }
//
// Reading also accepts each object as an array of its values in field order (a slot: 6 to 8
// values). Unknown keys are skipped; a missing, repeated or mistyped key, trailing text other than
// whitespace, or nesting deeper than 128 makes the file unreadable (Locked). Base64 is decoded
// only when a slot is tried. The file is replaced whole: temporary twin ".tmp", fsync, rename,
// fsync of the folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/key_store.hpp"

namespace nuvel::store {

inline constexpr const char* SIDECAR_NAME = "nuvel.keystore.json";
inline constexpr const char* DATABASE_NAME = "nuvel.db";

struct Slot {
  std::string id;
  std::string type;
  std::string kdf;
  std::string salt;
  std::string nonce;
  std::string wrapped_dek;
  std::optional<nlohmann::ordered_json> params;
  std::optional<std::string> service;
};

struct Sidecar {
  std::uint32_t version = 1;
  std::string aead = "xchacha20poly1305";
  std::vector<Slot> slots;
};

std::filesystem::path sidecar_path_for(const std::filesystem::path& db_path);

KeyResult<Sidecar> read_sidecar(const std::filesystem::path& path);
// Parses the text form; the error is the JSON reader's message.
Result<Sidecar> parse_sidecar(const std::string& text);
Result<std::string> serialize_sidecar(const Sidecar& sidecar);
KeyStatus write_sidecar_atomic(const std::filesystem::path& path, const Sidecar& sidecar);

// Flushes a folder's entries to disk; errors are ignored.
void sync_folder(const std::filesystem::path& dir);

}  // namespace nuvel::store
