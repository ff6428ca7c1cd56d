/*
 * Parses minisign keys and signatures and checks packages against them with libsodium. Parsing
 * accepts several carried forms, reduces each to the plain file text or key line, and copies fixed
 * byte ranges out of base64 of an exact size. Verification compares key ids, then checks the
 * signature over the package or its hash, then the global signature over the comment. The
 * in-memory and file versions differ only in how they obtain the signed bytes; both end in finish.
 */
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace nuvel::updater {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
// Ends in a space, unlike the other prefix, because what follows is signed text and must be cut
// out exactly.
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr std::size_t KEY_BYTES = 2 + 8 + 32;
constexpr std::size_t SIGNATURE_BYTES = 2 + 8 + 64;

Error bad_key() { return error("the update public key is not a minisign public key"); }
Error bad_signature() { return error("the update signature is not a minisign signature"); }

void ready_sodium() {
  // Idempotent and thread-safe; it fails only without a random source, which verification never needs.
  [[maybe_unused]] int r = sodium_init();
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The lines are views into the caller's text, which must stay alive. Trimming the whole first
// means a final newline adds no empty line, but blank lines in the middle still count: "a\r\nb\n"
// gives "a" and "b". Other spaces inside the text are kept, which the signed comment depends on.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  text = trim(text);
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The decoded bytes when `text` is base64 of exactly `size` bytes.
std::optional<std::string> decode_exact(std::string_view text, std::size_t size) {
  auto bytes = decode_base64(trim(text));
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// Reads N bytes without checking; callers pass views cut from data whose exact size decode_exact
// has confirmed.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view from) {
  std::memcpy(out.data(), from.data(), N);
}

Result<PublicKey> key_from_line(std::string_view line) {
  auto bytes = decode_exact(line, KEY_BYTES);
  // Keys carry "Ed" whichever way packages are signed; "ED" occurs only in signatures.
  if (!bytes || bytes->compare(0, 2, "Ed") != 0) return bad_key();
  PublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2, 8));
  copy_into(key.key, std::string_view(*bytes).substr(10, 32));
  return key;
}

Result<PublicKey> key_from_file(std::string_view text) {
  auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) return bad_key();
  return key_from_line(lines[1]);
}

Result<Signature> signature_from_file(std::string_view text) {
  auto lines = lines_of(text);
  // The count is tested first, so the indexing after it, here and below, stays in range.
  if (lines.size() != 4 || !lines[0].starts_with(UNTRUSTED_PREFIX) || !lines[2].starts_with(TRUSTED_PREFIX))
    return bad_signature();
  auto main = decode_exact(lines[1], SIGNATURE_BYTES);
  auto global = decode_exact(lines[3], 64);
  if (!main || !global) return bad_signature();
  Signature sig;
  std::string_view algorithm = std::string_view(*main).substr(0, 2);
  // The two algorithms differ only in letter case, so this comparison must stay case-sensitive.
  if (algorithm == "ED") sig.prehashed = true;
  else if (algorithm == "Ed") sig.prehashed = false;
  else return error("the update signature uses an unknown algorithm");
  copy_into(sig.key_id, std::string_view(*main).substr(2, 8));
  copy_into(sig.signature, std::string_view(*main).substr(10, 64));
  // Copied byte for byte without trimming, since the global signature covers exactly this text.
  sig.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  copy_into(sig.global_signature, *global);
  return sig;
}

// The id is only a label that explains a mismatch early. Equal ids prove nothing about the key;
// finish decides that.
Status check_key_id(const PublicKey& key, const Signature& signature) {
  if (key.key_id != signature.key_id)
    return error("the update signature was made with another key (key id " + key_id_text(signature.key_id) +
                 ", expected " + key_id_text(key.key_id) + ")");
  return {};
}

// The signature over the package (or its hash) holds; then the trusted comment must hold as well.
Status finish(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> signed_bytes) {
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  key.key.data()) != 0)
    return error("the update signature does not match the package");
  // The signed message is the 64 signature bytes followed by the comment, so the comment "legacy"
  // makes 70 bytes.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return error("the update signature's trusted comment does not match its global signature");
  return {};
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  ready_sodium();
  // Room for the largest result, with 3 spare bytes for an incomplete last group: 7 unpadded
  // characters decode to 5 bytes and get 6.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  for (int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first foreign character and still reports
    // success, so the end must also be compared with the end of the text.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &length, &end, variant) == 0 &&
        end == text.data() + text.size()) {
      out.resize(length);
      return out;
    }
  }
  return std::nullopt;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  // The length includes a terminating zero, so 3 bytes ask for 5 characters; the resize below cuts
  // the string back to 4.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::string key_id_text(const KeyId& id) {
  std::uint64_t value = 0;
  // The first byte is the lowest, so it prints last: an id starting with CB 07 ends in "07CB".
  for (std::size_t i = 0; i < id.size(); ++i) value |= std::uint64_t(id[i]) << (8 * i);
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(value));
  return buf;
}

Result<PublicKey> parse_public_key(std::string_view text) {
  text = trim(text);
  if (text.empty()) return bad_key();
  if (text.starts_with(UNTRUSTED_PREFIX)) return key_from_file(text);
  // Tried before decoding as a file. The forms can't be confused: a key line decodes to exactly 42
  // bytes starting with "Ed", an encoded file to text starting with the comment prefix.
  if (auto bare = key_from_line(text)) return bare;
  auto decoded = decode_base64(text);
  if (!decoded || !std::string_view(*decoded).starts_with(UNTRUSTED_PREFIX)) return bad_key();
  return key_from_file(*decoded);
}

// There is no bare-line form as there is for keys, because the comment and global signature are
// needed too.
Result<Signature> parse_signature(std::string_view text) {
  text = trim(text);
  if (text.starts_with(UNTRUSTED_PREFIX)) return signature_from_file(text);
  auto decoded = decode_base64(text);
  if (!decoded || !std::string_view(*decoded).starts_with(UNTRUSTED_PREFIX)) return bad_signature();
  return signature_from_file(*decoded);
}

Status verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> package) {
  ready_sodium();
  NUVEL_CHECK(check_key_id(key, signature));
  if (!signature.prehashed) return finish(key, signature, package);
  // 64 bytes, the longest BLAKE2b output; a shorter hash would be a different signed message and
  // fail. The null key below makes it the plain unkeyed hash.
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), package.data(), package.size(), nullptr, 0);
  return finish(key, signature, hash);
}

Status verify_file(const PublicKey& key, const Signature& signature, const std::string& path) {
  ready_sodium();
  // Done before the file is opened, so a wrong key costs no reading.
  NUVEL_CHECK(check_key_id(key, signature));
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error("couldn't read the update package: " + std::string(std::strerror(errno)));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<std::uint8_t> whole;  // legacy signatures only
  std::vector<std::uint8_t> buffer(1 << 20);
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A signal interrupted the read before it delivered data; repeating it loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because close may overwrite errno before the message is built.
      int e = errno;
      ::close(fd);
      return error("couldn't read the update package: " + std::string(std::strerror(e)));
    }
    if (n == 0) break;
    if (signature.prehashed) crypto_generichash_update(&state, buffer.data(), std::size_t(n));
    else whole.insert(whole.end(), buffer.begin(), buffer.begin() + n);
  }
  ::close(fd);
  if (!signature.prehashed) return finish(key, signature, whole);
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
  // The length must equal the one given at init, since BLAKE2b mixes the output length into the
  // hash.
  crypto_generichash_final(&state, hash.data(), hash.size());
  return finish(key, signature, hash);
}

}  // namespace nuvel::updater
