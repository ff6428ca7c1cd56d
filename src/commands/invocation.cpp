/*
 * Turns the raw parts of a call into typed values for the handlers. Body failures are returned as
 * errors that name the command, whereas a missing or malformed header becomes an empty optional or
 * false, so a handler can't tell the two apart. Header reads first pass through one filter that
 * admits only tabs and printable ASCII, and paths are then percent-decoded and repaired to valid
 * UTF-8.
 */
#include "commands/invocation.hpp"

#include <charconv>

namespace nuvel::commands {

std::string Invocation::state_missing(const char* key) const {
  return "state not managed for field `" + std::string(key) + "` on command `" + call_.name +
         "`: the state it needs is not available";
}

std::string Invocation::decode_error(const char* key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + call_.name + "`: " + reason;
}

Result<Bytes> Invocation::body() const {
  if (const Bytes* b = std::get_if<Bytes>(&call_.payload)) return *b;
  const Json& j = std::get<Json>(call_.payload);
  if (!j.is_array()) return error(call_.name + " takes its body as bytes");
  Bytes out;
  out.reserve(j.size());
  for (const auto& e : j) {
    if (!e.is_number_integer()) return error(call_.name + ": a body that is not bytes");
    // The JSON library keeps unsigned and signed integers apart, so each is checked in its own
    // type before narrowing. 256 fails the first test and -1 the second; 1.5 was already refused
    // as not an integer.
    if (e.is_number_unsigned()) {
      auto u = e.get<std::uint64_t>();
      if (u > 255) return error(call_.name + ": a body that is not bytes");
      out.push_back(std::uint8_t(u));
    } else {
      auto i = e.get<std::int64_t>();
      if (i < 0 || i > 255) return error(call_.name + ": a body that is not bytes");
      out.push_back(std::uint8_t(i));
    }
  }
  return out;
}

namespace {

// One bad byte rejects the whole value. The view points into the call's headers, so it must not
// outlive them.
std::optional<std::string_view> usable(const Headers& h, std::string_view name) {
  auto v = h.find(name);
  if (!v) return std::nullopt;
  for (unsigned char c : *v) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  return v;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends s to out, replacing each invalid UTF-8 sequence with U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view s) {
  static const char* REPLACEMENT = "\xEF\xBF\xBD";
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    std::size_t len = 0;
    // The smallest code point that needs this length, used below to refuse overlong forms.
    std::uint32_t min = 0;
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    } else {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    // Strips the length bits from the lead byte: for len 3 the mask is 0x7F >> 3 = 0x0F, so 0xE2
    // leaves 2.
    std::uint32_t cp = c & (0x7F >> len);
    std::size_t j = 1;
    for (; j < len && i + j < s.size(); ++j) {
      unsigned char cc = s[i + j];
      if ((cc & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses truncated and overlong sequences, surrogates and values past the Unicode range. C0
    // 80 decodes to 0, below its minimum of 0x80.
    if (j < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += REPLACEMENT;
      // For E2 82 41, j stops at 2, so two bytes become one replacement and 41 is then read as the
      // letter A.
      i += std::max<std::size_t>(1, j);  // skip the lead and any continuation bytes already seen
      continue;
    }
    out.append(s.substr(i, len));
    i += len;
  }
}

}  // namespace

std::optional<std::string> Invocation::text_header(std::string_view name) const {
  auto v = usable(call_.headers, name);
  if (!v || v->empty()) return std::nullopt;
  return std::string(*v);
}

bool Invocation::bool_header(std::string_view name) const {
  auto v = usable(call_.headers, name);
  return v && *v == "1";
}

std::optional<std::int64_t> Invocation::int_header(std::string_view name) const {
  auto v = usable(call_.headers, name);
  if (!v || v->empty()) return std::nullopt;
  std::string_view s = *v;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude as unsigned so that -9223372036854775808 is in range.
  std::uint64_t magnitude = 0;
  // The loop above admits digits only, so what can still fail here is a number too large for 64
  // bits.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t MAX = std::uint64_t(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > MAX + 1) return std::nullopt;
    // The lowest value is returned directly, because its magnitude doesn't fit a signed 64-bit
    // integer and so can't be negated from one.
    return magnitude == MAX + 1 ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
  }
  if (magnitude > MAX) return std::nullopt;
  return std::int64_t(magnitude);
}

std::optional<std::string> Invocation::path_header(std::string_view name) const {
  auto v = usable(call_.headers, name);
  if (!v) return std::nullopt;
  std::string raw;
  raw.reserve(v->size());
  for (std::size_t i = 0; i < v->size(); ++i) {
    char c = (*v)[i];
    // Both digits must lie inside the value; an incomplete or non-hex escape falls through and is
    // copied literally.
    if (c == '%' && i + 2 < v->size()) {
      int hi = hex_value((*v)[i + 1]), lo = hex_value((*v)[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw += char(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    raw += c;
  }
  std::string out;
  out.reserve(raw.size());
  // Repair waits until all escapes are decoded, because one character may span several: %C3%A9 is
  // a single letter.
  append_utf8_lossy(out, raw);
  return out;
}

}  // namespace nuvel::commands
