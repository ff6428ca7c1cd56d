/*
 * Makes a text printable on a single line and sends it to standard error; a failed or short write
 * is dropped, as callers get no result.
 */
#include "core/log.hpp"

#include <unistd.h>

#include <cstdio>

namespace nuvel::log {

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Read as unsigned, so UTF-8 bytes from 0x80 up don't count as negative and below 0x20; they
  // pass through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

void line(std::string_view text) {
  std::string l = escape(text);
  l += '\n';
  // One write keeps concurrent lines whole.
  ssize_t ignored = ::write(STDERR_FILENO, l.data(), l.size());
  (void)ignored;
}

}  // namespace nuvel::log
