/*
 * Builds complete BMP, TIFF, HEIC and AVIF files as byte vectors, from a callback that gives each
 * pixel or sample or, for BMP, from a struct of header fields and stored bytes. bmp_layout fills
 * the header part of a BmpLayout, bmp_rows makes padded rows for it, and bmp_file joins the parts
 * as given, without checking that they agree. Both TIFF builders write through open_mem_tiff,
 * whose callbacks treat a MemTiff as a growing file, and take its data after TIFFClose. heif_of
 * paints an RGB image, encodes it and gathers the container through a writer callback.
 */
#pragma once
// Small pictures of the convertible kinds made in memory, for tests and the fuzz seeds: TIFF through
// libtiff, HEIC and AVIF through libheif's encoders, BMP byte by byte.
#include <libheif/heif.h>
#include <tiffio.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace nuvel::pictures::testing {

using RgbaFn = std::function<std::array<std::uint8_t, 4>(std::uint32_t x, std::uint32_t y)>;

// Appends the low n bytes of v, lowest first: put_le(b, 2835, 4) appends 13 0B 00 00. Keep n at 8
// or below, since shifting a 64-bit value by 64 bits is undefined.
inline void put_le(std::vector<std::uint8_t>& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// A BMP from its parts: the header fields, whatever lies between the header and the pixels (masks,
// palette) and the pixel rows as stored. `masks` go inside headers of 52 bytes or more.
struct BmpLayout {
  // Size in bytes of the header that follows the 14-byte file header. 12 selects the short form
  // with 16-bit sizes; any other value should be at least 40, because bmp_file cuts or extends the
  // header to exactly this size.
  std::uint32_t dib = 40;
  // A negative height is BMP's sign for rows stored top-down; it is written as it stands, so the
  // pixel rows must be made in the matching order.
  std::int32_t width = 0, height = 0;
  std::uint16_t bpp = 24;
  std::uint32_t compression = 0;
  std::array<std::uint32_t, 4> masks{};
  std::vector<std::uint8_t> between;
  std::vector<std::uint8_t> pixels;
};

inline BmpLayout bmp_layout(std::int32_t width, std::int32_t height, std::uint16_t bpp, std::uint32_t compression = 0,
                            std::uint32_t dib = 40) {
  BmpLayout s;
  s.dib = dib, s.width = width, s.height = height, s.bpp = bpp, s.compression = compression;
  return s;
}

inline std::vector<std::uint8_t> bmp_file(const BmpLayout& s) {
  std::vector<std::uint8_t> b{'B', 'M'};
  // Where the pixels start, counted from the beginning of the file: 14 + 40 + 0 = 54 without extra
  // data, or 14 + 40 + 1024 = 1078 with a palette of 256 four-byte entries in `between`.
  std::uint32_t offset = 14 + s.dib + std::uint32_t(s.between.size());
  put_le(b, offset + s.pixels.size(), 4);
  put_le(b, 0, 4);
  put_le(b, offset, 4);
  std::size_t start = b.size();
  put_le(b, s.dib, 4);
  if (s.dib == 12) {
    // The short header has only 16 bits for each side, so larger values lose their upper bits
    // here.
    put_le(b, std::uint16_t(s.width), 2);
    put_le(b, std::uint16_t(s.height), 2);
    put_le(b, 1, 2);
    put_le(b, s.bpp, 2);
  } else {
    // The cast keeps the two's complement bits: a height of -2 is stored as FE FF FF FF.
    put_le(b, std::uint32_t(s.width), 4);
    put_le(b, std::uint32_t(s.height), 4);
    put_le(b, 1, 2);
    put_le(b, s.bpp, 2);
    put_le(b, s.compression, 4);
    put_le(b, s.pixels.size(), 4);
    put_le(b, 2835, 4);
    put_le(b, 2835, 4);
    put_le(b, 0, 4);
    put_le(b, 0, 4);
    // A mask is written only if the header has room for it: 40 bytes take none, 52 take three (40
    // + 12) and 56 or more take all four.
    for (int i = 0; i < 4 && 40 + 4 * (i + 1) <= int(s.dib); ++i) put_le(b, s.masks[std::size_t(i)], 4);
    // Zeros fill the rest of a longer header: with 124 bytes, 56 are written above and 68 are
    // added here.
    b.resize(start + s.dib, 0);
  }
  b.insert(b.end(), s.between.begin(), s.between.end());
  b.insert(b.end(), s.pixels.begin(), s.pixels.end());
  return b;
}

// Rows bottom-up (or top-down), each padded to four bytes; `row` appends the bytes of row y.
inline std::vector<std::uint8_t> bmp_rows(std::uint32_t h, bool top_down,
                                          const std::function<void(std::vector<std::uint8_t>&, std::uint32_t)>& row) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t r = 0; r < h; ++r) {
    // Padding counts from this row's own start: three 24-bit pixels make 9 bytes and get 3 zeros.
    std::size_t start = out.size();
    // Bottom-up with h = 3 asks for y = 2, 1, 0.
    row(out, top_down ? r : h - 1 - r);
    while ((out.size() - start) % 4) out.push_back(0);
  }
  return out;
}

