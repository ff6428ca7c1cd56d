/*
 * Checks key derivation, slot wrapping and database keying against fixed vectors, round trips and
 * damaged input. The expected strings pin the encoded slot fields and the exact error texts, so a
 * change to either shows up here. Keys are built from a start value, wrapped under a second key
 * and compared with what unwrapping gives back; the last test keys a real database file in a test
 * folder.
 */
#include "store/dbkey.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <numeric>

#include "store/test_support.hpp"

namespace nuvel::store {
namespace {

// Fills the key with consecutive byte values, wrapping past 255, so different starts give
// different keys: bytes_from(100) runs from 100 to 131.
KeyBytes bytes_from(int start) {
  KeyBytes k;
  std::iota(k.begin(), k.end(), std::uint8_t(start));
  return k;
}

std::string hex(std::span<const std::uint8_t> b) {
  static const char* H = "0123456789abcdef";
  std::string s;
  for (auto c : b) s += {H[c >> 4], H[c & 15]};
  return s;
}

// Independent vectors (RFC 5869 test case 1, and a slot computed outside this code base).
TEST(DbKey, HkdfAndSlotWrappingMatchFixedVectors) {
  // The 42 bytes asked for need two SHA-256 blocks, 32 bytes and then 10, so the chaining between
  // expand rounds is tested too.
  std::vector<std::uint8_t> ikm(22, 0x0b), salt(13), info_bytes;
  std::iota(salt.begin(), salt.end(), std::uint8_t(0));
  std::string info;
  for (int i = 0xf0; i <= 0xf9; ++i) info += char(i);
  EXPECT_EQ(hex(hkdf_sha256(ikm, salt, info, 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");

  KeyBytes master = bytes_from(0), dek = bytes_from(100);
  std::vector<std::uint8_t> slot_salt(32, 7), nonce(24);
  std::iota(nonce.begin(), nonce.end(), std::uint8_t(0));
  // A given salt and nonce make the wrapped key reproducible; the random variant could not be
  // compared with fixed text.
  auto slot = keychain_slot_with(dek, master, std::string("app.nuvel.desk"), slot_salt, nonce);
  ASSERT_TRUE(slot.ok());
  EXPECT_EQ(slot->salt, "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=");
  EXPECT_EQ(slot->nonce, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX");
  EXPECT_EQ(slot->wrapped_dek, "ZJWu6S0pxCVPCwGV8vWvkKerlntLiWUcmsFmilbMkYt2BbSJm2PyvItjZKN7iDGy");
  EXPECT_EQ(slot->kdf, "hkdf-sha256");
  EXPECT_EQ(slot->service, "app.nuvel.desk");
  EXPECT_EQ(hex(derive_attach_key(dek)), "f11303742fdc92ff211ab49f58bf07ab8f7351b304b77b8dbf43a4f9df57edf9");
}

TEST(DbKey, FreshSlotsRoundTripAndDifferEachTime) {
  KeyBytes master = bytes_from(1), dek = bytes_from(50);
  auto a = keychain_slot(dek, master, std::nullopt);
  auto b = keychain_slot(dek, master, std::nullopt);
  ASSERT_TRUE(a.ok() && b.ok());
  // Padded base64 turns 32 salt bytes into 44 characters and 24 nonce bytes into 32. The wrapped
  // key is 32 bytes plus a 16-byte tag, and those 48 bytes become 64 characters.
  EXPECT_EQ(a->salt.size(), 44u);
  EXPECT_EQ(a->nonce.size(), 32u);
  EXPECT_EQ(a->wrapped_dek.size(), 64u);
  EXPECT_NE(a->salt, b->salt);
  EXPECT_FALSE(a->service.has_value());
  auto back = unwrap_slot(master, *a);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, dek);
}

// Changes one bit of the decoded bytes and encodes them again, so the text stays valid base64 of
// the same length and the rejection has to come from authentication. The input must decode to at
// least one byte.
std::string flip_first_bit(const std::string& b64) {
  auto raw = *base64_decode(b64);
  raw[0] ^= 1;
  return base64_encode(raw);
}

TEST(DbKey, UnwrapRejectsEveryDamagedSlot) {
  KeyBytes master = bytes_from(1), dek = bytes_from(50);
  Slot good = *keychain_slot(dek, master, std::nullopt);
  const std::string wrong = "could not unwrap the database key (wrong key or tampered keystore)";
  // A 31-byte plaintext that authenticates.
  std::vector<std::uint8_t> salt(32, 1), nonce(24, 2);
  Slot short_key = good;
  {
    unsigned char ct[31 + 16];
    unsigned long long n = 0;
    // Derives the same wrapping key that unwrapping will derive from this master key and salt. The
    // tag therefore verifies, and only the length check on the plaintext can reject the slot.
    auto kek = hkdf_sha256(master, salt, KEK_INFO, 32);
    crypto_aead_xchacha20poly1305_ietf_encrypt(ct, &n, dek.data(), 31, nullptr, 0, nullptr, nonce.data(), kek.data());
    short_key.salt = base64_encode(salt);
    short_key.nonce = base64_encode(nonce);
    short_key.wrapped_dek = base64_encode(std::span<const std::uint8_t>(ct, n));
  }
  struct Case {
    const char* name;
    Slot slot;
    std::string message;
  };
  // Changes a copy, so the good slot stays intact for the later cases and for the wrong-key check
  // below.
  auto with = [&](auto change) {
    Slot s = good;
    change(s);
    return s;
  };
  // The flipped bits share one message because a failed tag does not tell which input was wrong.
  // "bad salt before kdf" has two defects and expects the salt message, which fixes the order of
  // the checks. "AAF=" has the right length and alphabet, but F is 000101 and its last two bits,
  // unused before the padding, are not zero.
  std::vector<Case> cases = {
      {"salt bit", with([&](Slot& s) { s.salt = flip_first_bit(s.salt); }), wrong},
      {"nonce bit", with([&](Slot& s) { s.nonce = flip_first_bit(s.nonce); }), wrong},
      {"wrapped bit", with([&](Slot& s) { s.wrapped_dek = flip_first_bit(s.wrapped_dek); }), wrong},
      {"nonce 23", with([&](Slot& s) { s.nonce = base64_encode(std::vector<std::uint8_t>(23)); }),
       "keystore nonce has unexpected length"},
      {"nonce 25", with([&](Slot& s) { s.nonce = base64_encode(std::vector<std::uint8_t>(25)); }),
       "keystore nonce has unexpected length"},
      {"kdf", with([&](Slot& s) { s.kdf = "scrypt"; }), "unsupported keystore kdf: scrypt"},
      {"bad salt before kdf", with([&](Slot& s) { s.salt = "abc"; s.kdf = "scrypt"; }),
       "keystore salt: invalid base64"},
      {"bad padding bits", with([&](Slot& s) { s.nonce = "AAF="; }),
       "keystore nonce: invalid base64"},
      {"bad wrapped", with([&](Slot& s) { s.wrapped_dek = "!!!!"; }), "keystore wrapped key: invalid base64"},
      {"31 bytes", short_key, "unwrapped database key has unexpected length"},
  };
  for (auto& c : cases) {
    auto r = unwrap_slot(master, c.slot);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().kind, KeyErrorKind::Locked) << c.name;
    EXPECT_EQ(r.error().message, c.message) << c.name;
  }
  auto other = unwrap_slot(bytes_from(2), good);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message, wrong);
  // Any salt length, even none, derives a key.
  Slot empty_salt = *keychain_slot_with(dek, master, std::nullopt, {}, std::vector<std::uint8_t>(24, 9));
  EXPECT_EQ(empty_salt.salt, "");
  EXPECT_TRUE(unwrap_slot(master, empty_salt).ok());
}

TEST(DbKey, WrongDatabaseKeyIsLockedAtVerification) {
  auto dir = make_test_dir();
  ASSERT_TRUE(dir.ok());
  std::string path = *dir + "/nuvel.db";
  {
    // This scope ends the first connection before the file is opened again. Creating the table
    // writes pages encrypted under the first key; without them the second key would have nothing
    // to fail against.
    auto db = open_database(path);
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(apply_key(*db, bytes_from(1)).ok());
    ASSERT_TRUE(db->exec("CREATE TABLE t (x)").ok());
  }
  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  auto st = apply_key(*db, bytes_from(2));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, KeyErrorKind::Locked);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the text after it open.
  EXPECT_EQ(st.error().display().rfind("database locked: verify database key: ", 0), 0u) << st.error().display();
}

}  // namespace
}  // namespace nuvel::store
