#pragma once
// The BlurHash encoder over 8-bit RGBA pixels (alpha is ignored, as the reference encoder does).
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace nuvel::pictures {

// Null when the components are outside 1..9 or the pixels do not match the size.
std::optional<std::string> blurhash_encode(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, int x_components, int y_components);

}  // namespace nuvel::pictures
