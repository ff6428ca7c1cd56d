// The back end's conversion of the kinds the app does not keep: every kind and its common variants
// decode to the right pixels, the result is PNG exactly when something shows through, the width
// limit holds, and damaged or oversized files are refused with the one failure text.
#include "pictures/convert.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "pictures/decode.hpp"
#include "pictures/kinds.hpp"
#include "pictures/test_convertible.hpp"
#include "pictures/test_pictures.hpp"

// The HEVC encoder that makes the HEIC fixtures keeps a few blocks for the life of the process, and
// the AV1 decoder drops a few small ones when a damaged picture stops it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265\nleak:libdav1d\n"; }

namespace nuvel::pictures {
namespace {

using namespace testing;
using Bytes = std::vector<std::uint8_t>;
using Px = std::array<std::uint8_t, 4>;

Px colour(std::uint32_t x, std::uint32_t y) {
  return {std::uint8_t(10 + x * 60), std::uint8_t(5 + y * 70), std::uint8_t(250 - x * 20 - y * 10), 255};
}
// A 5-6-5 pixel's fields, and the colour they stand for: each field stretched to the full 0..255.
std::array<std::uint32_t, 3> fields565(std::uint32_t x, std::uint32_t y) { return {x * 8, y * 20, 1}; }
Px colour565(std::uint32_t x, std::uint32_t y) {
  auto f = fields565(x, y);
  return {std::uint8_t(f[0] * 255 / 31), std::uint8_t(f[1] * 255 / 63), std::uint8_t(f[2] * 255 / 31), 255};
}

// 4 x 3 pixels of `colour`, as a BMP of the given depth and header.
Bytes bmp24(bool top_down = false, std::uint32_t dib = 40) {
  BmpLayout s = bmp_layout(4, top_down ? -3 : 3, 24, 0, dib);
  s.pixels = bmp_rows(3, top_down, [](Bytes& out, std::uint32_t y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      auto p = colour(x, y);
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
  });
  return bmp_file(s);
}

Bytes bmp32(const RgbaFn& f, std::uint32_t dib = 124) {
  BmpLayout s = bmp_layout(4, 3, 32, 3, dib);
  s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  s.pixels = bmp_rows(3, false, [&](Bytes& out, std::uint32_t y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      auto p = f(x, y);
      out.insert(out.end(), {p[2], p[1], p[0], p[3]});
    }
  });
  return bmp_file(s);
}

Bytes bmp16() {
  BmpLayout s = bmp_layout(4, 3, 16, 3);
  for (std::uint32_t m : {0xF800u, 0x07E0u, 0x001Fu}) put_le(s.between, m, 4);
  s.pixels = bmp_rows(3, false, [](Bytes& out, std::uint32_t y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      auto f = fields565(x, y);
      put_le(out, f[0] << 11 | f[1] << 5 | f[2], 2);
    }
  });
  return bmp_file(s);
}

// The palette holds the twelve colours of `colour`; index = y * 4 + x.
Bytes palette_of(int entry) {
  Bytes p;
  for (std::uint32_t i = 0; i < 12; ++i) {
    auto c = colour(i % 4, i / 4);
    p.insert(p.end(), {c[2], c[1], c[0]});
    if (entry == 4) p.push_back(0);
  }
  return p;
}

Bytes bmp8() {
  BmpLayout s = bmp_layout(4, 3, 8);
  s.between = palette_of(4);
  s.pixels = bmp_rows(3, false, [](Bytes& out, std::uint32_t y) {
    for (std::uint32_t x = 0; x < 4; ++x) out.push_back(std::uint8_t(y * 4 + x));
  });
  return bmp_file(s);
}

Bytes bmp4_core() {
  BmpLayout s = bmp_layout(4, 3, 4, 0, 12);
  s.between = palette_of(3);
  s.between.resize(16 * 3, 0);
  s.pixels = bmp_rows(3, false, [](Bytes& out, std::uint32_t y) {
    out.push_back(std::uint8_t((y * 4) << 4 | (y * 4 + 1)));
    out.push_back(std::uint8_t((y * 4 + 2) << 4 | (y * 4 + 3)));
  });
  return bmp_file(s);
}

