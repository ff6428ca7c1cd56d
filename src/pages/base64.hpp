#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace nuvel::pages {

// Standard Base64 (RFC 4648 alphabet), padding required and canonical: no stray trailing bits,
// no whitespace. The error says what is wrong and where.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace nuvel::pages
