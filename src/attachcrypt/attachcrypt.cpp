// Sealed attachment file, byte by byte (n = plaintext length; the file is exactly n + 44 bytes):
//
//   offset 0       4 bytes   magic, ASCII "NEA1"
//   offset 4       24 bytes  nonce, fresh from the system's random source for every sealing
//   offset 28      n bytes   ciphertext (XChaCha20)
//   offset 28 + n  16 bytes  Poly1305 tag
//
// Bytes 28.. are the combined output of the XChaCha20-Poly1305 AEAD (IETF construction with the
// HChaCha20-derived subkey) under the 32-byte attachment key, with no associated data. There is no
// length field, no version beyond the magic and no padding: a file is valid exactly when it starts
// with the magic and its tail opens under the key.
#include "attachcrypt/attachcrypt.hpp"

#include <sodium.h>

#include <cstring>

namespace nuvel::attachcrypt {
namespace {

constexpr std::uint8_t MAGIC[MAGIC_SIZE] = {'N', 'E', 'A', '1'};

static_assert(NONCE_SIZE == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(TAG_SIZE == crypto_aead_xchacha20poly1305_ietf_ABYTES);

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// The functions work on their own copy of the key and wipe it on every way out.
struct KeyCopy {
  store::KeyBytes bytes;
  explicit KeyCopy(const store::KeyBytes& k) : bytes(k) {}
  ~KeyCopy() { sodium_memzero(bytes.data(), bytes.size()); }
};

void seal_into(Bytes& out, const KeyCopy& key, const std::uint8_t* nonce, std::span<const std::uint8_t> plaintext) {
  out.resize(HEADER_SIZE + plaintext.size() + TAG_SIZE);
  std::memcpy(out.data(), MAGIC, MAGIC_SIZE);
  std::memcpy(out.data() + MAGIC_SIZE, nonce, NONCE_SIZE);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + HEADER_SIZE, &written, plaintext.data(), plaintext.size(),
                                             nullptr, 0, nullptr, nonce, key.bytes.data());
}

}  // namespace

Result<Bytes> encrypt(const store::KeyBytes& key_in, std::span<const std::uint8_t> plaintext) {
  KeyCopy key(key_in);
  if (!sodium_ready()) return error("CSPRNG: the random source could not be initialised");
  if (plaintext.size() > crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX - 1)
    return error("encrypt attachment: the picture is too large to seal");
  std::uint8_t nonce[NONCE_SIZE];
  randombytes_buf(nonce, sizeof nonce);
  Bytes out;
  seal_into(out, key, nonce, plaintext);
  return out;
}

Bytes encrypt_with_nonce(const store::KeyBytes& key_in, std::span<const std::uint8_t, NONCE_SIZE> nonce,
                         std::span<const std::uint8_t> plaintext) {
  KeyCopy key(key_in);
  (void)sodium_ready();
  Bytes out;
  seal_into(out, key, nonce.data(), plaintext);
  return out;
}

Result<Bytes> decrypt(const store::KeyBytes& key_in, std::span<const std::uint8_t> sealed) {
  KeyCopy key(key_in);
  if (sealed.size() < HEADER_SIZE || std::memcmp(sealed.data(), MAGIC, MAGIC_SIZE) != 0) return error(BAD_MAGIC_TEXT);
  if (!sodium_ready() || sealed.size() < OVERHEAD) return error(OPEN_FAILED_TEXT);
  Bytes out(sealed.size() - OVERHEAD);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data() + HEADER_SIZE,
                                                 sealed.size() - HEADER_SIZE, nullptr, 0, sealed.data() + MAGIC_SIZE,
                                                 key.bytes.data()) != 0)
    return error(OPEN_FAILED_TEXT);
  return out;
}

}  // namespace nuvel::attachcrypt