// Run-length, bottom row first: each row an absolute run of three (padded to even), an encoded run
// of one, and the end of the line.
Bytes bmp_rle8(bool with_end = true) {
  BmpLayout s = bmp_layout(4, 3, 8, 1);
  s.between = palette_of(4);
  for (std::uint32_t y : {2u, 1u, 0u}) {
    s.pixels.insert(s.pixels.end(), {0, 3, std::uint8_t(y * 4), std::uint8_t(y * 4 + 1), std::uint8_t(y * 4 + 2), 0});
    s.pixels.insert(s.pixels.end(), {1, std::uint8_t(y * 4 + 3), 0, 0});
  }
  if (with_end) s.pixels.insert(s.pixels.end(), {0, 1});
  return bmp_file(s);
}

// A copy in a block of exactly its own size, so a read past its end is one the address sanitizer sees.
Bytes exact(const Bytes& b) { return Bytes(b.begin(), b.end()); }

struct BmpCase {
  std::string name;
  Bytes bytes;
  RgbaFn want;
};

// The 4 x 3 picture in every header size the recogniser admits and every pixel coding that header
// can carry; masks sit in the header where it has room for them and after it otherwise.
std::vector<BmpCase> every_bmp_variant() {
  std::vector<BmpCase> out;
  RgbaFn faded = [](std::uint32_t x, std::uint32_t y) {
    auto c = colour(x, y);
    c[3] = std::uint8_t(255 - x * 60);
    return c;
  };
  for (std::uint32_t dib : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
    const std::string at = " (" + std::to_string(dib) + "-byte header)";
    const int entry = dib == 12 ? 3 : 4;
    out.push_back({"24-bit" + at, bmp24(false, dib), colour});

    BmpLayout p8 = bmp_layout(4, 3, 8, 0, dib);
    p8.between = palette_of(entry);
    p8.pixels = bmp_rows(3, false, [](Bytes& o, std::uint32_t y) {
      for (std::uint32_t x = 0; x < 4; ++x) o.push_back(std::uint8_t(y * 4 + x));
    });
    out.push_back({"8-bit palette" + at, bmp_file(p8), colour});

    BmpLayout p1 = bmp_layout(4, 3, 1, 0, dib);
    p1.between = palette_of(entry);
    p1.between.resize(std::size_t(2 * entry));
    p1.pixels = bmp_rows(3, false, [](Bytes& o, std::uint32_t y) { o.push_back(y == 0 ? 0x50 : 0x00); });
    out.push_back({"1-bit palette" + at, bmp_file(p1), [](std::uint32_t x, std::uint32_t y) {
                     return y == 0 && x % 2 == 1 ? colour(1, 0) : colour(0, 0);
                   }});
    if (dib < 20) continue;  // no compression field

    BmpLayout rle8 = bmp_layout(4, 3, 8, 1, dib);
    rle8.between = palette_of(4);
    BmpLayout rle4 = bmp_layout(4, 3, 4, 2, dib);
    rle4.between = palette_of(4);
    for (std::uint32_t y : {2u, 1u, 0u}) {
      auto i = [y](std::uint32_t x) { return std::uint8_t(y * 4 + x); };
      rle8.pixels.insert(rle8.pixels.end(), {0, 3, i(0), i(1), i(2), 0, 1, i(3), 0, 0});
      rle4.pixels.insert(rle4.pixels.end(), {0, 3, std::uint8_t(i(0) << 4 | i(1)), std::uint8_t(i(2) << 4), 1,
                                             std::uint8_t(i(3) << 4), 0, 0});
    }
    for (auto* r : {&rle8, &rle4}) r->pixels.insert(r->pixels.end(), {0, 1});
    out.push_back({"8-bit run-length" + at, bmp_file(rle8), colour});
    out.push_back({"4-bit run-length" + at, bmp_file(rle4), colour});
    if (dib == 64) continue;  // the OS/2 header has no masks

    const std::uint32_t in_header = dib >= 56 ? 4 : dib >= 52 ? 3 : 0;
    BmpLayout b16 = bmp_layout(4, 3, 16, 3, dib);
    b16.masks = {0xF800, 0x07E0, 0x001F, 0};
    for (std::uint32_t k = in_header; k < 3; ++k) put_le(b16.between, b16.masks[k], 4);
    b16.pixels = bmp_rows(3, false, [](Bytes& o, std::uint32_t y) {
      for (std::uint32_t x = 0; x < 4; ++x) {
        auto f = fields565(x, y);
        put_le(o, f[0] << 11 | f[1] << 5 | f[2], 2);
      }
    });
    out.push_back({"16-bit bit fields" + at, bmp_file(b16), colour565});

    BmpLayout b32 = bmp_layout(4, 3, 32, 6, dib);
    b32.masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF};  // bytes: alpha, red, green, blue
    for (std::uint32_t k = in_header; k < 4; ++k) put_le(b32.between, b32.masks[k], 4);
    b32.pixels = bmp_rows(3, false, [&](Bytes& o, std::uint32_t y) {
      for (std::uint32_t x = 0; x < 4; ++x) {
        auto p = faded(x, y);
        o.insert(o.end(), {p[3], p[0], p[1], p[2]});
      }
    });
    out.push_back({"32-bit alpha bit fields" + at, bmp_file(b32), faded});
  }
  return out;
}