// The file behind an open TIFF handle, with its current position. The handle keeps only a pointer
// to it, so it must outlive the handle and stay where it is.
struct MemTiff {
  std::vector<std::uint8_t> data;
  std::uint64_t pos = 0;
};

inline TIFF* open_mem_tiff(MemTiff& m, bool big_endian) {
  auto read = [](thandle_t t, void* buf, tmsize_t n) -> tmsize_t {
    auto* s = static_cast<MemTiff*>(t);
    // A position at or past the end reads nothing; testing it first keeps the unsigned subtraction
    // from wrapping.
    std::size_t take = s->pos < s->data.size() ? std::min<std::size_t>(std::size_t(n), s->data.size() - s->pos) : 0;
    if (take) std::memcpy(buf, s->data.data() + s->pos, take);
    s->pos += take;
    return tmsize_t(take);
  };
  auto write = [](thandle_t t, void* buf, tmsize_t n) -> tmsize_t {
    auto* s = static_cast<MemTiff*>(t);
    // Grows the data only when the write passes its end. Earlier bytes can be overwritten in
    // place, which libtiff needs when it goes back to fill in the directory offset.
    if (s->data.size() < s->pos + std::size_t(n)) s->data.resize(s->pos + std::size_t(n));
    std::memcpy(s->data.data() + s->pos, buf, std::size_t(n));
    s->pos += std::size_t(n);
    return n;
  };
  auto seek = [](thandle_t t, toff_t off, int whence) -> toff_t {
    auto* s = static_cast<MemTiff*>(t);
    // A negative offset arrives as a huge unsigned number, and the addition wraps round to the
    // right position.
    std::uint64_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data.size() : 0;
    s->pos = base + off;
    return s->pos;
  };
  // Nothing to close: the MemTiff belongs to the caller, who still reads its data afterwards.
  auto close = [](thandle_t) { return 0; };
  auto size = [](thandle_t t) -> toff_t { return static_cast<MemTiff*>(t)->data.size(); };
  // Returning 0 tells libtiff that the file cannot be mapped, so it uses the read callback.
  auto map = [](thandle_t, void**, toff_t*) { return 0; };
  auto unmap = [](thandle_t, void*, toff_t) {};
  // The second letter of the mode fixes the file's byte order, big or little, whatever the machine
  // uses.
  return TIFFClientOpen("fixture", big_endian ? "wb" : "wl", &m, read, write, seek, close, size, map, unmap);
}

inline std::vector<std::uint8_t> tiff_of(std::uint32_t w, std::uint32_t h, const RgbaFn& f, bool alpha,
                                         std::uint16_t compression = COMPRESSION_NONE, bool big_endian = false,
                                         std::uint16_t orientation = ORIENTATION_TOPLEFT) {
  MemTiff m;
  TIFF* t = open_mem_tiff(m, big_endian);
  std::uint16_t spp = alpha ? 4 : 3;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // Two rows to a strip, so even small pictures have several strips: h = 5 gives three, the last
  // with one row.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2);
  // Only the tag changes; the rows are still written in the order f gives them, so a reader has to
  // do the turning.
  if (orientation != ORIENTATION_TOPLEFT) TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  if (alpha) {
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  std::vector<std::uint8_t> row(std::size_t(w) * spp);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      auto p = f(x, y);
      for (std::uint16_t c = 0; c < spp; ++c) row[x * spp + c] = p[c];
    }
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  // Closing flushes the last strip and writes the directory; before this m.data is not a complete
  // file.
  TIFFClose(t);
  return m.data;
}

