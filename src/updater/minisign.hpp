#pragma once
// Signatures of update packages, in the minisign formats (Ed25519 through libsodium).
//
// Public key file (two lines):
//   untrusted comment: <text>
//   base64( "Ed" | key id (8 bytes) | Ed25519 public key (32 bytes) )             42 bytes
//
// Signature file (four lines):
//   untrusted comment: <text>
//   base64( algorithm (2) | key id (8) | Ed25519 signature (64) )                   74 bytes
//   trusted comment: <text>
//   base64( global signature (64) )
//
// The algorithm "ED" signs the BLAKE2b-512 hash of the package (prehashed; the form we publish);
// the legacy "Ed" signs the package bytes themselves. The global signature signs the signature
// bytes followed by the trusted comment's text, so the comment cannot be changed either. Key ids are
// shown as minisign prints them: the 8 bytes read as a little-endian number, in upper-case hex.
// Lines may end in "\n" or "\r\n"; base64 is the standard alphabet, padded.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nuvel::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Accepts the key file's text, the base64 of that text (how the build setting carries it), or the
// bare base64 key line.
Result<PublicKey> parse_public_key(std::string_view text);

// Accepts the signature file's text or the base64 of that text (how the feed carries it).
Result<Signature> parse_signature(std::string_view text);

// Checks the key id, the signature over the package (or its hash) and the global signature.
Status verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> package);

// The same over a file, streamed when prehashed; legacy signatures read the file whole.
Status verify_file(const PublicKey& key, const Signature& signature, const std::string& path);

// "%016llX" of the key id, as minisign names keys.
std::string key_id_text(const KeyId& id);

// Base64 (standard alphabet) with or without padding; nothing on any other character.
std::optional<std::string> decode_base64(std::string_view text);
std::string encode_base64(std::span<const std::uint8_t> bytes);

}  // namespace nuvel::updater
