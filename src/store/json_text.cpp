/*
 * Escapes one string into the caller's buffer in a single pass, copying runs of ordinary bytes in
 * bulk and leaving text that is not valid UTF-8 to the JSON library.
 */
#include "store/json_text.hpp"

#include <nlohmann/json.hpp>

#include "store/store_errors.hpp"

namespace nuvel::store {

void append_json_string(std::string& out, std::string_view text) {
  if (!valid_utf8(text)) {
    out += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  static const char* HEX = "0123456789abcdef";
  out += '"';
  // Start of the run not yet copied. For a"b the quote at i = 1 flushes the a and sets this to 2;
  // the append after the loop writes the b.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 15];
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

void append_json_string_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_json_string(out, *text);
  else
    out += "null";
}

}  // namespace nuvel::store
