/*
 * Checks parsing and verification against two sources: fixed output of the minisign tool, which
 * pins the format, and keys generated by a test signer, which allow altered and mismatched inputs.
 * Most cases go through check, which parses texts and verifies in one step as a single result.
 * Rejections are mostly compared by full error text, so a case that fails for the wrong reason is
 * noticed. The file version is tested separately with a package larger than its read buffer.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "store/test_support.hpp"
#include "updater/test_signing.hpp"

namespace nuvel::updater {
namespace {

using testing::bytes_of;
using testing::SigningKey;

// Made once with the minisign tool (0.11): a key, a prehashed and a legacy signature of PACKAGE.
constexpr std::string_view TOOL_KEY =
    "untrusted comment: minisign public key E7EA6B2B682907CB\n"
    "RWTLByloK2vq52PqX2bKRtQHwoMbl1Hiys4IihN5mafakcRU8HpJyiSt\n";
// The final newline is part of the signed bytes.
constexpr std::string_view TOOL_PACKAGE = "Nuvel update test package\n";
constexpr std::string_view TOOL_SIGNATURE =
    "untrusted comment: signature from minisign secret key\n"
    "RUTLByloK2vq59bieRa8Yd5q9XzuKH7xs5xuFD64+HxLgzsgHZdDsrusFdocI7GbWXQeQ4HHWqKzZYf6KpefKDvNFZbYNYqTDgE=\n"
    "trusted comment: timestamp:1700000000\tfile:pkg\n"
    "8lWLz8EQYhgeMN/9I227ElUFTH7TRDYtE2RXLBMOWZrwEaAuYz92fsP7WiaBZLCEsmjW92MR0w8psQV0nPW/Dg==\n";
constexpr std::string_view TOOL_LEGACY_SIGNATURE =
    "untrusted comment: signature from minisign secret key\n"
    "RWTLByloK2vq59Vg0X7jYl6uv0dsQXp1ZyyekVhhTZBVlSXpO+PANXJvAtdZdcoqtp2lK3KVyLpo3WFmPr/kBsjGVZUZFH9U3gg=\n"
    "trusted comment: legacy\n"
    "D6ObSG2IMvXGkKX4O3i+jajJvm+hi9I7WtNhatD2XzraOoYcB9GMucJOC949PrULPDO37qrP72Bz1xjq2+32CQ==\n";

// A text that doesn't parse and a package that doesn't verify both come back as the returned
// status, so one table can expect either.
Status check(const std::string& key_text, const std::string& signature_text, std::string_view package) {
  NUVEL_TRY(PublicKey key, parse_public_key(key_text));
  NUVEL_TRY(Signature signature, parse_signature(signature_text));
  return verify(key, signature, bytes_of(package));
}

TEST(UpdaterMinisign, AcceptsTheToolsOwnSignaturesInEveryCarriedForm) {
  auto key = parse_public_key(std::string(TOOL_KEY));
  ASSERT_TRUE(key) << key.error_text();
  EXPECT_EQ(key_id_text(key->key_id), "E7EA6B2B682907CB");

  auto signature = parse_signature(std::string(TOOL_SIGNATURE));
  ASSERT_TRUE(signature) << signature.error_text();
  EXPECT_TRUE(signature->prehashed);
  EXPECT_EQ(signature->trusted_comment, "timestamp:1700000000\tfile:pkg");

  std::string key_setting = encode_base64(bytes_of(TOOL_KEY));
  std::string signature_setting = encode_base64(bytes_of(TOOL_SIGNATURE));
  // The key file is 113 characters: 56 for the comment line and 57 for the key line, newlines
  // included. That makes 38 groups of three, the last one padded, and 38 * 4 = 152.
  EXPECT_EQ(key_setting.size(), 152u);  // the build setting's length check
  std::string key_line = "RWTLByloK2vq52PqX2bKRtQHwoMbl1Hiys4IihN5mafakcRU8HpJyiSt";
  // Three key forms with two signature forms, so six pairs must verify alike.
  for (const std::string& k : {std::string(TOOL_KEY), key_setting, key_line}) {
    for (const std::string& s : {std::string(TOOL_SIGNATURE), signature_setting}) {
      auto verified = check(k, s, TOOL_PACKAGE);
      EXPECT_TRUE(verified) << verified.error_text();
    }
  }
  auto legacy = check(std::string(TOOL_KEY), std::string(TOOL_LEGACY_SIGNATURE), TOOL_PACKAGE);
  EXPECT_TRUE(legacy) << legacy.error_text();
  // One inserted character before the newline is enough to break the signature.
  EXPECT_FALSE(check(std::string(TOOL_KEY), std::string(TOOL_SIGNATURE), "Nuvel update test package!\n"));
}

TEST(UpdaterMinisign, CarriageReturnLineEndsAreAccepted) {
  std::string key(TOOL_KEY), signature(TOOL_SIGNATURE);
  // Inserting "\r" pushes the newline to at + 1, so the search resumes at at + 2; starting any
  // earlier would find the same newline again and never end.
  for (std::string* text : {&key, &signature})
    for (std::size_t at = text->find('\n'); at != std::string::npos; at = text->find('\n', at + 2))
      text->insert(at, "\r");
  auto verified = check(key, signature, TOOL_PACKAGE);
  EXPECT_TRUE(verified) << verified.error_text();
}

TEST(UpdaterMinisign, AcceptAndRejectCases) {
  SigningKey signer, other;
  // The literal is split because E is a hex digit: written together, the escape would read as
  // \x7fE.
  const std::string package = "\x7f" "ELF fake program bytes";
  const auto bytes = bytes_of(package);
  KeyId wrong_id = signer.key_id;
  // Flips one bit of the first byte, which is the lowest and so changes only the last digit of the
  // printed id.
  wrong_id[0] ^= 1;

  auto tampered_comment = [&] {
    std::string file = signer.signature_file(bytes);
    auto at = file.find("file:nuvel");
    // Both texts are 10 characters, so only the comment's content changes. The signer's default
    // comment has to contain "file:nuvel"; otherwise replace throws.
    file.replace(at, 10, "file:other");
    return file;
  };
  auto tampered_global = [&] {
    std::string file = signer.signature_file(bytes);
    // Starting at size - 2 skips the file's final newline, so the one found is that before the
    // last line.
    auto at = file.rfind('\n', file.size() - 2) + 1;  // start of the global signature line
    // Swaps one base64 letter for another, so the line still decodes to 64 bytes and the fault is
    // found by verification, not by the parser.
    file[at] = file[at] == 'A' ? 'B' : 'A';
    return file;
  };

  struct Case {
    const char* name;
    std::string key, signature, package;
    std::string expected_error;  // empty: accepted
  };
  // The expected errors follow the order of the checks. A signature from another key that claims
  // the right id passes the id check and fails on the package, and the two comment cases get past
  // the package signature and fail only on the global one.
  std::vector<Case> cases = {
      {"prehashed", signer.public_key_setting(), signer.signature_setting(bytes), package, ""},
      {"legacy", signer.public_key_file(), signer.signature_file(bytes, {.prehashed = false}), package, ""},
      {"empty trusted comment", signer.public_key_file(), signer.signature_file(bytes, {.trusted_comment = ""}),
       package, ""},
      {"tampered package", signer.public_key_file(), signer.signature_file(bytes), package + " ",
       "the update signature does not match the package"},
      {"tampered package, legacy", signer.public_key_file(), signer.signature_file(bytes, {.prehashed = false}),
       "x" + package, "the update signature does not match the package"},
      {"another key with the same id", signer.public_key_file(),
       other.signature_file(bytes, {.claimed_key_id = &signer.key_id}), package,
       "the update signature does not match the package"},
      {"wrong key id", signer.public_key_file(), signer.signature_file(bytes, {.claimed_key_id = &wrong_id}),
       package,
       "the update signature was made with another key (key id " + key_id_text(wrong_id) + ", expected " +
           key_id_text(signer.key_id) + ")"},
      {"tampered trusted comment", signer.public_key_file(), tampered_comment(), package,
       "the update signature's trusted comment does not match its global signature"},
      {"tampered global signature", signer.public_key_file(), tampered_global(), package,
       "the update signature's trusted comment does not match its global signature"},
  };
  for (const auto& c : cases) {
    // Adds the case's name to failures inside the loop.
    SCOPED_TRACE(c.name);
    auto verified = check(c.key, c.signature, c.package);
    if (c.expected_error.empty()) EXPECT_TRUE(verified) << verified.error_text();
    else EXPECT_EQ(verified.ok() ? std::string("accepted") : verified.error_text(), c.expected_error);
  }
}

TEST(UpdaterMinisign, MalformedKeysAndSignaturesAreRefused) {
  SigningKey signer;
  const auto bytes = bytes_of("package");
  std::string good = signer.signature_file(bytes);

  std::string unknown_algorithm = good;
  {
    // Start of the second line, which holds the algorithm, key id and signature.
    auto start = good.find('\n') + 1;
    auto end = good.find('\n', start);
    auto raw = decode_base64(good.substr(start, end - start));
    ASSERT_TRUE(raw);
    (*raw)[1] = 'X';
    // Only the second algorithm byte was changed and the length is still 74, so the parser gets
    // past its size check and reaches the algorithm test.
    unknown_algorithm.replace(start, end - start, encode_base64(bytes_of(*raw)));
  }
  EXPECT_EQ(parse_signature(unknown_algorithm).error_text(), "the update signature uses an unknown algorithm");

  // Among these, "AAAA" is valid base64 but decodes to only 3 bytes, and the encoded "hello"
  // decodes well but lacks the comment prefix.
  for (std::string bad : {std::string(), std::string("not base64 at all!"), good.substr(0, good.find("trusted comment:")),
                          std::string("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"),
                          encode_base64(bytes_of("hello"))}) {
    EXPECT_EQ(parse_signature(bad).error_text(), "the update signature is not a minisign signature") << bad;
  }
  std::string secret_key_line = encode_base64(signer.secret_key);
  // A secret key pasted in place of the public one is refused both alone and under a comment line.
  // The last input unwraps to a proper two-line file whose key line is too short.
  for (std::string bad : {std::string(), secret_key_line, std::string("untrusted comment: x\n") + secret_key_line,
                          encode_base64(bytes_of("untrusted comment: x\nAAAA\n"))}) {
    EXPECT_EQ(parse_public_key(bad).error_text(), "the update public key is not a minisign public key") << bad;
  }
}

TEST(UpdaterMinisign, VerifiesAFileStreamed) {
  SigningKey signer;
  // Three full 1 MiB reads and a 17-byte rest, so hashing has to continue across buffers and
  // handle a short final one.
  std::string package(3 * 1024 * 1024 + 17, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 1000 shifts the pattern, so the 1 MiB blocks
  // differ and swapping two of them would change the hash.
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = char(i * 7 + i / 1000);
  const auto bytes = bytes_of(package);
  auto dir = store::make_test_dir();
  ASSERT_TRUE(dir) << dir.error_text();
  std::string path = *dir + "/package";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read back.
  std::ofstream(path, std::ios::binary) << package;

  auto key = *parse_public_key(signer.public_key_file());
  // Runs both paths: the hash updated buffer by buffer, and the legacy form that collects the file
  // in memory.
  for (bool prehashed : {true, false}) {
    auto signature = *parse_signature(signer.signature_file(bytes, {.prehashed = prehashed}));
    auto verified = verify_file(key, signature, path);
    EXPECT_TRUE(verified) << verified.error_text();
  }
  // The file is now one byte longer than the package in memory, which the signature below still
  // covers.
  std::ofstream(path, std::ios::binary | std::ios::app) << "x";
  EXPECT_EQ(verify_file(key, *parse_signature(signer.signature_file(bytes)), path).error_text(),
            "the update signature does not match the package");
  std::filesystem::remove(path);
  // With the file gone, opening it fails. Only the failure is checked, as the text includes the
  // system's own message.
  EXPECT_FALSE(verify_file(key, *parse_signature(signer.signature_file(bytes)), path));
  std::filesystem::remove_all(*dir);
}

}  // namespace
}  // namespace nuvel::updater
