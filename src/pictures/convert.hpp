#pragma once
// Converting the picture kinds the app does not keep (TIFF, BMP, AVIF, HEIC) into PNG or JPEG in the
// back end: the web view decodes no TIFF or HEIC, and its AVIF and BMP support varies by build.
// Every decoder learns the picture's size from its header and checks it against the pixel budget
// before anything the size of the picture is allocated.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/result.hpp"

namespace nuvel::pictures {

inline constexpr const char* NOT_A_READABLE_PICTURE = "That file isn't a readable image.";

struct ConvertOptions {
  std::uint32_t max_width = 2000;
  int jpeg_quality = 90;  // 1..100
};

struct Converted {
  std::vector<std::uint8_t> bytes;  // PNG when any pixel is see-through, else JPEG
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool png = false;
};

// 8-bit RGBA, rows top to bottom.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  bool premultiplied = false;
};

// The picture of a convertible kind, decoded; null when the bytes are of no such kind, are damaged
// or truncated, or the picture would not fit the pixel budget.
std::optional<Rgba> decode_convertible(std::span<const std::uint8_t> bytes);

// Decodes, scales to at most `max_width` (never enlarging) and encodes. A picture of a kind the app
// keeps (PNG, JPEG, GIF, WebP) is decoded at about the scaled size where its decoder can, and comes
// back a JPEG when it was one and a PNG otherwise (a GIF or WebP as its first frame). Fails with
// NOT_A_READABLE_PICTURE for anything that does not decode.
Result<Converted> convert_picture(std::span<const std::uint8_t> bytes, const ConvertOptions& options);

// Picture bytes that arrive in order while they are converted: `read` waits for more and answers 0
// once there are no more (at the end, or when they stop coming).
class ByteStream {
 public:
  virtual ~ByteStream() = default;
  virtual std::size_t read(std::uint8_t* out, std::size_t n) = 0;
};

// As convert_picture, reading the `size` bytes from `stream` as they arrive: a JPEG or PNG is decoded
// as it comes and never held whole beyond its first `head_bytes` (enough for a camera's EXIF block
// and the frame header behind it). Other kinds are gathered first.
Result<Converted> convert_stream(ByteStream& stream, std::size_t size, const ConvertOptions& options,
                                 std::size_t head_bytes = 1024 * 1024);

}  // namespace nuvel::pictures