Bytes flat_heif(bool alpha, heif_compression_format format) {
  return heif_of(
      32, 24,
      [alpha](std::uint32_t x, std::uint32_t) -> Px {
        return {200, 60, 30, std::uint8_t(alpha && x < 16 ? 0 : 255)};
      },
      alpha, format);
}

void expect_pixels(const Rgba& got, std::uint32_t w, std::uint32_t h, const RgbaFn& want, int tolerance,
                   const std::string& name) {
  ASSERT_EQ(got.width, w) << name;
  ASSERT_EQ(got.height, h) << name;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto p = want(x, y);
      const std::uint8_t* g = got.pixels.data() + (std::size_t(y) * w + x) * 4;
      if (p[3] == 0) {
        EXPECT_EQ(g[3], 0) << name << " at " << x << "," << y;
        continue;
      }
      for (int c = 0; c < 4; ++c)
        ASSERT_LE(std::abs(int(g[c]) - int(p[std::size_t(c)])), tolerance)
            << name << " at " << x << "," << y << " channel " << c;
    }
}

Rgba png_pixels(const Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Rgba out;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return out;
  image.format = PNG_FORMAT_RGBA;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr);
  return out;
}

TEST(PictureConversion, DecodesEveryConvertibleKind) {
  struct Case {
    std::string name;
    Bytes bytes;
    std::uint32_t w, h;
    RgbaFn want;
    int tolerance;
  };
  std::vector<Case> cases = {
      {"tiff, little-endian, plain", tiff_of(4, 3, colour, false), 4, 3, colour, 0},
      {"tiff, big-endian, LZW", tiff_of(4, 3, colour, false, COMPRESSION_LZW, true), 4, 3, colour, 0},
      {"tiff, deflate", tiff_of(4, 3, colour, false, COMPRESSION_ADOBE_DEFLATE), 4, 3, colour, 0},
      {"tiff, PackBits", tiff_of(4, 3, colour, false, COMPRESSION_PACKBITS), 4, 3, colour, 0},
      {"bmp, 24-bit", bmp24(), 4, 3, colour, 0},
      {"bmp, 24-bit top-down", bmp24(true), 4, 3, colour, 0},
      {"bmp, 24-bit, version 4 header", bmp24(false, 108), 4, 3, colour, 0},
      {"bmp, 32-bit with masks", bmp32(colour), 4, 3, colour, 0},
      {"bmp, 16-bit 5-6-5", bmp16(), 4, 3, colour565, 0},
      {"bmp, 8-bit palette", bmp8(), 4, 3, colour, 0},
      {"bmp, 4-bit palette, oldest header", bmp4_core(), 4, 3, colour, 0},
      {"bmp, 8-bit run-length", bmp_rle8(), 4, 3, colour, 0},
  };
  auto flat = [](std::uint32_t, std::uint32_t) -> Px { return {200, 60, 30, 255}; };
  for (auto [name, format] : {std::pair{"heic", heif_compression_HEVC}, std::pair{"avif", heif_compression_AV1}}) {
    Bytes b = flat_heif(false, format);
    if (b.empty()) continue;  // no encoder here to make the fixture
    EXPECT_EQ(sniff_convertible_kind(std::span(b).first(std::min(b.size(), SNIFF_BYTES))), name);
    cases.push_back({name, b, 32, 24, flat, 12});
    // Bytes after the last box, as some cameras and apps append, are no box of the picture's.
    Bytes trailer = b;
    for (char c : std::string("\x7f\xff\xff\xff"
                              "SEFT trailer"))
      trailer.push_back(std::uint8_t(c));
    cases.push_back({std::string(name) + ", with a trailer", trailer, 32, 24, flat, 12});
  }
  for (const auto& c : cases) {
    ASSERT_EQ(picture_kind(std::span(c.bytes).first(std::min(c.bytes.size(), SNIFF_BYTES))),
              c.name.substr(0, c.name.find(',')))
        << c.name;
    auto got = decode_convertible(c.bytes);
    ASSERT_TRUE(got) << c.name;
    expect_pixels(*got, c.w, c.h, c.want, c.tolerance, c.name);
  }
}

