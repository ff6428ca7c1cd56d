#include "pictures/kinds.hpp"

#include <gtest/gtest.h>

#include "pictures/test_pictures.hpp"

namespace nuvel::pictures {
namespace {

using testing::Bytes;
using testing::text_bytes;

Bytes hex_then(std::initializer_list<std::uint8_t> head, std::size_t pad = 0) {
  Bytes b(head);
  b.resize(b.size() + pad, 0);
  return b;
}

Bytes le32_at(Bytes b, std::size_t at, std::uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4, 0);
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
  return b;
}

Bytes ftyp(std::uint32_t box, std::initializer_list<const char*> brands, std::size_t total = 0) {
  Bytes b = {std::uint8_t(box >> 24), std::uint8_t(box >> 16), std::uint8_t(box >> 8), std::uint8_t(box)};
  auto add = [&](const char* s) { b.insert(b.end(), s, s + 4); };
  add("ftyp");
  auto it = brands.begin();
  add(*it++);       // major brand
  add("\0\0\0\0");  // minor version
  for (; it != brands.end(); ++it) add(*it);
  if (b.size() < total) b.resize(total, 0);
  return b;
}

TEST(PictureKinds, LeadingBytesTable) {
  std::string ascii4095(4095, 'a');
  struct Case {
    const char* what;
    Bytes bytes;
    std::optional<std::string> stored;
    std::optional<std::string> convertible;
  };
  std::vector<Case> cases = {
      {"png signature", hex_then({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}), "png", std::nullopt},
      {"png cut at 7", hex_then({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}), std::nullopt, std::nullopt},
      {"jpeg", hex_then({0xFF, 0xD8, 0xFF}), "jpeg", std::nullopt},
      {"jpeg two bytes", hex_then({0xFF, 0xD8}), std::nullopt, std::nullopt},
      {"gif87a", text_bytes("GIF87a"), "gif", std::nullopt},
      {"gif89a", text_bytes("GIF89a..."), "gif", std::nullopt},
      {"gif87 five bytes", text_bytes("GIF87"), std::nullopt, std::nullopt},
      {"gif8 other version", text_bytes("GIF8xy"), std::nullopt, std::nullopt},
      {"webp", text_bytes(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), "webp", std::nullopt},
      {"riff not webp", text_bytes(std::string("RIFF\x10\0\0\0WAVEfmt ", 16)), std::nullopt, std::nullopt},
      {"svg capital tag and space", text_bytes("<?xml?><SVG xmlns='x'>"), "svg", std::nullopt},
      {"svg at the very end", text_bytes("hello <svg"), "svg", std::nullopt},
      {"svg then newline", text_bytes("<svg\n/>"), "svg", std::nullopt},
      {"svg followed by a letter, proper tag later", text_bytes("<svgx> <svg>"), std::nullopt, std::nullopt},
      {"no tag", text_bytes("<html></html>"), std::nullopt, std::nullopt},
      {"window ends inside a character", text_bytes("<svg>" + ascii4095.substr(5) + "\xC3\xA9 more"), std::nullopt,
       std::nullopt},
      {"bom counts as a character", text_bytes("\xEF\xBB\xBF<svg>"), "svg", std::nullopt},
      {"invalid utf8", text_bytes("<svg>\xFF"), std::nullopt, std::nullopt},
      {"tiff little endian", hex_then({0x49, 0x49, 0x2A, 0x00}), std::nullopt, "tiff"},
      {"tiff big endian", hex_then({0x4D, 0x4D, 0x00, 0x2A}), std::nullopt, "tiff"},
      {"bmp 17 bytes", le32_at(text_bytes("BM"), 13, 0), std::nullopt, std::nullopt},
      {"bmp 18 bytes header 40", le32_at(text_bytes("BM"), 14, 40), std::nullopt, "bmp"},
      {"bmp header 41", le32_at(text_bytes("BM"), 14, 41), std::nullopt, std::nullopt},
      {"avif compatible of mif1", ftyp(24, {"mif1", "avif"}), std::nullopt, "avif"},
      {"avif major, box 8", ftyp(8, {"avif"}, 16), std::nullopt, std::nullopt},
      {"heic major", ftyp(16, {"heic"}), std::nullopt, "heic"},
      {"avif wins over heic anywhere", ftyp(28, {"heic", "mif1", "avis"}), std::nullopt, "avif"},
      {"brand partly beyond the box", ftyp(18, {"isom", "avif"}), std::nullopt, std::nullopt},
      {"minor version is not a brand", ftyp(16, {"isom"}), std::nullopt, std::nullopt},
      {"three bytes", hex_then({0x49, 0x49, 0x2A}), std::nullopt, std::nullopt},
      {"empty", {}, std::nullopt, std::nullopt},
  };
  // The minor version slot holding "avif" is not read.
  Bytes minor = ftyp(16, {"isom"});
  std::copy_n("avif", 4, minor.begin() + 12);
  cases.push_back({"avif in the minor version", minor, std::nullopt, std::nullopt});

  for (const auto& c : cases) {
    EXPECT_EQ(sniff_image_kind(c.bytes), c.stored) << c.what;
    EXPECT_EQ(sniff_convertible_kind(c.bytes), c.convertible) << c.what;
    EXPECT_EQ(picture_kind(c.bytes), c.stored ? c.stored : c.convertible) << c.what;
  }
}

}  // namespace
}  // namespace nuvel::pictures
