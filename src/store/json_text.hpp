#pragma once
// JSON string text written straight into a reply, byte for byte what the JSON library writes
// (its escapes; invalid UTF-8 replaced), so that replies of many rows need no value tree.
#include <optional>
#include <string>
#include <string_view>

namespace nuvel::store {

void append_json_string(std::string& out, std::string_view text);
// `null` when there is no text.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

}  // namespace nuvel::store