// Every header size with every coding it can carry decodes; every shorter prefix of each is refused
// or decoded without a read outside the bytes given (the sanitizer build watches the reads).
TEST(PictureConversion, BmpOfEveryHeaderAndCodingStaysInsideItsBytes) {
  for (const auto& c : every_bmp_variant()) {
    ASSERT_EQ(picture_kind(c.bytes), "bmp") << c.name;
    auto got = decode_convertible(exact(c.bytes));
    ASSERT_TRUE(got) << c.name;
    expect_pixels(*got, 4, 3, c.want, 0, c.name);
    for (std::size_t keep = 18; keep < c.bytes.size(); ++keep)
      (void)decode_convertible(exact(Bytes(c.bytes.begin(), c.bytes.begin() + std::ptrdiff_t(keep))));
  }
}

// Tiles (uncompressed among them, which libtiff reads only from bytes it can map), planes apart, and
// 16-bit ink, which libtiff's own RGBA reader does not take; 20 x 18 leaves part tiles and a short strip.
TEST(PictureConversion, TiffOfEveryLayoutDecodes) {
  SampleFn sample = [](std::uint32_t c, std::uint32_t x, std::uint32_t y) {
    return std::uint16_t(c == 4 ? 65535 - x * 1000 - y * 900 : c * 8000 + x * 1000 + y * 900);
  };
  struct Case {
    std::string name;
    TiffShape shape;
  };
  const std::vector<Case> cases = {
      {"tiled, 8-bit RGB", {.tiled = true}},
      {"tiled, 16-bit RGB", {.tiled = true, .bits = 16}},
      {"tiled, planes apart", {.tiled = true, .planes = true}},
      {"tiled, RGBA, LZW", {.tiled = true, .alpha = true, .compression = COMPRESSION_LZW}},
      {"tiled, 8-bit CMYK", {.tiled = true, .cmyk = true}},
      {"16-bit CMYK", {.cmyk = true, .bits = 16}},
      {"16-bit CMYK, LZW", {.cmyk = true, .bits = 16, .compression = COMPRESSION_LZW}},
      {"16-bit CMYK with alpha", {.cmyk = true, .alpha = true, .bits = 16}},
      {"tiled, 16-bit CMYK", {.tiled = true, .cmyk = true, .bits = 16}},
      {"16-bit CMYK, planes apart", {.planes = true, .cmyk = true, .bits = 16}},
      {"tiled, 16-bit CMYK, planes apart, deflate",
       {.tiled = true, .planes = true, .cmyk = true, .bits = 16, .compression = COMPRESSION_ADOBE_DEFLATE}},
  };
  for (const auto& c : cases) {
    auto want = [&](std::uint32_t x, std::uint32_t y) -> Px {
      auto v = [&](std::uint32_t ch) { return double(sample(ch, x, y)) / 65535.0; };
      Px p{};
      for (std::uint32_t ch = 0; ch < 3; ++ch)
        p[ch] = std::uint8_t(std::lround(255 * (c.shape.cmyk ? (1 - v(ch)) * (1 - v(3)) : v(ch))));
      p[3] = c.shape.alpha ? std::uint8_t(sample(c.shape.cmyk ? 4 : 3, x, y) >> 8) : 255;
      return p;
    };
    Bytes b = tiff_shaped(20, 18, c.shape, sample);
    auto got = decode_convertible(b);
    ASSERT_TRUE(got) << c.name;
    Rgba straight = *got;
    if (got->premultiplied)
      for (std::size_t i = 0; i < straight.pixels.size(); i += 4)
        for (int k = 0; k < 3; ++k)
          if (straight.pixels[i + 3])
            straight.pixels[i + std::size_t(k)] =
                std::uint8_t(std::min(255, straight.pixels[i + std::size_t(k)] * 255 / straight.pixels[i + 3]));
    expect_pixels(straight, 20, 18, want, c.shape.alpha ? 4 : 2, c.name);
  }
}