// A TIFF of any layout libtiff writes: strips or 16 x 16 tiles, samples together or in planes, RGB or
// CMYK ink, 8 or 16 bits (8-bit samples are the high byte of `sample`), with or without alpha.
struct TiffShape {
  bool tiled = false, planes = false, cmyk = false, alpha = false;
  std::uint16_t bits = 8;
  std::uint16_t compression = COMPRESSION_NONE;
};
using SampleFn = std::function<std::uint16_t(std::uint32_t channel, std::uint32_t x, std::uint32_t y)>;

inline std::vector<std::uint8_t> tiff_shaped(std::uint32_t w, std::uint32_t h, const TiffShape& s, const SampleFn& f) {
  MemTiff m;
  TIFF* t = open_mem_tiff(m, false);
  const std::uint32_t spp = (s.cmyk ? 4 : 3) + (s.alpha ? 1 : 0);
  // For RGB with alpha, separate planes give per = 1 and planes = 4, while samples kept together
  // give per = 4 and planes = 1.
  const std::uint32_t per = s.planes ? 1 : spp, planes = s.planes ? spp : 1;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.cmyk ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, s.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
  if (s.alpha) {
    std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // The index counts samples, not bytes. 16-bit samples go in the machine's own byte order, as
  // libtiff expects; 8-bit ones keep the high byte, so 0x12FF becomes 0x12.
  auto put = [&](std::vector<std::uint8_t>& buf, std::size_t i, std::uint16_t v) {
    if (s.bits == 16)
      std::memcpy(buf.data() + i * 2, &v, 2);
    else
      buf[i] = std::uint8_t(v >> 8);
  };
  if (s.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
    // libtiff works the size out from the tags, so they must all be set before this call.
    std::vector<std::uint8_t> tile(std::size_t(TIFFTileSize(t)));
    for (std::uint32_t p = 0; p < planes; ++p)
      for (std::uint32_t ty = 0; ty < h; ty += 16)
        for (std::uint32_t tx = 0; tx < w; tx += 16) {
          // Tiles are filled whole, so f is also asked for positions outside the picture: with w =
          // 20 the second tile runs to x = 31.
          for (std::uint32_t y = 0; y < 16; ++y)
            for (std::uint32_t x = 0; x < 16; ++x)
              for (std::uint32_t c = 0; c < per; ++c)
                put(tile, (y * 16 + x) * per + c, f(s.planes ? p : c, tx + x, ty + y));
          TIFFWriteTile(t, tile.data(), tx, ty, 0, std::uint16_t(p));
        }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3);
    std::vector<std::uint8_t> row(std::size_t(TIFFScanlineSize(t)));
    // Going plane by plane hands libtiff the rows of each strip in ascending order, which
    // compressed strips need.
    for (std::uint32_t p = 0; p < planes; ++p)
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x)
          for (std::uint32_t c = 0; c < per; ++c) put(row, x * per + c, f(s.planes ? p : c, x, y));
        TIFFWriteScanline(t, row.data(), y, std::uint16_t(p));
      }
  }
  TIFFClose(t);
  return m.data;
}

// Empty when this libheif has no encoder for the format.
inline std::vector<std::uint8_t> heif_of(std::uint32_t w, std::uint32_t h, const RgbaFn& f, bool alpha,
                                         heif_compression_format format) {
  std::vector<std::uint8_t> out;
  if (!heif_have_encoder_for_format(format)) return out;
  heif_image* image = nullptr;
  heif_image_create(int(w), int(h), heif_colorspace_RGB,
                    alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, int(w), int(h), 8);
  int stride = 0;
  // Rows in the plane may be longer than w * channels, so each row is found through the stride.
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  int channels = alpha ? 4 : 3;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto p = f(x, y);
      for (int c = 0; c < channels; ++c) plane[std::size_t(y) * stride + x * channels + c] = p[std::size_t(c)];
    }
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(ctx, format, &encoder).code == heif_error_Ok) {
    // Still lossy at 95, so decoded colours come close to those of f but need not equal them.
    heif_encoder_set_lossy_quality(encoder, 95);
    // If getting the encoder or encoding fails, out stays empty, just as when there is no encoder.
    if (heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code == heif_error_Ok) {
      heif_writer writer{};
      writer.writer_api_version = 1;
      // Appends, because the container may arrive in more than one piece.
      writer.write = [](heif_context*, const void* data, size_t size, void* user) {
        auto* b = static_cast<std::vector<std::uint8_t>*>(user);
        b->insert(b->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
      };
      heif_context_write(ctx, &writer, &out);
    }
    heif_encoder_release(encoder);
  }
  heif_context_free(ctx);
  heif_image_release(image);
  return out;
}

}  // namespace nuvel::pictures::testing
