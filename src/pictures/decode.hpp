#pragma once
// Picture decoding for metadata: the picture's size and a small RGBA thumbnail, made while the rows
// stream out of the decoder. PNG, JPEG, GIF (first frame) and WebP only, recognised by the decoder's
// own signature test. The header's size is checked against the pixel budget before anything the
// size of the picture is allocated.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace nuvel::pictures {

// What decoding the whole picture as 8-bit RGBA may need at most: 512 MiB.
inline constexpr std::uint64_t PIXEL_BUDGET_BYTES = 536870912;
inline constexpr std::uint32_t THUMBNAIL_BOX = 64;

struct Thumbnail {
  std::uint32_t width = 0;  // the picture's size as stored (no orientation applied)
  std::uint32_t height = 0;
  std::uint32_t thumb_width = 0;  // fits THUMBNAIL_BOX, aspect kept, longer side exactly 64
  std::uint32_t thumb_height = 0;
  std::vector<std::uint8_t> rgba;  // thumb_width * thumb_height * 4
};

// The thumbnail box for a picture size: the longer side becomes 64, each side at least 1.
void thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t& tw, std::uint32_t& th);

// Null when the format is not one of the four, the bytes are damaged, or the picture is over budget.
std::optional<Thumbnail> decode_thumbnail(std::span<const std::uint8_t> bytes);

}  // namespace nuvel::pictures
