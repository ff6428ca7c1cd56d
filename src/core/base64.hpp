#pragma once
// Standard Base64 (RFC 4648 alphabet) as the command channel carries bytes: padding required and
// canonical, no stray trailing bits, no whitespace.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace nuvel::base64 {

// The error says what is wrong and where ("invalid Base64: ...").
Result<std::vector<std::uint8_t>> decode(std::string_view text);
std::string encode(std::span<const std::uint8_t> bytes);

}  // namespace nuvel::base64