// The stored rows of a TIFF are shown as its orientation tag says: every one of the eight ways turns
// the 4 x 3 stored picture into the picture `colour` draws upright.
TEST(PictureConversion, TiffOrientationIsApplied) {
  struct Case {
    std::uint16_t orientation;
    std::uint32_t w, h;  // as stored
    // Where the stored pixel (x, y) lies in the upright 4 x 3 picture.
    std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t, std::uint32_t)> upright;
  };
  const std::vector<Case> cases = {
      {ORIENTATION_TOPLEFT, 4, 3,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{x, y};
       }},
      {ORIENTATION_TOPRIGHT, 4, 3,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{3 - x, y};
       }},
      {ORIENTATION_BOTRIGHT, 4, 3,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{3 - x, 2 - y};
       }},
      {ORIENTATION_BOTLEFT, 4, 3,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{x, 2 - y};
       }},
      {ORIENTATION_LEFTTOP, 3, 4,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{y, x};
       }},
      {ORIENTATION_RIGHTTOP, 3, 4,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{3 - y, x};
       }},
      {ORIENTATION_RIGHTBOT, 3, 4,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{3 - y, 2 - x};
       }},
      {ORIENTATION_LEFTBOT, 3, 4,
       [](std::uint32_t x, std::uint32_t y) {
         return std::pair{y, 2 - x};
       }},
  };
  for (const auto& c : cases) {
    auto stored = [&](std::uint32_t x, std::uint32_t y) {
      auto [ux, uy] = c.upright(x, y);
      return colour(ux, uy);
    };
    auto got = decode_convertible(tiff_of(c.w, c.h, stored, false, COMPRESSION_NONE, false, c.orientation));
    ASSERT_TRUE(got) << "orientation " << c.orientation;
    expect_pixels(*got, 4, 3, colour, 0, "orientation " + std::to_string(c.orientation));
  }
}

