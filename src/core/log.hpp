#pragma once
// Single log lines on standard error. Control characters in the text are escaped, so that text
// taken from a page or a file can never forge a line of its own.
#include <string>
#include <string_view>

namespace nuvel::log {

// Escapes control characters (\n, \r, \t, other bytes below 0x20 and 0x7f) as visible sequences.
std::string escape(std::string_view text);

// Writes the text (escaped) and a line end to standard error in one write.
void line(std::string_view text);

}  // namespace nuvel::log
