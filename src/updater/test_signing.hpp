/*
 * Makes key and signature texts at run time, so tests need no key files on disk. Constructing a
 * key draws a fresh random pair and id, and the const methods build on them in layers: raw bytes
 * are joined and base64-encoded, wrapped in comment lines, then encoded once more for the settings
 * forms.
 */
#pragma once
// Tests only: a signing key and signatures in the minisign formats, made with libsodium.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater/minisign.hpp"

namespace nuvel::updater::testing {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct SigningKey {
  KeyId key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};

  SigningKey() {
    // sodium_init returns 1 when the library is already set up, so making several keys works; only
    // a negative result is a failure.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key.data(), secret_key.data());
    randombytes_buf(key_id.data(), key_id.size());
  }

  std::string public_key_line() const {
    // The raw key is the two tag bytes, the key id and the 32-byte Ed25519 key, in that order.
    std::vector<std::uint8_t> raw = bytes_of("Ed");
    raw.insert(raw.end(), key_id.begin(), key_id.end());
    raw.insert(raw.end(), public_key.begin(), public_key.end());
    return encode_base64(raw);
  }
  std::string public_key_file() const {
    return "untrusted comment: minisign public key " + key_id_text(key_id) + "\n" + public_key_line() + "\n";
  }
  // The build setting's form: base64 of the key file.
  std::string public_key_setting() const {
    return encode_base64(bytes_of(public_key_file()));
  }

  std::array<std::uint8_t, 64> sign_detached(std::span<const std::uint8_t> message) const {
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_key.data());
    return sig;
  }

  struct SignOptions {
    bool prehashed = true;
    std::string trusted_comment = "timestamp:1700000000\tfile:nuvel\tversion:1.35.0 platform:linux-x86_64";
    const KeyId* claimed_key_id = nullptr;  // another id written into the signature
  };

  std::string signature_file(std::span<const std::uint8_t> package, const SignOptions& options) const {
    std::array<std::uint8_t, 64> sig{};
    if (options.prehashed) {
      std::array<std::uint8_t, 64> hash{};
      // The prehashed form signs the 64-byte BLAKE2b hash of the package instead of the package
      // itself; the tag "ED" or "Ed" records which was signed.
      crypto_generichash(hash.data(), hash.size(), package.data(), package.size(), nullptr, 0);
      sig = sign_detached(hash);
    } else {
      sig = sign_detached(package);
    }
    std::vector<std::uint8_t> line = bytes_of(options.prehashed ? "ED" : "Ed");
    // Only the written id changes: the signature is still made with this key, so a test can
    // provoke an id mismatch alone.
    const KeyId& id = options.claimed_key_id ? *options.claimed_key_id : key_id;
    line.insert(line.end(), id.begin(), id.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // The second signature covers the 64 signature bytes followed by the comment text, without its
    // "trusted comment: " prefix or newline, which ties the comment to this signature.
    std::vector<std::uint8_t> global(sig.begin(), sig.end());
    global.insert(global.end(), options.trusted_comment.begin(), options.trusted_comment.end());
    return "untrusted comment: signature from minisign secret key\n" + encode_base64(line) +
           "\ntrusted comment: " + options.trusted_comment + "\n" + encode_base64(sign_detached(global)) + "\n";
  }
  std::string signature_file(std::span<const std::uint8_t> package) const { return signature_file(package, {}); }
  // The feed's form: base64 of the signature file.
  std::string signature_setting(std::span<const std::uint8_t> package) const {
    return encode_base64(bytes_of(signature_file(package)));
  }
};

}  // namespace nuvel::updater::testing
