// Metadata of decoded pictures: size, thumbnail and BlurHash. The reference strings are the output of
// the page's BlurHash encoder (the npm package) over the same pixels. That package scales the AC
// components by the largest signed component where the algorithm's original encoder takes the largest
// magnitude; we follow the original, so the shared fixtures are ones where the two agree, and one
// fixture whose strongest component is negative pins the magnitude rule.
#include "pictures/metadata.hpp"

#include <gtest/gtest.h>

#include "attachments/sealed_file.hpp"
#include "pictures/blurhash.hpp"
#include "pictures/decode.hpp"
#include "pictures/test_pictures.hpp"

namespace nuvel::pictures {
namespace {

using namespace testing;

std::array<std::uint8_t, 3> gradient(std::uint32_t x, std::uint32_t y) {
  return {std::uint8_t(255 - x * 4), std::uint8_t(255 - y * 4), 20};
}
std::array<std::uint8_t, 3> rising(std::uint32_t x, std::uint32_t y) {
  return {std::uint8_t(x * 4), std::uint8_t(y * 4), 128};
}

TEST(BlurHash, MatchesTheReferenceEncoder) {
  struct Case {
    std::uint32_t w, h;
    PixelFn f;
    int xc, yc;
    const char* expected;
  };
  std::vector<Case> cases = {
      {64, 64, gradient, 4, 3, "L,HoGd|v$5w_lyj@jtfjgcfjfQfj"},
      {64, 64, rising, 4, 3, "L#HLk#2Y$5Sghpazjtf7gcfjfQfj"},  // the package says "LGHLk#2?|cKNqRWDjtaghVfjfQfj"
      {32, 20,
       [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 3> {
         return {std::uint8_t((x * y) % 256), std::uint8_t(255 - x * 8), std::uint8_t(y * 12)};
       },
       4, 3, "L.D^.6LsP5XkJ^bYsnsmN{sVsUSN"},
      {64, 64,
       [](std::uint32_t, std::uint32_t) -> std::array<std::uint8_t, 3> {
         return {255, 0, 0};
       },
       4, 3, "L4TI:j|cfQ|c|cjtfQjtfQfQfQfQ"},
      {64, 64, rising, 1, 1, "00HLk#"},
  };
  for (const auto& c : cases) EXPECT_EQ(blurhash_encode(rgba_of(c.w, c.h, c.f), c.w, c.h, c.xc, c.yc), c.expected);
  EXPECT_FALSE(blurhash_encode(rgba_of(2, 2, gradient), 2, 2, 0, 3));
  EXPECT_FALSE(blurhash_encode(rgba_of(2, 2, gradient), 3, 2, 4, 3));
}

TEST(Thumbnail, SizeFitsTheBox) {
  struct Case {
    std::uint32_t w, h, tw, th;
  } cases[] = {{1, 1, 64, 64},    {4000, 3000, 64, 48}, {3000, 4000, 48, 64},
               {10000, 1, 64, 1}, {1, 200, 1, 64},      {64, 64, 64, 64}};
  for (auto c : cases) {
    std::uint32_t tw, th;
    thumbnail_size(c.w, c.h, tw, th);
    EXPECT_EQ(tw, c.tw) << c.w << "x" << c.h;
    EXPECT_EQ(th, c.th) << c.w << "x" << c.h;
  }
}

TEST(ImageMetadata, DecodesEveryStoredFormat) {
  auto png = png_of(64, 64, gradient);
  auto m = image_meta_for_bytes(png);
  EXPECT_EQ(m.hash, attachments::sha256_hex(png));
  EXPECT_EQ(m.bytes, png.size());
  EXPECT_EQ(m.w, 64u);
  EXPECT_EQ(m.h, 64u);
  // A 64 x 64 picture is its own thumbnail, so the hash is the reference string exactly.
  EXPECT_EQ(m.blurhash, "L,HoGd|v$5w_lyj@jtfjgcfjfQfj");
  EXPECT_EQ(image_meta_for_bytes(webp_of(64, 64, gradient)).blurhash, "L,HoGd|v$5w_lyj@jtfjgcfjfQfj");

  // One red pixel, enlarged to a 64 x 64 thumbnail.
  auto red = image_meta_for_bytes(png_of(1, 1, [](auto, auto) -> std::array<std::uint8_t, 3> { return {255, 0, 0}; }));
  EXPECT_EQ(red.w, 1u);
  EXPECT_EQ(red.h, 1u);
  EXPECT_EQ(red.blurhash, "L4TI:j|cfQ|c|cjtfQjtfQfQfQfQ");

  auto jpeg =
      image_meta_for_bytes(jpeg_of(640, 480, [](std::uint32_t x, std::uint32_t y) -> std::array<std::uint8_t, 3> {
        return {std::uint8_t(x / 3), std::uint8_t(y / 2), 128};
      }));
  EXPECT_EQ(jpeg.w, 640u);
  EXPECT_EQ(jpeg.h, 480u);
  ASSERT_TRUE(jpeg.blurhash);
  EXPECT_EQ(jpeg.blurhash->size(), 28u);

  auto gif = image_meta_for_bytes(gif_of(
      10, 10, [](std::uint32_t x, std::uint32_t) { return x < 5; }, 40, 20, 3, 4));
  EXPECT_EQ(gif.w, 40u);  // the logical screen, not the frame
  EXPECT_EQ(gif.h, 20u);
  EXPECT_TRUE(gif.blurhash);

  auto wide = image_meta_for_bytes(webp_of(300, 100, gradient));
  EXPECT_EQ(wide.w, 300u);
  EXPECT_EQ(wide.h, 100u);
  EXPECT_TRUE(wide.blurhash);
}

TEST(ImageMetadata, UndecodableBytesGiveNullsNotErrors) {
  auto png = png_of(32, 32, gradient);
  Bytes cut(png.begin(), png.begin() + png.size() / 2);
  auto jpeg = jpeg_of(64, 64, gradient);
  Bytes jpeg_cut(jpeg.begin(), jpeg.begin() + jpeg.size() / 2);
  Bytes jpeg_head = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
  auto svg = text_bytes("<svg xmlns='http://www.w3.org/2000/svg'/>");
  Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0};
  for (const Bytes& b : {cut, jpeg_cut, jpeg_head, svg, bmp, Bytes{}}) {
    auto m = image_meta_for_bytes(b);
    EXPECT_EQ(m.hash, attachments::sha256_hex(b));
    EXPECT_EQ(m.bytes, b.size());
    EXPECT_FALSE(m.w);
    EXPECT_FALSE(m.h);
    EXPECT_FALSE(m.blurhash);
  }
  EXPECT_EQ(image_meta_for_bytes(svg).to_json().dump(),
            R"({"hash":")" + attachments::sha256_hex(svg) + R"(","w":null,"h":null,"blurhash":null,"bytes":41})");
}

std::uint32_t crc32_of(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Headers that claim more pixels than the budget answer nulls before anything that size is allocated.
TEST(ImageMetadata, OverBudgetHeadersAreRefused) {
  auto png = png_of(8, 8, gradient);
  // IHDR width and height at bytes 16..23, then its CRC.
  auto set_be = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (24 - 8 * i));
  };
  Bytes huge = png;
  set_be(huge, 16, 20000);
  set_be(huge, 20, 20000);  // 1.6 GB of RGBA
  set_be(huge, 29, crc32_of(huge.data() + 12, 17));
  EXPECT_FALSE(image_meta_for_bytes(huge).w);

  Bytes gif = gif_of(4, 4, [](auto, auto) { return true; });
  gif[6] = 0xFF, gif[7] = 0xFF, gif[8] = 0xFF, gif[9] = 0xFF;  // logical screen 65535 x 65535
  EXPECT_FALSE(image_meta_for_bytes(gif).w);

  Bytes jpeg = jpeg_of(16, 16, gradient);
  // SOF0 height and width follow its marker, length and precision.
  for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = 0xFF, jpeg[i + 6] = 0xFF, jpeg[i + 7] = 0xFF, jpeg[i + 8] = 0xFF;
      break;
    }
  }
  EXPECT_FALSE(image_meta_for_bytes(jpeg).w);
}

}  // namespace
}  // namespace nuvel::pictures
