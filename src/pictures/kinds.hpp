#pragma once
// Picture kinds by leading bytes, never by file name. Stored kinds are kept as they are; convertible
// kinds are turned into a stored kind by the page before they are kept.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace nuvel::pictures {

inline constexpr std::size_t SNIFF_BYTES = 4096;

// "png", "jpeg", "gif", "webp" or "svg".
std::optional<std::string> sniff_image_kind(std::span<const std::uint8_t> bytes);
// "tiff", "bmp", "avif" or "heic".
std::optional<std::string> sniff_convertible_kind(std::span<const std::uint8_t> bytes);
// The stored kind, else the convertible kind: the order every back-end caller uses.
std::optional<std::string> picture_kind(std::span<const std::uint8_t> bytes);

}  // namespace nuvel::pictures