TEST(PictureConversion, PngExactlyWhenSomethingShowsThrough) {
  ConvertOptions options{2000, 90};
  auto jpeg = [](const Bytes& b) { return b.size() > 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF; };
  // An opaque picture becomes a JPEG of the same size.
  auto opaque = convert_picture(tiff_of(4, 3, colour, false), options);
  ASSERT_TRUE(opaque) << opaque.error_text();
  EXPECT_TRUE(jpeg(opaque->bytes));
  EXPECT_FALSE(opaque->png);
  EXPECT_EQ(opaque->width, 4u);
  EXPECT_EQ(opaque->height, 3u);

  // Half see-through pixels keep their own colour (the decoder's premultiplied alpha is undone).
  RgbaFn half = [](std::uint32_t x, std::uint32_t y) -> Px {
    return {200, 100, 50, std::uint8_t(x == 0 && y == 0 ? 128 : 255)};
  };
  auto tiff = convert_picture(tiff_of(4, 3, half, true), options);
  ASSERT_TRUE(tiff) << tiff.error_text();
  ASSERT_TRUE(tiff->png);
  expect_pixels(png_pixels(tiff->bytes), 4, 3, half, 2, "tiff with alpha");

  auto bmp = convert_picture(bmp32(half), options);
  ASSERT_TRUE(bmp && bmp->png);
  expect_pixels(png_pixels(bmp->bytes), 4, 3, half, 0, "bmp with alpha");

  // A 32-bit BMP whose fourth bytes are all zero is opaque, as its writers meant.
  auto unused = convert_picture(bmp32([](std::uint32_t x, std::uint32_t y) {
                                  auto c = colour(x, y);
                                  c[3] = 0;
                                  return c;
                                }),
                                options);
  ASSERT_TRUE(unused);
  EXPECT_TRUE(jpeg(unused->bytes));

  // Run-length pictures leave skipped pixels see-through.
  BmpLayout skip = bmp_layout(4, 1, 8, 1);
  skip.between = palette_of(4);
  skip.pixels = {2, 5, 0, 2, 2, 0, 0, 1};  // two pixels, then a jump of two to the right, then the end
  auto skipped = convert_picture(bmp_file(skip), options);
  ASSERT_TRUE(skipped && skipped->png);
  auto px = png_pixels(skipped->bytes);
  EXPECT_EQ(px.pixels[3], 255);
  EXPECT_EQ(px.pixels[2 * 4 + 3], 0);

  Bytes avif = flat_heif(true, heif_compression_AV1);
  if (!avif.empty()) {
    auto converted = convert_picture(avif, options);
    ASSERT_TRUE(converted && converted->png) << "avif with alpha";
    auto p = png_pixels(converted->bytes);
    EXPECT_LE(p.pixels[3], 8);
    EXPECT_GE(p.pixels[(p.width - 1) * 4 + 3], 247);
  }
}

TEST(PictureConversion, ScalesToTheWidthLimitAndNeverEnlarges) {
  // Left half red, right half blue, 4000 x 3: 2000 x 2, since 1.5 rounds up.
  BmpLayout s = bmp_layout(4000, 3, 24);
  s.pixels = bmp_rows(3, false, [](Bytes& out, std::uint32_t) {
    for (std::uint32_t x = 0; x < 4000; ++x) {
      if (x < 2000)
        out.insert(out.end(), {0, 0, 255});
      else
        out.insert(out.end(), {255, 0, 0});
    }
  });
  auto wide = convert_picture(bmp_file(s), {2000, 90});
  ASSERT_TRUE(wide) << wide.error_text();
  EXPECT_EQ(wide->width, 2000u);
  EXPECT_EQ(wide->height, 2u);

  auto small = convert_picture(bmp24(), {2000, 90});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 4u);
  EXPECT_EQ(small->height, 3u);

  // Scaling averages colour weighted by alpha: a see-through neighbour does not darken the edge.
  RgbaFn edge = [](std::uint32_t x, std::uint32_t) -> Px { return x % 2 ? Px{0, 0, 0, 0} : Px{255, 255, 255, 255}; };
  auto halved = convert_picture(bmp32(edge), {2, 90});
  ASSERT_TRUE(halved && halved->png);
  auto p = png_pixels(halved->bytes);
  ASSERT_EQ(p.width, 2u);
  EXPECT_GE(p.pixels[0], 250);
  EXPECT_NEAR(p.pixels[3], 128, 1);
}

