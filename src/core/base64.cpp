/*
 * Decodes and encodes Base64 through libsodium. The library alone decides what decode() accepts;
 * describe_fault() runs only after a refusal and rescans the text to word the message.
 */
#include "core/base64.hpp"

#include <sodium.h>

namespace nuvel::base64 {

namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// libsodium only says "no"; find the first fault for the message.
std::string describe_fault(std::string_view text) {
  if (text.size() % 4 != 0) return "invalid Base64: the length " + std::to_string(text.size()) + " is not a multiple of 4";
  std::size_t pad = text.find('=');
  std::size_t end = pad == std::string_view::npos ? text.size() : pad;
  for (std::size_t i = 0; i < end; ++i)
    if (!in_alphabet(text[i]))
      return "invalid Base64: unexpected character at offset " + std::to_string(i);
  // "A===" has three pads, and "AQ==AQID" has text after its first pad.
  if (pad != std::string_view::npos && (text.size() - pad > 2 || text.find_first_not_of('=', pad) != std::string_view::npos))
    return "invalid Base64: misplaced padding at offset " + std::to_string(pad);
  // Length, alphabet and padding have passed by now. In "AR==" the R is 010001, and its low four
  // bits belong to no byte.
  return "invalid Base64: the last symbol carries stray bits";
}

}  // namespace

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  if (sodium_init() < 0) return error("invalid Base64: the decoder could not start");
  // The extra 3 bytes cover a length that is no multiple of 4.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // This variant refuses missing padding and stray bits of the last symbol.
  int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                             sodium_base64_VARIANT_ORIGINAL);
  // Given an end pointer, the library can report success after stopping early, so the end must be
  // compared too.
  if (rc != 0 || end != text.data() + text.size()) return error(describe_fault(text));
  out.resize(len);
  return out;
}

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace nuvel::base64
