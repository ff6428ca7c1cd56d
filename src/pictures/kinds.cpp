/*
 * Recognises picture formats from their leading bytes and answers a short kind name, or nothing.
 * picture_kind asks for a stored kind first and for a convertible one only when that finds
 * nothing. Fixed signatures are compared before the costlier SVG text search, and ISO media files
 * go on to ftyp_kind, which reads their brand codes. No state is kept, and lengths are checked
 * before bytes are read.
 */
#include "pictures/kinds.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace nuvel::pictures {
namespace {

bool starts(std::span<const std::uint8_t> b, std::string_view prefix, std::size_t at = 0) {
  // The length test comes first, so short input answers false instead of being read past its end.
  return b.size() >= at + prefix.size() && std::memcmp(b.data() + at, prefix.data(), prefix.size()) == 0;
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Strict UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF); a cut character is invalid.
bool valid_utf8(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size()) {
    std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF)
      n = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 3, cp = c & 0x07;
    else
      return false;
    // n counts continuation bytes, so n + 1 bytes must remain. The subtraction cannot wrap because
    // i is below b.size() here.
    if (b.size() - i <= n) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b[i + k] & 0x3F);
    }
    // Two-byte characters need no range test, since the leads C0 and C1 were refused above. E0 80
    // 80 decodes to 0, below 0x800, and is refused here as overlong.
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += n + 1;
  }
  return true;
}

bool looks_like_svg(std::span<const std::uint8_t> bytes) {
  auto window = bytes.first(std::min(bytes.size(), SNIFF_BYTES));
  if (!valid_utf8(window)) return false;
  std::string lower(window.begin(), window.end());
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  auto at = lower.find("<svg");
  if (at == std::string::npos) return false;
  // When the text ends right after the tag name there is no next character to judge, so it counts
  // as a match. Otherwise a delimiter must follow, which keeps "<svgfoo" out.
  if (at + 4 == lower.size()) return true;
  char next = lower[at + 4];
  return next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '>';
}

constexpr std::array<std::string_view, 2> AVIF_BRANDS = {"avif", "avis"};
constexpr std::array<std::string_view, 8> HEIF_BRANDS = {"heic", "heix", "hevc", "hevx",
                                                         "heim", "heis", "mif1", "msf1"};
constexpr std::array<std::uint32_t, 8> BMP_DIB_SIZES = {12, 16, 40, 52, 56, 64, 108, 124};

std::optional<std::string> ftyp_kind(std::span<const std::uint8_t> b) {
  std::uint32_t box = be32(b.data());
  // The size, "ftyp", the major brand and the minor version take 16 bytes, so a smaller box cannot
  // be whole.
  if (box < 16) return std::nullopt;
  std::size_t window = std::min<std::size_t>({box, b.size(), SNIFF_BYTES});
  bool avif = false, heif = false;
  auto judge = [&](std::size_t at) {
    std::string_view brand(reinterpret_cast<const char*>(b.data() + at), 4);
    avif = avif || std::find(AVIF_BRANDS.begin(), AVIF_BRANDS.end(), brand) != AVIF_BRANDS.end();
    heif = heif || std::find(HEIF_BRANDS.begin(), HEIF_BRANDS.end(), brand) != HEIF_BRANDS.end();
  };
  // Offset 12 holds the minor version and is skipped. A 24-byte box has its brands judged at 8, 16
  // and 20.
  if (12 <= window) judge(8);
  for (std::size_t at = 16; at + 4 <= window; at += 4) judge(at);
  // AVIF wins when both families appear: major brand "mif1" with "avif" among the compatible
  // brands answers "avif".
  if (avif) return "avif";
  if (heif) return "heic";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> sniff_image_kind(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t PNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), PNG, 8) == 0) return "png";
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "jpeg";
  if (starts(b, "GIF87a") || starts(b, "GIF89a")) return "gif";
  if (b.size() >= 12 && starts(b, "RIFF") && starts(b, "WEBP", 8)) return "webp";
  if (looks_like_svg(b)) return "svg";
  return std::nullopt;
}

std::optional<std::string> sniff_convertible_kind(std::span<const std::uint8_t> b) {
  if (b.size() < 4) return std::nullopt;
  static constexpr std::uint8_t TIFF_LE[4] = {0x49, 0x49, 0x2A, 0x00}, TIFF_BE[4] = {0x4D, 0x4D, 0x00, 0x2A};
  if (std::memcmp(b.data(), TIFF_LE, 4) == 0 || std::memcmp(b.data(), TIFF_BE, 4) == 0) return "tiff";
  // "BM" alone is too weak a sign, so the header size at bytes 14 to 17 must also be a listed one;
  // hence the 18 bytes.
  if (b.size() >= 18 && starts(b, "BM") &&
      std::find(BMP_DIB_SIZES.begin(), BMP_DIB_SIZES.end(), le32(b.data() + 14)) != BMP_DIB_SIZES.end())
    return "bmp";
  // ftyp_kind reads the size at 0 and a brand at 8 without checking the length itself, so it
  // relies on this test.
  if (b.size() >= 16 && starts(b, "ftyp", 4)) return ftyp_kind(b);
  return std::nullopt;
}

std::optional<std::string> picture_kind(std::span<const std::uint8_t> bytes) {
  if (auto k = sniff_image_kind(bytes)) return k;
  return sniff_convertible_kind(bytes);
}

}  // namespace nuvel::pictures