// A wide picture of a kind the app keeps is narrowed here too: a JPEG stays a JPEG, the others become
// PNG, and a JPEG's EXIF orientation is applied as the web view would.
// Bytes handed out a few at a time, as parts arriving would be.
class Dribble : public ByteStream {
 public:
  explicit Dribble(Bytes bytes) : bytes_(std::move(bytes)) {}
  std::size_t read(std::uint8_t* out, std::size_t n) override {
    const std::size_t k = std::min({n, std::size_t(997), bytes_.size() - at_});
    std::memcpy(out, bytes_.data() + at_, k);
    at_ += k;
    return k;
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
};

TEST(PictureConversion, NarrowsTheKeptKinds) {
  const std::array<std::uint8_t, 3> red{220, 20, 20}, blue{20, 20, 220};
  auto halves = [&](std::uint32_t x, std::uint32_t) { return x < 2000 ? red : blue; };
  // 300 x 4000 stored, red above blue, turned a quarter clockwise: blue left, red right.
  Bytes turned = jpeg_of(300, 4000, [&](std::uint32_t, std::uint32_t y) { return y < 2000 ? red : blue; });
  Bytes exif{0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0};
  for (std::uint8_t b : {0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0}) exif.push_back(b);
  turned.insert(turned.begin() + 2, exif.begin(), exif.end());
  auto gif_halves = gif_of(4000, 300, [](std::uint32_t x, std::uint32_t) { return x < 2000; });
  struct Case {
    std::string name;
    Bytes bytes;
    bool png;
    std::array<std::uint8_t, 3> left, right;
  };
  const std::vector<Case> cases = {
      {"jpeg", jpeg_of(4000, 300, halves), false, red, blue},
      {"jpeg turned by its EXIF orientation", turned, false, blue, red},
      {"png", png_of(4000, 300, halves), true, red, blue},
      {"webp", webp_of(4000, 300, halves), true, red, blue},
      {"gif", gif_halves, true, {0, 0, 0}, {255, 255, 255}},
  };
  for (const auto& c : cases) {
    auto r = convert_picture(exact(c.bytes), {2000, 90});
    ASSERT_TRUE(r) << c.name << ": " << r.error_text();
    EXPECT_EQ(r->png, c.png) << c.name;
    EXPECT_EQ(sniff_image_kind(r->bytes), c.png ? "png" : "jpeg") << c.name;
    EXPECT_EQ(r->width, 2000u) << c.name;
    EXPECT_EQ(r->height, 150u) << c.name;
    auto shown = decode_thumbnail(r->bytes);
    ASSERT_TRUE(shown) << c.name;
    EXPECT_EQ(shown->width, 2000u) << c.name;
    const std::size_t row = std::size_t(shown->thumb_height / 2) * shown->thumb_width * 4;
    for (auto [x, want] : {std::pair{2u, c.left}, std::pair{shown->thumb_width - 3, c.right}})
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(shown->rgba[row + x * 4 + std::size_t(k)], want[std::size_t(k)], 12) << c.name << " at " << x;
    // Cut short, it is refused rather than shown in part.
    auto cut = convert_picture(exact(Bytes(c.bytes.begin(), c.bytes.begin() + std::ptrdiff_t(c.bytes.size() * 2 / 3))),
                               {2000, 90});
    EXPECT_FALSE(cut) << c.name << " cut short";
    // Read as it arrives, a little at a time past its head, it comes out the same; when the bytes
    // stop coming it is refused.
    auto streamed = convert_stream(*std::make_unique<Dribble>(c.bytes), c.bytes.size(), {2000, 90}, 1024);
    ASSERT_TRUE(streamed) << c.name << " streamed: " << streamed.error_text();
    EXPECT_EQ(streamed->bytes, r->bytes) << c.name << " streamed";
    Bytes two_thirds(c.bytes.begin(), c.bytes.begin() + std::ptrdiff_t(c.bytes.size() * 2 / 3));
    EXPECT_FALSE(convert_stream(*std::make_unique<Dribble>(two_thirds), c.bytes.size(), {2000, 90}, 1024))
        << c.name << " stopped";
  }
}

TEST(PictureConversion, RefusesDamagedTruncatedAndOversizedPictures) {
  auto cut = [](Bytes b, std::size_t keep) {
    b.resize(keep);
    return b;
  };
  Bytes tiff = tiff_of(40, 30, colour, false, COMPRESSION_NONE);
  Bytes bmp = bmp24();
  // A TIFF whose one strip claims a picture of 60000 x 60000 in a few bytes.
  Bytes huge_tiff{'I', 'I', 42, 0, 8, 0, 0, 0};
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    put_le(huge_tiff, tag, 2);
    put_le(huge_tiff, type, 2);
    put_le(huge_tiff, 1, 4);
    put_le(huge_tiff, value, 4);
  };
  put_le(huge_tiff, 8, 2);
  entry(256, 4, 60000);
  entry(257, 4, 60000);
  entry(258, 3, 8);
  entry(259, 3, 1);
  entry(262, 3, 2);
  entry(273, 4, 8);
  entry(277, 3, 3);
  entry(279, 4, 16);
  put_le(huge_tiff, 0, 4);
  BmpLayout huge_bmp = bmp_layout(100000, 100000, 24);
  BmpLayout embedded_jpeg = bmp_layout(4, 3, 24, 4);
  BmpLayout no_width = bmp_layout(0, 3, 24);
  BmpLayout bad_depth = bmp_layout(4, 3, 7);
  for (auto* b : {&embedded_jpeg, &no_width, &bad_depth}) b->pixels.assign(64, 0);
  // A 52-byte header holds three masks; the alpha mask it is told to have would follow it, past the end.
  BmpLayout no_alpha_mask = bmp_layout(4, 3, 32, 6, 52);
  no_alpha_mask.masks = {0xFF0000, 0xFF00, 0xFF, 0};
  BmpLayout os2_masks = bmp_layout(4, 3, 32, 3, 64);
  os2_masks.pixels.assign(48, 0);
  // One 16 x 16 tile whose offset points into the last bytes of the file: its data would run past the end.
  auto tile_past_end = [](TiffShape shape) {
    Bytes b = tiff_shaped(16, 16, shape,
                          [](std::uint32_t c, std::uint32_t x, std::uint32_t) { return std::uint16_t(c * 1000 + x); });
    std::uint32_t ifd = b[4] | b[5] << 8 | b[6] << 16 | std::uint32_t(b[7]) << 24;
    for (std::uint32_t e = ifd + 2; e + 12 <= b.size(); e += 12)
      if ((b[e] | b[e + 1] << 8) == TIFFTAG_TILEOFFSETS) {
        std::uint32_t at = std::uint32_t(b.size() - 8);
        for (int k = 0; k < 4; ++k) b[e + 8 + std::uint32_t(k)] = std::uint8_t(at >> (8 * k));
        break;
      }
    return b;
  };
  Bytes rle_unended = bmp_rle8(false);
  rle_unended.resize(rle_unended.size() - 4);  // the last row's runs are gone too
  struct Case {
    std::string name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"tiff cut in half", cut(tiff, tiff.size() / 2)},
      {"tiff header only", cut(tiff, 8)},
      {"tiff claiming 60000 x 60000", huge_tiff},
      {"bmp missing its last row", cut(bmp, bmp.size() - 12)},
      {"bmp claiming 100000 x 100000", bmp_file(huge_bmp)},
      {"bmp holding a JPEG", bmp_file(embedded_jpeg)},
      {"bmp zero pixels wide", bmp_file(no_width)},
      {"bmp of 7 bits a pixel", bmp_file(bad_depth)},
      {"bmp run-length cut short", rle_unended},
      {"bmp whose alpha mask lies past the end", bmp_file(no_alpha_mask)},
      {"tiff whose tile runs past the end", tile_past_end({.tiled = true})},
      {"16-bit CMYK tiff whose tile runs past the end", tile_past_end({.tiled = true, .cmyk = true, .bits = 16})},
      {"bmp with an OS/2 header and bit fields", bmp_file(os2_masks)},
      {"png is not converted here", text_bytes("\x89PNG\r\n\x1a\n")},
      {"heic brand and nothing else", text_bytes(std::string("\0\0\0\x18"
                                                             "ftypheic\0\0\0\0mif1heic",
                                                             24))},
  };
  Bytes heic = flat_heif(false, heif_compression_HEVC);
  if (!heic.empty()) cases.push_back({"heic cut short", cut(heic, heic.size() * 2 / 3)});
  Bytes avif = flat_heif(false, heif_compression_AV1);
  if (!avif.empty()) cases.push_back({"avif cut short", cut(avif, avif.size() * 2 / 3)});
  for (const auto& c : cases) {
    auto r = convert_picture(exact(c.bytes), {2000, 90});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error_text(), NOT_A_READABLE_PICTURE) << c.name;
  }
}

}  // namespace
}  // namespace nuvel::pictures
