/*
 * Encodes pixels from a callback into PNG, JPEG, GIF and WebP bytes, each with that format's usual
 * library and without touching the disk. PNG and WebP start from the shared RGBA buffer of rgba_of
 * and keep the colours exactly, JPEG takes RGB rows and loses some detail, and GIF takes rows of
 * palette indexes. Each encoder's output is complete only after its finishing call and is returned
 * as a vector the caller owns.
 */
#pragma once
// Small pictures encoded in memory, for tests and benchmarks.
#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdio>
// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nuvel::pictures::testing {

using Bytes = std::vector<std::uint8_t>;
using PixelFn = std::function<std::array<std::uint8_t, 3>(std::uint32_t x, std::uint32_t y)>;

// Rows are packed without padding and every pixel is opaque. With w = 10, pixel (2, 1) starts at
// byte (1 * 10 + 2) * 4 = 48.
inline Bytes rgba_of(std::uint32_t w, std::uint32_t h, const PixelFn& f) {
  Bytes px(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto p = f(x, y);
      std::uint8_t* o = px.data() + (std::size_t(y) * w + x) * 4;
      o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = 255;
    }
  return px;
}

inline Bytes png_of(std::uint32_t w, std::uint32_t h, const PixelFn& f) {
  Bytes px = rgba_of(w, h, f);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no buffer this call only reports the size needed; the second one writes the file.
  png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr);
  Bytes out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr);
  out.resize(size);
  return out;
}

inline Bytes jpeg_of(std::uint32_t w, std::uint32_t h, const PixelFn& f, int quality = 90) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  // The error handler must be in place before jpeg_create_compress, which may already report
  // through it. The standard one ends the process on a fatal error.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so it is set first; the quality comes after, or the
  // defaults would replace it.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(std::size_t(w) * 3);
  // jpeg_write_scanlines advances next_scanline, which makes it the loop's counter.
  while (c.next_scanline < h) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto p = f(x, c.next_scanline);
      row[x * 3] = p[0], row[x * 3 + 1] = p[1], row[x * 3 + 2] = p[2];
    }
    JSAMPROW r[1] = {row.data()};
    jpeg_write_scanlines(&c, r, 1);
  }
  jpeg_finish_compress(&c);
  // mem and size are final only after jpeg_finish_compress.
  Bytes out(mem, mem + size);
  jpeg_destroy_compress(&c);
  // jpeg_destroy_compress leaves the memory destination's buffer to the caller.
  free(mem);
  return out;
}

// Two colours: black where f is true, white elsewhere; optionally with a logical screen larger than
// the frame, placed at (left, top).
inline Bytes gif_of(std::uint32_t w, std::uint32_t h, const std::function<bool(std::uint32_t, std::uint32_t)>& f,
                    std::uint32_t screen_w = 0, std::uint32_t screen_h = 0, int left = 0, int top = 0) {
  Bytes out;
  auto writer = [](GifFileType* g, const GifByteType* data, int n) {
    auto* b = static_cast<Bytes*>(g->UserData);
    b->insert(b->end(), data, data + n);
    // giflib takes a count other than n as a failed write.
    return n;
  };
  int err = 0;
  GifFileType* g = EGifOpen(&out, writer, &err);
  GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifSetGifVersion(g, true);
  // A screen side of 0 means the frame's own size.
  EGifPutScreenDesc(g, int(screen_w ? screen_w : w), int(screen_h ? screen_h : h), 1, 0, map);
  EGifPutImageDesc(g, left, top, int(w), int(h), false, nullptr);
  std::vector<GifPixelType> line(w);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) line[x] = f(x, y) ? 0 : 1;
    EGifPutLine(g, line.data(), int(w));
  }
  EGifCloseFile(g, &err);
  // giflib made its own copy of the map, so this one is freed separately.
  GifFreeMapObject(map);
  return out;
}

inline Bytes webp_of(std::uint32_t w, std::uint32_t h, const PixelFn& f) {
  Bytes px = rgba_of(w, h, f);
  std::uint8_t* data = nullptr;
  // The stride is in bytes, four for each pixel.
  std::size_t size = WebPEncodeLosslessRGBA(px.data(), int(w), int(h), int(w * 4), &data);
  Bytes out(data, data + size);
  WebPFree(data);
  return out;
}

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace nuvel::pictures::testing
