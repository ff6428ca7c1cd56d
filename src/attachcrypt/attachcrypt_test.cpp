// The sealed format against the XChaCha20-Poly1305 known-answer vector, and its exact failures.
#include "attachcrypt/attachcrypt.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <string>

namespace nuvel::attachcrypt {
namespace {

// Turns pairs of hex digits into bytes, so "8081" gives 0x80, 0x81. The test i + 1 < size means an
// odd last digit would be ignored.
Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(std::uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

store::KeyBytes key_of(std::uint8_t fill) {
  store::KeyBytes k;
  k.fill(fill);
  return k;
}

// The vector's key, nonce and plaintext (draft-irtf-cfrg-xchacha, section A.3.1). Its ciphertext
// does not depend on associated data; its tag does, so the tag of the empty-data form is computed
// independently: HChaCha20 subkey, then OpenSSL's ChaCha20-Poly1305.
TEST(Attachcrypt, SealsLikeTheKnownAnswerVector) {
  auto key_bytes = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto nonce = hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  auto expected_cipher = hex(
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c21"
      "6cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68"
      "b13b52e");
  store::KeyBytes key;
  std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
  Bytes plain(text.begin(), text.end());
  // The nonce parameter has a fixed extent, so the span is built from a pointer and a count; the
  // 48 hex digits above give exactly the 24 bytes it needs.
  auto sealed = encrypt_with_nonce(key, std::span<const std::uint8_t, NONCE_SIZE>(nonce.data(), NONCE_SIZE), plain);

  ASSERT_EQ(sealed.size(), plain.size() + OVERHEAD);
  EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 4), "NEA1");
  EXPECT_EQ(Bytes(sealed.begin() + 4, sealed.begin() + 28), nonce);
  EXPECT_EQ(Bytes(sealed.begin() + 28, sealed.end() - 16), expected_cipher);

  unsigned char subkey[32];
  // HChaCha20 takes only the first 16 bytes of the nonce; the null argument selects its standard
  // constant.
  ASSERT_EQ(crypto_core_hchacha20(subkey, nonce.data(), key.data(), nullptr), 0);
  // The inner cipher takes a 12-byte nonce: four zero bytes, then the last 8 bytes of the 24-byte
  // one.
  unsigned char iv[12] = {0, 0, 0, 0};
  std::copy(nonce.begin() + 16, nonce.end(), iv + 4);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, subkey, iv), 1);
  Bytes out(plain.size());
  int len = 0;
  // No associated data is fed in before the plaintext, so the tag covers the empty form.
  ASSERT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), int(plain.size())), 1);
  // Must run before the tag is read: it completes the tag. A stream cipher has no last block, so
  // it adds no bytes to the output.
  ASSERT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + len, &len), 1);
  Bytes tag(16);
  ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag.data()), 1);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(out, expected_cipher);
  EXPECT_EQ(Bytes(sealed.end() - 16, sealed.end()), tag);

  auto opened = decrypt(key, sealed);
  ASSERT_TRUE(opened.ok()) << opened.error_text();
  EXPECT_EQ(*opened, plain);
}

TEST(Attachcrypt, EmptyPlaintextAndFreshNonces) {
  auto key = key_of(7);
  auto a = encrypt(key, {});
  ASSERT_TRUE(a.ok());
  // Nothing but overhead: 4 of magic, 24 of nonce, 0 of ciphertext and 16 of tag.
  EXPECT_EQ(a->size(), 44u);
  auto opened = decrypt(key, *a);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->empty());

  Bytes plain = {1, 2, 3};
  auto b = encrypt(key, plain), c = encrypt(key, plain);
  ASSERT_TRUE(b.ok() && c.ok());
  // Key and plaintext are the same, so only the nonce can make the two files differ.
  EXPECT_NE(*b, *c);
}

TEST(Attachcrypt, ShortBadAndTamperedFilesFailWithTheirTexts) {
  auto key = key_of(7);
  Bytes plain = {'p', 'i', 'c'};
  auto sealed = *encrypt(key, plain);

  struct Case {
    const char* what;
    Bytes input;
    const char* text;
  };
  Bytes magic_only = {'N', 'E', 'A', '1'};
  // One byte short of the 28-byte header: the magic is intact, yet the answer is still the
  // bad-magic text. From 28 bytes on the header is whole and the failure becomes one of opening;
  // 43 is one byte short of the smallest sealed file, 44.
  Bytes of27(sealed.begin(), sealed.begin() + 27);
  Bytes of28(sealed.begin(), sealed.begin() + 28);
  Bytes of43(sealed.begin(), sealed.begin() + 43);
  Bytes wrong_magic = sealed;
  wrong_magic[3] = '2';
  std::vector<Case> cases = {
      {"empty", {}, BAD_MAGIC_TEXT},        {"magic only", magic_only, BAD_MAGIC_TEXT},
      {"27 bytes", of27, BAD_MAGIC_TEXT},   {"other magic", wrong_magic, BAD_MAGIC_TEXT},
      {"28 bytes", of28, OPEN_FAILED_TEXT}, {"43 bytes", of43, OPEN_FAILED_TEXT},
  };
  // Starts after the magic, since a change there gives the other text. The sealed file is 3 + 44 =
  // 47 bytes, so offsets 4 to 46 touch every byte of nonce, ciphertext and tag.
  for (std::size_t at = 4; at < sealed.size(); ++at) {
    Bytes changed = sealed;
    changed[at] ^= 0x01;
    cases.push_back({"one byte changed", changed, OPEN_FAILED_TEXT});
  }
  for (const auto& c : cases) {
    auto r = decrypt(key, c.input);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error_text(), c.text) << c.what;
  }
  // A wrong key gives the same text as a changed byte, so a caller cannot tell the two apart.
  auto other = decrypt(key_of(8), sealed);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error_text(), OPEN_FAILED_TEXT);
}

}  // namespace
}  // namespace nuvel::attachcrypt
