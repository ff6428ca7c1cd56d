/*
 * Recognises a picture by its first bytes, decodes it, shrinks it to the width limit and encodes
 * it as PNG or JPEG. PNG, JPEG, WebP and GIF go through `narrow_kept`, mostly row by row into a
 * `RowScaler`; TIFF, BMP, HEIC and AVIF are decoded whole into an `Rgba` and scaled afterwards.
 * Both routes hold declared sizes against one pixel budget before the pixels are allocated.
 * `convert_stream` feeds the first route from a stream when the head tells enough, and otherwise
 * gathers all the bytes. Decoders answer an empty optional on failure, which the entry points turn
 * into one error text.
 */
#include "pictures/convert.hpp"

#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstdio>
// jpeglib.h needs FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "pictures/decode.hpp"
#include "pictures/kinds.hpp"
#include "pictures/memory_sources.hpp"

namespace nuvel::pictures {
namespace {

// Counts four bytes for each pixel whatever the file stores, because the pixels are held as RGBA:
// 4000 x 3000 counts as 48,000,000 bytes. A zero side is refused too, and `fitted` relies on that
// when it divides by the width.
bool fits_budget(std::uint64_t w, std::uint64_t h) { return w > 0 && h > 0 && w * h * 4 <= PIXEL_BUDGET_BYTES; }

// Put together byte by byte, so the machine's byte order and the alignment of `p` do not matter:
// 36 00 gives 0x36. The caller checks that the bytes are there.
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// ---- TIFF -----------------------------------------------------------------------------------------

struct MemFile {
  std::span<const std::uint8_t> bytes;
  std::uint64_t pos = 0;
};

// Gives fewer bytes than asked at the end of the data, and none when the position lies past it,
// which `tiff_seek` permits. With 10 bytes left, a request for 16 copies 10 and leaves the
// position at the end.
tmsize_t tiff_read(thandle_t h, void* out, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (n < 0) return -1;
  std::uint64_t left = f->pos < f->bytes.size() ? f->bytes.size() - f->pos : 0;
  auto take = std::size_t(std::min<std::uint64_t>(left, std::uint64_t(n)));
  if (take) std::memcpy(out, f->bytes.data() + f->pos, take);
  f->pos += take;
  return tmsize_t(take);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return -1; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  std::uint64_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->bytes.size() : 0;
  // With the position at 100, an offset of -20 arrives as 2^64 - 20 and the sum wraps round to 80.
  // A target before the start wraps to a huge value instead; the limit below catches it and the
  // position stays where it was.
  std::uint64_t to = base + off;  // libtiff passes negative offsets as wrapped values
  if (to > (std::uint64_t(1) << 62)) return toff_t(-1);
  f->pos = to;
  return to;
}
// The bytes belong to the caller, so neither closing nor unmapping has anything to release.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<MemFile*>(h)->bytes.size(); }
// libtiff reads the tiles of a file it cannot map into a buffer rounded up past the tile's size, and
// then refuses every uncompressed tile for that size; mapped, it reads the bytes where they lie.
int tiff_map(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemFile*>(h);
  *base = const_cast<std::uint8_t*>(f->bytes.data());  // opened read-only: libtiff never writes through it
  *size = f->bytes.size();
  return 1;
}
void tiff_unmap(thandle_t, void*, toff_t) {}
// A non-zero answer tells libtiff that the message was dealt with, so its global handlers print
// nothing.
int tiff_quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Where stored pixel (x, y) of a w x h picture shows once its orientation tag is applied; the four
// orientations that turn it a quarter make the stored rows columns.
struct Orient {
  // The tag's values 1 to 8 mean the same in TIFF and in EXIF, so the JPEG route uses this type as
  // well. `w` and `h` are the stored size; the size as shown comes from `out_width` and
  // `out_height`.
  std::uint16_t orientation;
  std::uint32_t w, h;
  bool turned() const { return orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT; }
  std::uint32_t out_width() const { return turned() ? h : w; }
  std::uint32_t out_height() const { return turned() ? w : h; }
  // Answers a byte offset into the upright RGBA pixels, for x < w and y < h. For a stored 3 x 2
  // picture with orientation 6 the output is 2 wide: pixel (0, 0) goes to column 1 of row 0,
  // offset 4, and pixel (2, 1) to column 0 of row 2, offset (2 * 2 + 0) * 4 = 16. Each stored
  // pixel has its own place, so a full pass fills the output completely.
  std::size_t at(std::uint32_t x, std::uint32_t y) const {
    std::uint32_t dx = x, dy = y;
    switch (orientation) {
      case ORIENTATION_TOPRIGHT:
        dx = w - 1 - x;
        break;
      case ORIENTATION_BOTRIGHT:
        dx = w - 1 - x, dy = h - 1 - y;
        break;
      case ORIENTATION_BOTLEFT:
        dy = h - 1 - y;
        break;
      case ORIENTATION_LEFTTOP:
        dx = y, dy = x;
        break;
      case ORIENTATION_RIGHTTOP:
        dx = h - 1 - y, dy = x;
        break;
      case ORIENTATION_RIGHTBOT:
        dx = h - 1 - y, dy = w - 1 - x;
        break;
      case ORIENTATION_LEFTBOT:
        dx = y, dy = w - 1 - x;
        break;
      default:
        break;
    }
    return (std::size_t(dy) * out_width() + dx) * 4;
  }
};

// Through libtiff's own RGBA reader, asked for the file's own orientation so that it flips nothing
// (it only flips, and would answer a mirror image for the turned ones).
bool read_tiff_rgba(TIFF* tif, const Orient& o, Rgba& out) {
  // libtiff writes its reason here and expects room for 1024 characters. The text is not used.
  char message[1024];
  if (!TIFFRGBAImageOK(tif, message)) return false;
  auto raster = std::make_unique_for_overwrite<std::uint32_t[]>(std::size_t(o.w) * o.h);
  // Stops at the first damaged strip or tile: a truncated file is refused, not half shown.
  if (!TIFFReadRGBAImageOriented(tif, o.w, o.h, raster.get(), o.orientation, 1)) return false;
  out.premultiplied = true;  // libtiff hands back associated alpha whatever the file holds
  for (std::uint32_t y = 0; y < o.h; ++y)
    for (std::uint32_t x = 0; x < o.w; ++x) {
      // The reader packs a pixel into one 32-bit word, so the channels are taken out with
      // libtiff's macros rather than by copying bytes, whose order would depend on the machine.
      std::uint32_t p = raster[std::size_t(y) * o.w + x];
      std::uint8_t* d = out.pixels.data() + o.at(x, y);
      d[0] = std::uint8_t(TIFFGetR(p)), d[1] = std::uint8_t(TIFFGetG(p)), d[2] = std::uint8_t(TIFFGetB(p));
      d[3] = std::uint8_t(TIFFGetA(p));
    }
  return true;
}

// libtiff's RGBA reader takes ink at 8 bits only: 16-bit CMYK is read here, strip by strip or tile
// by tile, so nothing larger than one of them is held beside the picture.
bool read_tiff_cmyk16(TIFF* tif, const Orient& o, Rgba& out) {
  std::uint16_t spp = 0, planar = PLANARCONFIG_CONTIG, extra_count = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  if (spp < 4 || (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE)) return false;
  // A fifth sample is taken as alpha only when exactly four inks come before it and the file
  // labels it so. With any other extra sample the picture is treated as opaque.
  const bool alpha = spp >= 5 && extra_count >= 1 && spp - extra_count == 4 &&
                     (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
  const bool separate = planar == PLANARCONFIG_SEPARATE;
  // Planes apart leave no room to carry a fifth one through the pixels: refused rather than shown opaque.
  if (separate && alpha) return false;
  // Interleaved files give all samples of a pixel in one block. Separate planes give one sample
  // per pixel, so each block position is visited four times, once for each ink.
  const std::uint32_t per = separate ? 1 : spp, planes = separate ? 4 : 1;
  const bool tiled = TIFFIsTiled(tif);
  // A strip is handled as a tile as wide as the picture, so one loop serves both layouts. The
  // default for rows per strip is the largest 32-bit number, meaning a single strip, hence the cap
  // at the picture's height.
  std::uint32_t bw = o.w, bh = 0;
  if (tiled) {
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &bw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &bh)) return false;
  } else {
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &bh);
    bh = std::min(bh, o.h);
  }
  const tmsize_t block = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
  // The size computed from the tags must fit in the block size libtiff reports, since the loops
  // below index `buf` by the tags. A 64 x 64 tile of four 16-bit samples needs 64 * 64 * 4 * 2 =
  // 32768 bytes.
  const std::uint64_t need = std::uint64_t(bw) * bh * per * 2;
  if (bw == 0 || bh == 0 || block <= 0 || need > std::uint64_t(block) || std::uint64_t(block) > PIXEL_BUDGET_BYTES)
    return false;
  // Halving the byte count drops an odd last byte, so one more element keeps room for it.
  std::vector<std::uint16_t> buf(std::size_t(block) / 2 + 1);
  for (std::uint32_t by = 0; by < o.h; by += bh)
    for (std::uint32_t bx = 0; bx < o.w; bx += bw)
      for (std::uint16_t plane = 0; plane < planes; ++plane) {
        // Blocks at the right and bottom edge may reach past the picture, and only the part inside
        // is used. A picture 100 wide in tiles of 64 takes 36 columns from the second tile.
        const std::uint32_t rows = std::min(bh, o.h - by), cols = std::min(bw, o.w - bx);
        tmsize_t got = tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, bx, by, 0, plane), buf.data(), block)
                             : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, by, plane), buf.data(), block);
        // A short block is accepted if it reaches the last pixel that is used: full rows up to the
        // last one, then only `cols` pixels. Anything shorter would leave old or empty samples to
        // be shown as picture.
        if (got < 0 || std::uint64_t(got) < (std::uint64_t(rows - 1) * bw + cols) * per * 2) return false;
        for (std::uint32_t y = 0; y < rows; ++y)
          for (std::uint32_t x = 0; x < cols; ++x) {
            // Rows in a block lie `bw` pixels apart even when only `cols` of them are used.
            const std::uint16_t* s = buf.data() + (std::size_t(y) * bw + x) * per;
            std::uint8_t* d = out.pixels.data() + o.at(bx + x, by + y);
            if (separate) {
              d[plane] = std::uint8_t((65535u - s[0]) >> 8);  // what the ink leaves, finished below
              continue;
            }
            // Ink is turned into light: what black leaves is multiplied by what the colour leaves,
            // then brought from 16 to 8 bits. Without any ink this is 65535 * 65535 / 65535 / 257
            // = 255; with full black it is 0.
            const std::uint32_t k = 65535u - s[3];
            for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((65535u - s[c]) * std::uint64_t(k) / 65535u / 257u);
            d[3] = alpha ? std::uint8_t(s[4] >> 8) : 255;
          }
      }
  // Only now are all four planes in. Until here the alpha byte held what black leaves, so it is
  // multiplied into the three colours first and set to opaque last. Adding 127 rounds the
  // division: 200 with 128 gives 25727 / 255 = 100.
  if (separate)
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      std::uint8_t* d = out.pixels.data() + i;
      for (int c = 0; c < 3; ++c) d[c] = std::uint8_t((unsigned(d[c]) * d[3] + 127) / 255);
      d[3] = 255;
    }
  return true;
}

std::optional<Rgba> decode_tiff(std::span<const std::uint8_t> bytes) {
  // The TIFF handle keeps a pointer to this object and uses it through the callbacks until it is
  // closed. Declared first, it is destroyed after the handle.
  MemFile file{bytes};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return std::nullopt;
  // No single buffer of the decoder may outgrow the picture itself.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(PIXEL_BUDGET_BYTES));
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_quiet, nullptr);
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFClientOpenExt("picture", "r", &file, tiff_read, tiff_write, tiff_seek,
                                                               tiff_close, tiff_size, tiff_map, tiff_unmap, options),
                                             TIFFClose);
  // The options are needed only while opening, and are released before the result is looked at so
  // that a failed open does not leak them.
  TIFFOpenOptionsFree(options);
  if (!tif) return std::nullopt;
  std::uint32_t w = 0, h = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
    return std::nullopt;
  if (!fits_budget(w, h)) return std::nullopt;
  std::uint16_t orientation = ORIENTATION_TOPLEFT, photometric = 0, bits = 0, inkset = INKSET_CMYK;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  // A value outside 1 to 8 is read as upright instead of refusing the picture.
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) orientation = ORIENTATION_TOPLEFT;
  TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_INKSET, &inkset);
  const Orient o{orientation, w, h};
  Rgba out;
  // The output takes the size as shown. The pixel count is the same either way, so the buffer can
  // be sized from the stored sides.
  out.width = o.out_width();
  out.height = o.out_height();
  out.pixels.resize(std::size_t(w) * h * 4);
  const bool cmyk16 = photometric == PHOTOMETRIC_SEPARATED && bits == 16 && inkset == INKSET_CMYK;
  if (!(cmyk16 ? read_tiff_cmyk16(tif.get(), o, out) : read_tiff_rgba(tif.get(), o, out))) return std::nullopt;
  return out;
}

// ---- HEIC and AVIF ---------------------------------------------------------------------------------

// Far above any real picture, and small enough that width times height is checked in 64 bits below.
constexpr int HEIF_MAX_SIDE = 1 << 16;

// libheif sizes its buffers from what the file declares before it reads a pixel: the item locations'
// extent lengths and the canvas of a grid or overlay item (which its size limit does not cover), so a
// few hundred bytes can ask for gigabytes. Those declarations are checked here first.
std::uint64_t read_be(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  // Reads a big-endian number of up to eight bytes: 00 00 01 02 gives 258. A width of 0 gives 0,
  // which the item locations use for fields they leave out. The caller makes sure that the bytes
  // exist.
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// A short read turns `ok` off for good, and each later `take` then gives 0 without moving. Parsers
// can therefore read several fields in a row and test `ok` once. `at` never passes the end, so the
// subtraction in the check cannot wrap.
struct Reader {
  std::span<const std::uint8_t> b;
  std::size_t at = 0;
  bool ok = true;
  std::uint64_t take(std::size_t n) {
    if (!ok || n > b.size() - at) {
      ok = false;
      return 0;
    }
    auto v = read_be(b, at, n);
    at += n;
    return v;
  }
};

// Where an item's data starts: `base` plus `offset`, counted from the start of the file for method
// 0 and from the `idat` box for method 1.
struct ItemPlace {
  std::uint64_t method = 0, base = 0, offset = 0, length = 0;
};

bool heif_declared_sizes_fit(std::span<const std::uint8_t> bytes) {
  // The boxes may come in any order, so types and places are collected first, by item id, and
  // canvases are judged only after the whole `meta` box has been walked.
  std::span<const std::uint8_t> meta, idat;
  std::map<std::uint64_t, std::string> types;
  std::map<std::uint64_t, ItemPlace> places;
  // Boxes at one level; a box that claims more than what is left is refused. At the top level the
  // walk ends there instead, as the decoder's does: bytes some writers append after the last box
  // are no box, and whatever the decoder would read lies before them.
  auto boxes = [](std::span<const std::uint8_t> level, auto&& each, bool top = false) {
    std::size_t at = 0;
    while (level.size() - at >= 8) {
      // A size of 1 says that the real one follows in eight bytes, and 0 that the box runs to the
      // end of its level. The size includes the header: 24 with a plain header leaves a body of
      // 16. A size below its own header is refused, which also guarantees that each round moves
      // forward.
      std::uint64_t size = read_be(level, at, 4), header = 8;
      if (size == 1) {
        if (level.size() - at < 16) return top;
        size = read_be(level, at + 8, 8);
        header = 16;
      } else if (size == 0) {
        size = level.size() - at;
      }
      if (size < header || size > level.size() - at) return top;
      std::string type(reinterpret_cast<const char*>(level.data() + at + 4), 4);
      // A refusal from the callback ends the walk at any level, the top one included.
      if (!each(type, level.subspan(at + header, size - header))) return false;
      at += size;
    }
    return true;
  };
  auto iloc = [&](std::span<const std::uint8_t> body) {
    Reader r{body};
    auto version = r.take(1);
    r.take(3);
    auto sizes = r.take(1), more = r.take(1);
    // Field widths are packed two to a byte: 0x44 means four bytes for offsets and four for
    // lengths. Version 0 has no index field, so its bits there are ignored.
    std::size_t offset_size = sizes >> 4, length_size = sizes & 15, base_size = more >> 4;
    std::size_t index_size = version == 0 ? 0 : (more & 15);
    if (version > 2) return false;
    for (std::size_t n : {offset_size, length_size, base_size, index_size})
      if (n != 0 && n != 4 && n != 8) return false;
    auto items = r.take(version < 2 ? 2 : 4);
    // The count comes from the file. Testing `r.ok` stops the loop as soon as the bytes run out,
    // however many items are claimed.
    for (std::uint64_t i = 0; r.ok && i < items; ++i) {
      ItemPlace place;
      auto id = r.take(version < 2 ? 2 : 4);
      if (version > 0) place.method = r.take(2) & 15;
      r.take(2);
      place.base = r.take(base_size);
      auto extents = r.take(2);
      for (std::uint64_t e = 0; r.ok && e < extents; ++e) {
        r.take(index_size);
        auto offset = r.take(offset_size), length = r.take(length_size);
        // Each extent's length is checked, since libheif would size a buffer from it, and no piece
        // can be longer than the file. Only the first extent's place is kept: the canvas size read
        // later stands at the very start of an item.
        if (length > bytes.size()) return false;
        if (e == 0) place.offset = offset, place.length = length;
      }
      places[id] = place;
    }
    return r.ok;
  };
  auto iinf = [&](std::span<const std::uint8_t> body) {
    Reader r{body};
    auto version = r.take(1);
    r.take(3);
    // The entry count is skipped and the boxes are walked until the data ends. It takes two bytes
    // in version 0 and four in later ones.
    r.take(version == 0 ? 2 : 4);
    if (!r.ok) return false;
    return boxes(body.subspan(r.at), [&](const std::string& type, std::span<const std::uint8_t> infe) {
      if (type != "infe") return true;
      Reader e{infe};
      auto v = e.take(1);
      e.take(3);
      if (v < 2) return true;  // old entries name no item type
      // Version 2 has ids of two bytes and later versions four; two more bytes are skipped before
      // the type.
      auto id = e.take(v == 2 ? 2 : 4);
      e.take(2);
      auto kind = e.take(4);
      if (!e.ok) return false;
      // Unpacks the type from the highest byte down, so 0x67726964 becomes `grid`.
      std::string name(4, ' ');
      for (int k = 0; k < 4; ++k) name[std::size_t(k)] = char((kind >> (24 - 8 * k)) & 0xFF);
      types[id] = name;
      return true;
    });
  };
  bool shaped = boxes(
      bytes,
      [&](const std::string& type, std::span<const std::uint8_t> body) {
        // `meta` carries four bytes of version and flags before its inner boxes. A body too short
        // for them becomes an empty span, which the next walk passes without finding anything.
        if (type == "meta") meta = body.size() >= 4 ? body.subspan(4) : body.subspan(body.size());
        return true;
      },
      true);
  if (!shaped) return false;
  shaped = boxes(meta, [&](const std::string& type, std::span<const std::uint8_t> body) {
    if (type == "iloc") return iloc(body);
    if (type == "iinf") return iinf(body);
    if (type == "idat") idat = body;
    return true;
  });
  if (!shaped) return false;
  for (const auto& [id, type] : types) {
    if (type != "grid" && type != "iovl") continue;
    auto found = places.find(id);
    if (found == places.end()) continue;
    const ItemPlace& place = found->second;
    // Data kept in any other way gets an empty source. The reads below then fail, so such a grid
    // or overlay is refused rather than passed on unchecked.
    std::span<const std::uint8_t> source = place.method == 1   ? idat
                                           : place.method == 0 ? bytes
                                                               : std::span<const std::uint8_t>{};
    std::uint64_t from = place.base + place.offset;
    if (from > source.size()) return false;
    Reader r{source.subspan(std::size_t(from))};
    r.take(1);
    auto flags = r.take(1);
    if (type == "grid")
      r.take(2);
    else
      r.take(8);  // the overlay's fill colour
    // The lowest flag bit chooses between canvas sides of two and of four bytes. In a grid with
    // flags 0, the bytes 0F A0 0B B8 after the row and column counts mean 4000 x 3000.
    std::size_t field = (flags & 1) ? 4 : 2;
    auto w = r.take(field), h = r.take(field);
    if (!r.ok || !fits_budget(w, h)) return false;
  }
  return true;
}

std::optional<Rgba> decode_heif(std::span<const std::uint8_t> bytes) {
  static std::once_flag started;
  // Library setup is shared by the process, so it runs once even when several threads decode their
  // first picture together.
  std::call_once(started, [] { heif_init(nullptr); });
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  if (!ctx) return std::nullopt;
  heif_context_set_maximum_image_size_limit(ctx.get(), HEIF_MAX_SIDE);
  // This has to come before libheif sees the bytes, because reading the file is already where it
  // allocates by declared sizes.
  if (!heif_declared_sizes_fit(bytes)) return std::nullopt;
  // libheif keeps pointing into `bytes` instead of copying, so they must stay alive as long as the
  // context. The context ends with this function, and the caller's bytes outlast it.
  if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code != heif_error_Ok)
    return std::nullopt;
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok) return std::nullopt;
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw_handle, heif_image_handle_release);
  // Both the coded size and the size after rotation must fit before a pixel is decoded.
  int w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
  int iw = heif_image_handle_get_ispe_width(handle.get()), ih = heif_image_handle_get_ispe_height(handle.get());
  if (w <= 0 || h <= 0 || !fits_budget(std::uint64_t(w), std::uint64_t(h))) return std::nullopt;
  if (iw > 0 && ih > 0 && !fits_budget(std::uint64_t(iw), std::uint64_t(ih))) return std::nullopt;
  bool alpha = heif_image_handle_has_alpha_channel(handle.get());
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(heif_decoding_options_alloc(),
                                                                                   heif_decoding_options_free);
  if (!options) return std::nullopt;
  // Deeper pictures are brought down to 8 bits by the decoder. The copy below counts on one byte
  // per channel, so the depth is checked again on the result.
  options->convert_hdr_to_8bit = 1;
  heif_image* raw_image = nullptr;
  if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get())
          .code != heif_error_Ok)
    return std::nullopt;
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw_image, heif_image_release);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // The output is sized from the decoded image, not from what the handle promised, so the budget
  // is tested once more on these numbers.
  int pw = heif_image_get_width(image.get(), heif_channel_interleaved);
  int ph = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!plane || pw <= 0 || ph <= 0 || !fits_budget(std::uint64_t(pw), std::uint64_t(ph))) return std::nullopt;
  if (heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) return std::nullopt;
  int channels = alpha ? 4 : 3;
  if (stride < pw * channels) return std::nullopt;
  Rgba out;
  out.width = std::uint32_t(pw);
  out.height = std::uint32_t(ph);
  out.premultiplied = alpha && heif_image_handle_is_premultiplied_alpha(handle.get());
  out.pixels.resize(std::size_t(pw) * ph * 4);
  for (int y = 0; y < ph; ++y) {
    // Decoder rows may be padded, so each starts at a multiple of `stride`; the output rows are
    // packed tightly.
    const std::uint8_t* row = plane + std::size_t(y) * stride;
    std::uint8_t* o = out.pixels.data() + std::size_t(y) * pw * 4;
    for (int x = 0; x < pw; ++x) {
      o[x * 4] = row[x * channels];
      o[x * 4 + 1] = row[x * channels + 1];
      o[x * 4 + 2] = row[x * channels + 2];
      o[x * 4 + 3] = alpha ? row[x * channels + 3] : 255;
    }
  }
  return out;
}

// ---- BMP ------------------------------------------------------------------------------------------
// No linked library reads BMP, and the format is small: the header sizes the kind recogniser admits,
// 1/4/8-bit palettes (plain or run-length), 16/24/32-bit pixels with or without bit masks.

enum : std::uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6 };

// One colour channel of a bit-mask pixel. Mask 0x7C00 gives shift 10 and 15 - 10 = 5 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;  // from the lowest set bit to the highest, so a mask with gaps still stays in range
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    bits = std::bit_width(m) - shift;
  }
  std::uint8_t get(std::uint32_t px) const {
    // A channel without a mask reads as 0. Wider ones keep their top eight bits; narrower ones are
    // stretched so that the largest value becomes 255: with 5 bits, 16 gives 16 * 255 / 31 = 131
    // and 31 gives 255.
    if (!mask) return 0;
    std::uint32_t v = (px & mask) >> shift;
    if (bits >= 8) return std::uint8_t(v >> (bits - 8));
    return std::uint8_t(v * 255 / ((1u << bits) - 1));
  }
};

std::optional<Rgba> decode_bmp(std::span<const std::uint8_t> b) {
  const std::size_t size = b.size();
  // Eighteen bytes are the file header plus the length of the next header, which is what the two
  // reads below need.
  if (size < 18 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const std::uint32_t pixel_offset = le32(&b[10]);
  const std::uint32_t dib = le32(&b[14]);
  // Every header field read below lies inside the header, and the whole header inside the file.
  if ((dib != 12 && dib < 16) || std::uint64_t(14) + dib > size) return std::nullopt;
  const std::uint8_t* d = &b[14];
  std::int64_t width, height;
  std::uint32_t bpp, compression = BI_RGB, colours_used = 0;
  // The 12-byte header stores sides as unsigned 16-bit numbers. Later ones use signed 32-bit
  // numbers, and fields that a short header does not reach keep their defaults: uncompressed, full
  // palette.
  if (dib == 12) {
    width = le16(d + 4);
    height = le16(d + 6);
    bpp = le16(d + 10);
  } else {
    width = std::int32_t(le32(d + 4));
    height = std::int32_t(le32(d + 8));
    bpp = le16(d + 14);
    if (dib >= 20) compression = le32(d + 16);
    if (dib >= 36) colours_used = le32(d + 32);
    // The large OS/2 header has no bit masks, and reuses 3 and 4 for Huffman and 24-bit run-length coding.
    if (dib == 64 && compression != BI_RGB && compression != BI_RLE8 && compression != BI_RLE4) return std::nullopt;
  }
  // A negative height means that the rows are stored from the top down. The sides are held in 64
  // bits, so even the lowest 32-bit value can be negated.
  const bool top_down = height < 0;
  height = top_down ? -height : height;
  if (width <= 0 || !fits_budget(std::uint64_t(width), std::uint64_t(height))) return std::nullopt;
  const std::uint32_t w = std::uint32_t(width), h = std::uint32_t(height);

  // Masks the header does not hold follow it, then the palette.
  std::uint64_t masks_at = 14 + std::uint64_t(dib);
  Channel red, green, blue, alpha;
  bool has_alpha_mask = false;
  if (compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) {
    if (bpp != 16 && bpp != 32) return std::nullopt;
    // A 52-byte header holds three masks and a 56-byte or larger one all four; a 40-byte one none.
    const std::uint32_t in_header = dib >= 56 ? 4 : dib >= 52 ? 3 : 0;
    // Three masks are needed, or four when the compression asks for alpha. With a 40-byte header
    // they follow at offsets 54, 58 and 62, and `masks_at` ends at 66, where a palette would
    // start.
    const std::uint32_t count = std::max(in_header, compression == BI_ALPHABITFIELDS ? 4u : 3u);
    std::array<std::uint32_t, 4> mask{};
    for (std::uint32_t i = 0; i < count; ++i) {
      if (i < in_header) {
        mask[i] = le32(d + 40 + 4 * i);
      } else {
        if (masks_at + 4 > size) return std::nullopt;
        mask[i] = le32(&b[masks_at]);
        masks_at += 4;
      }
    }
    red = Channel(mask[0]);
    green = Channel(mask[1]);
    blue = Channel(mask[2]);
    alpha = Channel(mask[3]);
    has_alpha_mask = alpha.mask != 0;
  } else if (compression == BI_RGB) {
    if (bpp == 16) {
      red = Channel(0x7C00), green = Channel(0x03E0), blue = Channel(0x001F);
    } else if (bpp == 32) {
      // The fourth byte is tentatively read as alpha; the end of the function decides whether it
      // really held any.
      red = Channel(0xFF0000), green = Channel(0xFF00), blue = Channel(0xFF), alpha = Channel(0xFF000000u);
      has_alpha_mask = true;
    } else if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) {
      return std::nullopt;
    }
  } else if (!(compression == BI_RLE8 && bpp == 8) && !(compression == BI_RLE4 && bpp == 4)) {
    return std::nullopt;  // embedded JPEG or PNG, and anything else
  }
  if (compression == BI_RLE8 || compression == BI_RLE4) {
    if (top_down) return std::nullopt;  // run-length pictures are always stored bottom-up
  }

  std::vector<std::array<std::uint8_t, 3>> palette;
  if (bpp <= 8) {
    std::uint32_t most = 1u << bpp;
    std::uint32_t count = colours_used && colours_used < most ? colours_used : most;
    std::uint32_t entry = dib == 12 ? 3 : 4;
    std::uint64_t end = masks_at + std::uint64_t(count) * entry;
    // A palette cut short by the pixels keeps only the colours that are really there.
    if (end > pixel_offset) count = pixel_offset > masks_at ? std::uint32_t((pixel_offset - masks_at) / entry) : 0;
    if (masks_at + std::uint64_t(count) * entry > size || count == 0) return std::nullopt;
    // The table gets its full size for the bit depth, so any index found in the pixels is in range
    // without a check. Colours the file does not hold are black.
    palette.resize(most, {0, 0, 0});
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint8_t* e = &b[masks_at + i * entry];
      // Entries are stored blue, green, red.
      palette[i] = {e[2], e[1], e[0]};
    }
  }
  if (pixel_offset >= size) return std::nullopt;

  Rgba out;
  out.width = w;
  out.height = h;
  out.pixels.assign(std::size_t(w) * h * 4, 0);
  // Stores a pixel by its row in file order and turns the rows round unless they are stored
  // top-down. It checks nothing, so callers pass only x < w and a row below h.
  auto put = [&](std::uint32_t x, std::uint32_t row_from_bottom, std::uint8_t r, std::uint8_t g, std::uint8_t bl,
                 std::uint8_t a) {
    std::uint32_t y = top_down ? row_from_bottom : h - 1 - row_from_bottom;
    std::uint8_t* o = out.pixels.data() + (std::size_t(y) * w + x) * 4;
    o[0] = r, o[1] = g, o[2] = bl, o[3] = a;
  };

  if (compression == BI_RLE8 || compression == BI_RLE4) {
    // Pixels a run skips stay see-through, as the format intends.
    std::size_t pos = pixel_offset;
    std::uint32_t x = 0, y = 0;
    bool ended = false;
    auto index_at = [&](std::uint32_t i) { return palette[i]; };
    auto paint = [&](std::uint8_t index) {
      // Pixels past the edge are dropped, but `x` still advances. A run that is too long is cut at
      // the right side and does not spill into the next row.
      if (x < w && y < h) {
        auto c = index_at(index);
        put(x, y, c[0], c[1], c[2], 255);
      }
      ++x;
    };
    // Codes come in pairs. A first byte above 0 is a run; after a 0, the second byte means end of
    // row (0), end of picture (1), a jump (2) or that many literal pixels. Filling the last row
    // ends the picture even without an end code.
    while (!ended && y < h) {
      if (pos + 2 > size) return std::nullopt;
      std::uint8_t n = b[pos], c = b[pos + 1];
      pos += 2;
      if (n > 0) {
        // At 4 bits a run alternates between the two halves of the byte: three pixels of 0x5A are
        // 5, 10, 5.
        for (std::uint32_t i = 0; i < n; ++i) paint(compression == BI_RLE8 ? c : (i % 2 == 0 ? c >> 4 : c & 0x0F));
      } else if (c == 0) {
        x = 0, ++y;
      } else if (c == 1) {
        ended = true;
      } else if (c == 2) {
        if (pos + 2 > size) return std::nullopt;
        x += b[pos], y += b[pos + 1];
        pos += 2;
      } else {
        // Literals are padded to an even number of bytes. Five pixels take 3 bytes at 4 bits each
        // and 5 bytes at 8 bits, and one byte of padding is skipped in either case.
        std::size_t used = compression == BI_RLE8 ? c : (std::size_t(c) + 1) / 2;
        if (pos + used > size) return std::nullopt;
        for (std::uint32_t i = 0; i < c; ++i)
          paint(compression == BI_RLE8 ? b[pos + i] : (i % 2 == 0 ? b[pos + i / 2] >> 4 : b[pos + i / 2] & 0x0F));
        pos += used + (used & 1);
      }
    }
    return out;
  }

  // Rows are padded to four bytes: 5 pixels of 24 bits are 15 bytes, stored as 16.
  const std::uint64_t stride = (std::uint64_t(w) * bpp + 31) / 32 * 4;
  const std::uint64_t last_row = (std::uint64_t(w) * bpp + 7) / 8;
  // The last row may go without its padding; anything shorter is a truncated file.
  if (pixel_offset + stride * (h - 1) + last_row > size) return std::nullopt;
  bool any_alpha = false;
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint8_t* p = &b[pixel_offset + stride * row];
    for (std::uint32_t x = 0; x < w; ++x) {
      if (bpp <= 8) {
        std::uint32_t per = 8 / bpp;
        // The leftmost pixel sits in the highest bits: at 1 bit the shifts run from 7 down to 0,
        // at 4 bits they are 4 and then 0.
        std::uint32_t shift = 8 - bpp * (x % per + 1);
        auto c = palette[(p[x / per] >> shift) & ((1u << bpp) - 1)];
        put(x, row, c[0], c[1], c[2], 255);
      } else if (bpp == 24) {
        put(x, row, p[x * 3 + 2], p[x * 3 + 1], p[x * 3], 255);
      } else {
        std::uint32_t px = bpp == 16 ? le16(p + x * 2) : le32(p + x * 4);
        std::uint8_t a = has_alpha_mask ? alpha.get(px) : 255;
        any_alpha = any_alpha || a != 0;
        put(x, row, red.get(px), green.get(px), blue.get(px), a);
      }
    }
  }
  // Many writers leave the fourth byte zero: a picture with no visible pixel at all is opaque.
  if (has_alpha_mask && !any_alpha)
    for (std::size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  return out;
}

// ---- Scaling and encoding ---------------------------------------------------------------------------

// Each target pixel averages the source area it covers, weighted by how much of each source pixel
// lies inside; colour is averaged premultiplied so see-through pixels do not darken their neighbours.
struct Taps {
  // All weights lie in one flat list. Target j uses `count[j]` of them from `at[j]` on, for the
  // source pixels from `first[j]` on.
  std::vector<std::uint32_t> first, count;
  std::vector<float> weights;
  std::vector<std::size_t> at;
};

Taps taps_for(std::uint32_t from, std::uint32_t to) {
  Taps t;
  // Narrowing 5 to 2 gives a step of 2.5. Target 0 covers 0 to 2.5 with weights 0.4, 0.4, 0.2, and
  // target 1 covers the rest with 0.2, 0.4, 0.4, so source pixel 2 is shared. The weights of a
  // target sum to about 1, which keeps the brightness. The cap at `from` keeps rounding from
  // reaching past the last pixel.
  double step = double(from) / to;
  for (std::uint32_t j = 0; j < to; ++j) {
    double start = j * step, end = std::min(double(from), (j + 1) * step);
    auto i0 = std::uint32_t(start), i1 = std::min(from, std::uint32_t(std::ceil(end)));
    t.first.push_back(i0);
    t.count.push_back(i1 - i0);
    t.at.push_back(t.weights.size());
    for (std::uint32_t i = i0; i < i1; ++i)
      t.weights.push_back(float((std::min(end, double(i + 1)) - std::max(start, double(i))) / step));
  }
  return t;
}

// Takes the source rows one at a time, top to bottom, so a decoder that streams rows never holds
// more than the scaled picture and the few output rows a source row still adds to.
class RowScaler {
 public:
  // Works out both sets of weights up front. After that `push` must be called once for each of the
  // `sh` source rows, in order, and `take` last, as it moves the result out.
  RowScaler(std::uint32_t sw, std::uint32_t sh, std::uint32_t tw, std::uint32_t th, bool premultiplied)
      : across_(taps_for(sw, tw)),
        down_(taps_for(sh, th)),
        sw_(sw),
        tw_(tw),
        th_(th),
        premultiplied_(premultiplied),
        row_(std::size_t(tw) * 4),
        out_(std::size_t(tw) * th * 4) {}

  std::uint32_t source_width() const { return sw_; }

  // Narrows the row across first, then adds it to the output rows it touches. `s` must hold `sw`
  // RGBA pixels. Straight colour is multiplied by its alpha here: 200 at alpha 128 counts as about
  // 100.
  void push(const std::uint8_t* s) {
    const std::uint32_t y = next_y_++;
    for (std::uint32_t x = 0; x < tw_; ++x) {
      float r = 0, g = 0, bl = 0, a = 0;
      for (std::uint32_t k = 0; k < across_.count[x]; ++k) {
        const std::uint8_t* p = s + std::size_t(across_.first[x] + k) * 4;
        float wgt = across_.weights[across_.at[x] + k];
        float pa = p[3];
        float m = premultiplied_ ? 1.0f : pa / 255.0f;
        r += wgt * p[0] * m, g += wgt * p[1] * m, bl += wgt * p[2] * m, a += wgt * pa;
      }
      float* o = row_.data() + std::size_t(x) * 4;
      o[0] = r, o[1] = g, o[2] = bl, o[3] = a;
    }
    // Starts at the oldest unfinished output row and stops at the first that begins below this
    // source row. In the 5 to 2 example, source row 2 adds to both output rows.
    for (std::uint32_t ty = done_; ty < th_ && down_.first[ty] <= y; ++ty) {
      const std::uint32_t k = y - down_.first[ty];
      if (k >= down_.count[ty]) continue;
      while (open_.size() <= ty - done_) open_.emplace_back(row_.size(), 0.0f);
      std::vector<float>& acc = open_[ty - done_];
      const float wgt = down_.weights[down_.at[ty] + k];
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += wgt * row_[i];
    }
    // An output row is finished once its last source row is in. With first 0 and count 3 that is
    // after row 2, and its sums are then freed. `open_` and `done_` move together, so the front
    // always belongs to row `done_`.
    while (done_ < th_ && down_.first[done_] + down_.count[done_] <= y + 1) {
      if (open_.empty()) open_.emplace_back(row_.size(), 0.0f);
      finish_row(done_, open_.front());
      open_.pop_front();
      ++done_;
    }
  }

  // The scaled picture, straight alpha.
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  // Divides the colour by the averaged alpha to make it straight again. An opaque 200 averaged
  // with a clear pixel gives colour 100 and alpha 127.5, and 100 * 255 / 127.5 is 200 again. With
  // no alpha at all the colour is set to 0, avoiding a division by zero.
  void finish_row(std::uint32_t ty, const std::vector<float>& acc) {
    std::uint8_t* o = out_.data() + std::size_t(ty) * tw_ * 4;
    for (std::uint32_t x = 0; x < tw_; ++x) {
      const float* p = acc.data() + std::size_t(x) * 4;
      float a = std::clamp(p[3], 0.0f, 255.0f);
      for (int c = 0; c < 3; ++c)
        o[x * 4 + c] = a > 0 ? std::uint8_t(std::clamp(p[c] * 255.0f / a, 0.0f, 255.0f) + 0.5f) : 0;
      o[x * 4 + 3] = std::uint8_t(std::min(255.0f, a + 0.5f));
    }
  }

  Taps across_, down_;
  std::uint32_t sw_, tw_, th_;
  bool premultiplied_;
  std::vector<float> row_;
  std::deque<std::vector<float>> open_;  // output rows done_, done_ + 1, ... still gathering
  std::vector<std::uint8_t> out_;
  std::uint32_t next_y_ = 0, done_ = 0;
};

std::vector<std::uint8_t> scaled(const Rgba& src, std::uint32_t tw, std::uint32_t th) {
  RowScaler scaler(src.width, src.height, tw, th, src.premultiplied);
  for (std::uint32_t y = 0; y < src.height; ++y) scaler.push(src.pixels.data() + std::size_t(y) * src.width * 4);
  return scaler.take();
}

// Straight alpha, as PNG wants it.
std::vector<std::uint8_t> unpremultiplied(Rgba&& src) {
  if (!src.premultiplied) return std::move(src.pixels);
  auto& px = src.pixels;
  for (std::size_t i = 0; i < px.size(); i += 4) {
    unsigned a = px[i + 3];
    if (a == 255) continue;
    // Adding half the alpha rounds: 50 at alpha 128 becomes (12750 + 64) / 128 = 100. The cap
    // catches colour values above their alpha, which would pass 255.
    for (int c = 0; c < 3; ++c) px[i + c] = a ? std::uint8_t(std::min(255u, (px[i + c] * 255u + a / 2) / a)) : 0;
  }
  return std::move(px);
}

struct PngWriteState {
  std::vector<std::uint8_t> out;
  bool opaque = true;
};

void png_write_memory(png_structp png, png_bytep data, png_size_t n) {
  auto* s = static_cast<PngWriteState*>(png_get_io_ptr(png));
  s->out.insert(s->out.end(), data, data + n);
}
void png_flush_nothing(png_structp) {}

// Written once, into a growing buffer (measuring first would deflate the picture twice), and
// without its alpha channel when every pixel is opaque: a quarter less to filter and deflate.
std::optional<std::vector<std::uint8_t>> encode_png(const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                                                    std::uint32_t h) {
  // What changes after `setjmp` lives on the heap. Plain locals changed after it may have lost
  // their values when libpng jumps back, while the pointer itself stays as it was.
  auto s = std::make_unique<PngWriteState>();
  for (std::size_t i = 3; i < rgba.size() && s->opaque; i += 4) s->opaque = rgba[i] == 255;
  s->out.reserve(rgba.size() / 8);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::nullopt;
  }
  png_set_write_fn(png, s.get(), png_write_memory, png_flush_nothing);
  png_set_IHDR(png, info, w, h, 8, s->opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The rows handed over keep four bytes per pixel, and this makes libpng drop the fourth. It has
  // to come after the header is written.
  if (s->opaque) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (std::uint32_t y = 0; y < h; ++y) png_write_row(png, rgba.data() + std::size_t(y) * w * 4);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::move(s->out);
}

struct JpegState {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  std::jmp_buf jump{};
  // libjpeg allocates this buffer itself and may replace it as it grows. It is released with
  // `free`, on the error path as well as at the end.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  std::vector<std::uint8_t> row;
};

// The library expects this never to return, and its own handler ends the process. Jumping brings
// control back to the encoder's cleanup.
void jpeg_fail(j_common_ptr c) { std::longjmp(static_cast<JpegState*>(c->client_data)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}

std::optional<std::vector<std::uint8_t>> encode_jpeg(const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                                                     std::uint32_t h, int quality) {
  auto s = std::make_unique<JpegState>();
  s->c.err = jpeg_std_error(&s->err);
  s->err.error_exit = jpeg_fail;
  s->err.emit_message = jpeg_quiet;
  // Set before `jpeg_create_compress`, which clears the struct but keeps `err` and `client_data`,
  // so that an error inside it already finds its way back.
  s->c.client_data = s.get();
  s->row.resize(std::size_t(w) * 3);
  if (setjmp(s->jump)) {
    jpeg_destroy_compress(&s->c);
    std::free(s->mem);
    return std::nullopt;
  }
  jpeg_create_compress(&s->c);
  jpeg_mem_dest(&s->c, &s->mem, &s->size);
  s->c.image_width = w;
  s->c.image_height = h;
  s->c.input_components = 3;
  s->c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&s->c);
  jpeg_set_quality(&s->c, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&s->c, TRUE);
  while (s->c.next_scanline < h) {
    // The library advances `next_scanline` with each row it takes. Alpha is left out here, so
    // callers send only opaque pictures.
    const std::uint8_t* p = rgba.data() + std::size_t(s->c.next_scanline) * w * 4;
    for (std::uint32_t x = 0; x < w; ++x)
      s->row[x * 3] = p[x * 4], s->row[x * 3 + 1] = p[x * 4 + 1], s->row[x * 3 + 2] = p[x * 4 + 2];
    JSAMPROW rows[1] = {s->row.data()};
    jpeg_write_scanlines(&s->c, rows, 1);
  }
  jpeg_finish_compress(&s->c);
  // The size is final only after the compressor has finished and flushed, so the copy is made
  // here.
  std::vector<std::uint8_t> out(s->mem, s->mem + s->size);
  jpeg_destroy_compress(&s->c);
  std::free(s->mem);
  return out;
}

// ---- The kinds the app keeps, narrowed ---------------------------------------------------------------
// A picture wider than the policy allows is decoded straight to about the size it is shrunk to (the
// JPEG decoder's DCT scaling, the WebP decoder's scaler) and its rows streamed through the scaler,
// so nothing the size of the full picture is held.

// The EXIF orientation of a JPEG (1 to 8, 1 when it states none), as the web view applies it.
std::uint16_t jpeg_orientation(std::span<const std::uint8_t> b) {
  // Walks the segments after the two opening bytes. A segment is 0xFF, a marker and a length that
  // counts its own two bytes, hence the step of 2 + `len`. The walk ends where the compressed
  // pixels begin, or at the first thing that does not look like a segment.
  std::size_t at = 2;
  while (at + 4 <= b.size() && b[at] == 0xFF) {
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) break;
    const std::size_t len = std::size_t(b[at + 2]) << 8 | b[at + 3];
    if (len < 2 || len > b.size() - at - 2) break;
    if (marker == 0xE1 && len >= 16 && std::memcmp(&b[at + 4], "Exif\0\0", 6) == 0) {
      // The TIFF block begins 10 bytes in, after marker, length and the six-byte name. Its size is
      // `len` less the 2 length bytes and the 6 of the name. As `len` is at least 16, its 8-byte
      // header is there and the reads up to offset 7 are in range.
      auto t = b.subspan(at + 10, len - 8);
      const bool le = t[0] == 'I' && t[1] == 'I';
      if (!le && !(t[0] == 'M' && t[1] == 'M')) return 1;
      auto u16 = [&](std::size_t i) { return std::uint32_t(le ? t[i] | t[i + 1] << 8 : t[i] << 8 | t[i + 1]); };
      auto u32 = [&](std::size_t i) { return le ? u16(i) | u16(i + 2) << 16 : u16(i) << 16 | u16(i + 2); };
      const std::size_t ifd = u32(4);
      if (ifd > t.size() || t.size() - ifd < 2) return 1;
      const std::size_t n = u16(ifd);
      // Entries are 12 bytes each, and only those lying wholly inside the block are looked at,
      // whatever count is claimed.
      for (std::size_t i = 0; i < n && ifd + 2 + 12 * (i + 1) <= t.size(); ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        if (u16(e) != 0x0112) continue;
        // Type 3 is a 16-bit number, kept in the entry itself at byte 8. Another type, or a value
        // outside 1 to 8, counts as upright.
        const std::uint32_t v = u16(e + 2) == 3 ? u16(e + 8) : 1;
        return std::uint16_t(v >= 1 && v <= 8 ? v : 1);
      }
      return 1;
    }
    at += 2 + len;
  }
  return 1;
}

// The size after scaling to the policy width, never enlarged, halves rounded up, each side at least 1.
std::pair<std::uint32_t, std::uint32_t> fitted(std::uint32_t w, std::uint32_t h, std::uint32_t max_width) {
  // Halving 4 x 3 gives 2 x 2, as 1.5 rounds up. A very flat picture, 10000 x 1 to a width of 100,
  // keeps one row. A limit of 0 is taken as 1.
  double factor = std::min(1.0, double(std::max<std::uint32_t>(max_width, 1)) / w);
  return {std::max<std::uint32_t>(1, std::uint32_t(std::floor(w * factor + 0.5))),
          std::max<std::uint32_t>(1, std::uint32_t(std::floor(h * factor + 0.5)))};
}

struct Narrowed {
  std::vector<std::uint8_t> pixels;  // straight alpha
  std::uint32_t width = 0, height = 0;
};

struct JpegReadState {
  // Has to stay the first member: the error handlers get only a pointer to it and cast that back
  // to the whole state.
  jpeg_error_mgr err{};
  std::jmp_buf jump{};
  std::vector<std::uint8_t> row, rgba;
  std::unique_ptr<RowScaler> scaler;
};

void jpeg_read_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegReadState*>(c->err)->jump, 1); }
void jpeg_read_message(j_common_ptr c, int level) {
  // A file that ends early is damaged; other warnings (stray bytes between markers) are common.
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) jpeg_read_fail(c);
}

// In the stored orientation: the caller turns the result.
// Serves the head already read, then the rest of the picture as it arrives.
struct JpegStreamSource {
  // First for the same reason: the callbacks cast `cinfo->src` back to this struct.
  jpeg_source_mgr pub{};
  std::span<const std::uint8_t> head;
  bool head_given = false;
  ByteStream* stream = nullptr;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(64 * 1024);
};

void jpeg_stream_init(j_decompress_ptr) {}
void jpeg_stream_term(j_decompress_ptr) {}
boolean jpeg_stream_fill(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegStreamSource*>(cinfo->src);
  static const JOCTET END[2] = {0xFF, JPEG_EOI};
  std::size_t got = 0;
  // The first call hands out the whole head without copying it. Each later one refills `buffer`
  // from the stream, so bytes handed out before are gone by then.
  if (!src->head_given) {
    src->head_given = true;
    src->pub.next_input_byte = src->head.data();
    got = src->head.size();
  } else {
    got = src->stream->read(src->buffer.data(), src->buffer.size());
    src->pub.next_input_byte = src->buffer.data();
  }
  if (got == 0) {
    // As the memory source does: the warning fails the decode (see jpeg_read_message).
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->pub.next_input_byte = END;
    got = 2;
  }
  src->pub.bytes_in_buffer = got;
  return TRUE;
}
void jpeg_stream_skip(j_decompress_ptr cinfo, long n) {
  auto* src = reinterpret_cast<JpegStreamSource*>(cinfo->src);
  // A segment to be skipped can be longer than what is buffered. With 40 bytes left and 100 to
  // skip, the 40 are used up, the buffer is refilled and the skip goes on with 60.
  while (n > long(src->pub.bytes_in_buffer)) {
    n -= long(src->pub.bytes_in_buffer);
    jpeg_stream_fill(cinfo);
  }
  if (n > 0) {
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= std::size_t(n);
  }
}

std::optional<Narrowed> narrow_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t tw, std::uint32_t th,
                                    ByteStream* rest = nullptr) {
  JpegStreamSource source;
  auto s = std::make_unique<JpegReadState>();
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&s->err);
  s->err.error_exit = jpeg_read_fail;
  s->err.emit_message = jpeg_read_message;
  if (setjmp(s->jump)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = long(PIXEL_BUDGET_BYTES);
  if (rest) {
    source.head = bytes;
    source.stream = rest;
    source.pub.init_source = jpeg_stream_init;
    source.pub.fill_input_buffer = jpeg_stream_fill;
    source.pub.skip_input_data = jpeg_stream_skip;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = jpeg_stream_term;
    cinfo.src = &source.pub;
  } else {
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  }
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || !fits_budget(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return std::nullopt;
  }
  // The smallest eighth that still leaves at least the target's pixels each way.
  cinfo.scale_denom = 8;
  cinfo.scale_num = 8;
  // For 4000 x 3000 shrunk to 1600 x 1200, three eighths give a width of only 1500, so four
  // eighths are taken, 2000 x 1500, and the scaler does the rest. Sides are rounded up as the
  // decoder rounds them.
  for (unsigned m = 1; m < 8; ++m)
    if ((std::uint64_t(cinfo.image_width) * m + 7) / 8 >= tw && (std::uint64_t(cinfo.image_height) * m + 7) / 8 >= th) {
      cinfo.scale_num = m;
      break;
    }
  // libjpeg does not turn CMYK into RGB, so those pictures are read as four inks and converted row
  // by row below. The others come out as RGBA with opaque alpha.
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const std::uint32_t ow = cinfo.output_width, oh = cinfo.output_height;
  // The target is capped at what the decoder really puts out, so the scaler never enlarges. The
  // same caps give the size in the result.
  s->scaler = std::make_unique<RowScaler>(ow, oh, std::min(tw, ow), std::min(th, oh), false);
  s->row.resize(std::size_t(ow) * 4);
  if (cmyk) s->rgba.resize(std::size_t(ow) * 4);
  while (cinfo.output_scanline < oh) {
    JSAMPROW rows[1] = {s->row.data()};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    if (cmyk) {
      // Adobe's files store CMYK inverted: each channel times black, over 255.
      for (std::uint32_t x = 0; x < ow; ++x) {
        const std::uint8_t* p = s->row.data() + std::size_t(x) * 4;
        std::uint8_t* o = s->rgba.data() + std::size_t(x) * 4;
        o[0] = std::uint8_t(p[0] * p[3] / 255), o[1] = std::uint8_t(p[1] * p[3] / 255);
        o[2] = std::uint8_t(p[2] * p[3] / 255), o[3] = 255;
      }
    }
    s->scaler->push(cmyk ? s->rgba.data() : s->row.data());
  }
  // Rows that never came are a failure; the jump shares the cleanup above instead of repeating it.
  if (cinfo.output_scanline < oh) longjmp(s->jump, 1);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return Narrowed{s->scaler->take(), std::min(tw, ow), std::min(th, oh)};
}

struct PngReadState {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  ByteStream* rest = nullptr;
  std::uint32_t max_width = 0;
  std::vector<std::uint8_t> row, image;
  std::vector<png_bytep> rows;
  std::unique_ptr<RowScaler> scaler;
  std::uint32_t tw = 0, th = 0;
};

// The head already read, then the rest as it arrives; a short file is a libpng error.
void png_read_stream(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngReadState*>(png_get_io_ptr(png));
  // A request may straddle the end of the head. With 30 bytes left in it and 100 wanted, 30 are
  // copied and 70 read, in as many pieces as the stream gives. `png_error` does not return, so an
  // ended stream cannot keep the loop going.
  const std::size_t from_head = std::min(n, s->bytes.size() - s->pos);
  std::memcpy(out, s->bytes.data() + s->pos, from_head);
  s->pos += from_head;
  for (std::size_t at = from_head; at < n;) {
    const std::size_t got = s->rest->read(out + at, n - at);
    if (got == 0) png_error(png, "truncated");
    at += got;
  }
}

std::optional<Narrowed> narrow_png(std::span<const std::uint8_t> bytes, std::uint32_t max_width,
                                   ByteStream* rest = nullptr) {
  auto s = std::make_unique<PngReadState>();
  s->bytes = bytes;
  s->rest = rest;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return std::nullopt;
  }
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);  // the pixel budget is the only size limit
  // Each chunk's CRC already guards the compressed bytes; the second checksum, over every inflated
  // row, costs a sixth of the decode.
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  if (rest)
    png_set_read_fn(png, s.get(), png_read_stream);
  else
    png_set_read_fn(png, s.get(), png_read_memory<PngReadState>);
  png_read_info(png, info);
  const std::uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (!fits_budget(w, h)) png_error(png, "over budget");
  // These calls bring palette, grey, low-depth and 16-bit pictures, and separate transparency, to
  // one layout of 8-bit RGBA; opaque alpha is added only where there is none. They take effect
  // with `png_read_update_info`, and the row size is then checked, because the scaler reads four
  // bytes per pixel.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != std::size_t(w) * 4) png_error(png, "unexpected row layout");
  std::tie(s->tw, s->th) = fitted(w, h, max_width);
  s->scaler = std::make_unique<RowScaler>(w, h, s->tw, s->th, false);
  if (passes > 1) {
    // An interlaced picture's rows are only whole after the last pass.
    s->image.resize(std::size_t(w) * h * 4);
    s->rows.resize(h);
    for (std::uint32_t y = 0; y < h; ++y) s->rows[y] = s->image.data() + std::size_t(y) * w * 4;
    png_read_image(png, s->rows.data());
    for (std::uint32_t y = 0; y < h; ++y) s->scaler->push(s->rows[y]);
  } else {
    s->row.resize(std::size_t(w) * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      png_read_row(png, s->row.data(), nullptr);
      s->scaler->push(s->row.data());
    }
  }
  // Reading stops with the last pixel row; chunks after it are not looked at.
  png_destroy_read_struct(&png, &info, nullptr);
  return Narrowed{s->scaler->take(), s->tw, s->th};
}

std::optional<Narrowed> narrow_webp(std::span<const std::uint8_t> bytes, std::uint32_t max_width) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.has_animation) {
    // The first frame, as the web view shows a still of it.
    WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return std::nullopt;
    // The demuxer is opened just for the canvas size, so that the budget is tested before the
    // animation decoder is created, which works on a whole canvas.
    std::uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    WebPDemuxDelete(demux);
    if (!fits_budget(cw, ch)) return std::nullopt;
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&data, &options),
                                                                     WebPAnimDecoderDelete);
    WebPAnimInfo info;
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!dec || !WebPAnimDecoderGetInfo(dec.get(), &info) || !WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp))
      return std::nullopt;
    auto [tw, th] = fitted(info.canvas_width, info.canvas_height, max_width);
    RowScaler scaler(info.canvas_width, info.canvas_height, tw, th, false);
    // The frame belongs to the decoder, so it is scaled while the decoder is still alive.
    for (std::uint32_t y = 0; y < info.canvas_height; ++y) scaler.push(frame + std::size_t(y) * info.canvas_width * 4);
    return Narrowed{scaler.take(), tw, th};
  }
  const std::uint32_t w = std::uint32_t(features.width), h = std::uint32_t(features.height);
  if (!fits_budget(w, h)) return std::nullopt;
  auto [tw, th] = fitted(w, h, max_width);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::nullopt;
  config.output.colorspace = MODE_RGBA;
  // A still picture is scaled by the decoder itself and never passes through `RowScaler`. At the
  // same size, scaling stays off.
  if (tw != w || th != h) {
    config.options.use_scaling = 1;
    config.options.scaled_width = int(tw);
    config.options.scaled_height = int(th);
  }
  if (WebPDecode(bytes.data(), bytes.size(), &config) != VP8_STATUS_OK) {
    WebPFreeDecBuffer(&config.output);
    return std::nullopt;
  }
  Narrowed out{std::vector<std::uint8_t>(std::size_t(tw) * th * 4), tw, th};
  const auto& rgba = config.output.u.RGBA;
  // The decoder's rows may be padded, so they are copied one at a time into the packed result
  // before its buffer is released.
  for (std::uint32_t y = 0; y < th; ++y)
    std::memcpy(out.pixels.data() + std::size_t(y) * tw * 4, rgba.rgba + std::size_t(y) * std::size_t(rgba.stride),
                std::size_t(tw) * 4);
  WebPFreeDecBuffer(&config.output);
  return out;
}

// The first frame on a see-through canvas of the logical screen's size, as a still of it shows.
std::optional<Narrowed> narrow_gif(std::span<const std::uint8_t> bytes, std::uint32_t max_width) {
  GifSource src{bytes};
  int err = 0;
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpen(&src, gif_read, &err), [](GifFileType* g) {
    int e = 0;
    DGifCloseFile(g, &e);
  });
  if (!gif) return std::nullopt;
  const std::uint32_t w = std::uint32_t(std::max(gif->SWidth, 0)), h = std::uint32_t(std::max(gif->SHeight, 0));
  if (!fits_budget(w, h)) return std::nullopt;
  int transparent = NO_TRANSPARENT_COLOR;
  // Records come one by one until the first image. A graphics control extension before it may name
  // the see-through colour. The end of the file before an image means that there is nothing to
  // show.
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) return std::nullopt;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // All sub-blocks have to be read to the end, also of extensions that are ignored, or the
      // next record would be looked for in the middle of one.
      while (ext)
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return std::nullopt;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& d = gif->Image;
    const std::uint32_t fw = std::uint32_t(std::max(d.Width, 0)), fh = std::uint32_t(std::max(d.Height, 0));
    if (!fits_budget(fw, fh)) return std::nullopt;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return std::nullopt;
    std::vector<GifPixelType> indices(std::size_t(fw) * fh);
    // Interlaced rows arrive in four passes. For ten rows the order is 0, 8, then 4, then 2, 6,
    // then 1, 3, 5, 7, 9, and each is written straight to its final place.
    static constexpr int OFFSET[4] = {0, 4, 2, 1}, JUMP[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < (d.Interlace ? 4 : 1); ++pass)
      for (std::uint32_t y = d.Interlace ? std::uint32_t(OFFSET[pass]) : 0; y < fh;
           y += d.Interlace ? std::uint32_t(JUMP[pass]) : 1)
        if (DGifGetLine(gif.get(), indices.data() + std::size_t(y) * fw, int(fw)) == GIF_ERROR) return std::nullopt;
    auto [tw, th] = fitted(w, h, max_width);
    RowScaler scaler(w, h, tw, th, false);
    std::vector<std::uint8_t> row(std::size_t(w) * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      std::fill(row.begin(), row.end(), 0);
      // The frame may sit anywhere on the screen and reach past it. With a top of 10, screen row
      // 12 shows frame row 2; rows and columns outside the frame stay clear.
      const std::int64_t fy = std::int64_t(y) - d.Top;
      for (std::uint32_t fx = 0; fy >= 0 && fy < std::int64_t(fh) && fx < fw; ++fx) {
        const std::int64_t x = std::int64_t(fx) + d.Left;
        const int index = indices[std::size_t(fy) * fw + fx];
        // Skipped pixels keep the zeros from the fill above, so they are see-through. An index
        // past the colour table is skipped as well.
        if (x < 0 || x >= std::int64_t(w) || index == transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        std::uint8_t* o = row.data() + std::size_t(x) * 4;
        o[0] = c.Red, o[1] = c.Green, o[2] = c.Blue, o[3] = 255;
      }
      scaler.push(row.data());
    }
    return Narrowed{scaler.take(), tw, th};
  }
}

// The stored size from a JPEG's frame header; zero when the bytes end before it.
std::pair<std::uint32_t, std::uint32_t> jpeg_frame_size(std::span<const std::uint8_t> bytes) {
  for (std::size_t at = 2; at + 9 <= bytes.size() && bytes[at] == 0xFF;) {
    const std::uint8_t m = bytes[at + 1];
    if (m == 0xFF) {
      ++at;
      continue;
    }
    // Markers 0xC0 to 0xCF are frame headers except for three that share the range. The height is
    // stored before the width, so the two are swapped to answer width first.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)
      return {std::uint32_t(bytes[at + 7]) << 8 | bytes[at + 8], std::uint32_t(bytes[at + 5]) << 8 | bytes[at + 6]};
    at += 2 + (std::size_t(bytes[at + 2]) << 8 | bytes[at + 3]);
  }
  return {0, 0};
}

// A JPEG stays a JPEG; the other kept kinds become PNG, as the web view would have drawn them.
// With `rest`, `bytes` is the head of a JPEG or PNG whose remaining bytes come from it.
Result<Converted> narrow_kept(std::span<const std::uint8_t> bytes, const std::string& kind,
                              const ConvertOptions& options, ByteStream* rest = nullptr) {
  std::optional<Narrowed> got;
  if (kind == "jpeg") {
    // The stored size from the frame header, to choose the DCT scale before decoding.
    auto [w, h] = jpeg_frame_size(bytes);
    if (!fits_budget(w, h)) return Error{NOT_A_READABLE_PICTURE};
    const std::uint16_t orientation = jpeg_orientation(bytes);
    const Orient turn{orientation, w, h};
    // The limit applies to the picture as shown, but decoding works on stored rows. Stored as 4000
    // x 3000 with orientation 6 and a limit of 1500, it shows as 3000 x 4000, is fitted to 1500 x
    // 2000, and is therefore decoded to 2000 x 1500.
    auto [uw, uh] = fitted(turn.out_width(), turn.out_height(), options.max_width);
    const bool turned = turn.turned();
    got = narrow_jpeg(bytes, turned ? uh : uw, turned ? uw : uh, rest);
    // Turning is done after narrowing, so only the small picture is held twice. The mapping is
    // built anew for the small size.
    if (got && orientation != ORIENTATION_TOPLEFT) {
      const Orient small{orientation, got->width, got->height};
      std::vector<std::uint8_t> upright(got->pixels.size());
      for (std::uint32_t y = 0; y < got->height; ++y)
        for (std::uint32_t x = 0; x < got->width; ++x)
          std::memcpy(upright.data() + small.at(x, y), got->pixels.data() + (std::size_t(y) * got->width + x) * 4, 4);
      got = Narrowed{std::move(upright), small.out_width(), small.out_height()};
    }
  } else if (kind == "png") {
    got = narrow_png(bytes, options.max_width, rest);
  } else if (kind == "webp") {
    got = narrow_webp(bytes, options.max_width);
  } else if (kind == "gif") {
    got = narrow_gif(bytes, options.max_width);
  }
  // Also reached for a kind without a branch above.
  if (!got) return Error{NOT_A_READABLE_PICTURE};
  Converted out;
  out.width = got->width;
  out.height = got->height;
  out.png = kind != "jpeg";
  auto encoded = out.png ? encode_png(got->pixels, out.width, out.height)
                         : encode_jpeg(got->pixels, out.width, out.height, options.jpeg_quality);
  if (!encoded) return Error{NOT_A_READABLE_PICTURE};
  out.bytes = std::move(*encoded);
  return out;
}

}  // namespace

std::optional<Rgba> decode_convertible(std::span<const std::uint8_t> bytes) {
  // Only the first bytes are needed to tell the kind. Whatever is recognised and is neither TIFF
  // nor BMP goes to libheif.
  auto kind = sniff_convertible_kind(bytes.subspan(0, std::min(bytes.size(), SNIFF_BYTES)));
  if (!kind) return std::nullopt;
  if (*kind == "tiff") return decode_tiff(bytes);
  if (*kind == "bmp") return decode_bmp(bytes);
  return decode_heif(bytes);
}

Result<Converted> convert_picture(std::span<const std::uint8_t> bytes, const ConvertOptions& options) {
  auto kept = sniff_image_kind(bytes.subspan(0, std::min(bytes.size(), SNIFF_BYTES)));
  // SVG is recognised as a kept kind but `narrow_kept` has no decoder for it, so it takes the
  // other route.
  if (kept && *kept != "svg") return narrow_kept(bytes, *kept, options);
  auto decoded = decode_convertible(bytes);
  if (!decoded) return Error{NOT_A_READABLE_PICTURE};
  const std::uint32_t w = decoded->width, h = decoded->height;
  // Scaled to the width limit with halves rounded up, never enlarged; each side at least 1.
  double factor = std::min(1.0, double(std::max<std::uint32_t>(options.max_width, 1)) / w);
  Converted out;
  out.width = std::max<std::uint32_t>(1, std::uint32_t(std::floor(w * factor + 0.5)));
  out.height = std::max<std::uint32_t>(1, std::uint32_t(std::floor(h * factor + 0.5)));
  // At an unchanged size the pixels are moved rather than copied and only made straight. Otherwise
  // the scaler does both. Either way the result is straight alpha, as both the test below and the
  // encoders need.
  std::vector<std::uint8_t> pixels = out.width == w && out.height == h ? unpremultiplied(std::move(*decoded))
                                                                       : scaled(*decoded, out.width, out.height);
  // Gives the full-size picture back before encoding starts, so the two are not held together.
  decoded.reset();
  bool see_through = false;
  // Judged on the scaled pixels: one that is not fully opaque is enough for PNG, since JPEG would
  // lose the alpha.
  for (std::size_t i = 3; i < pixels.size() && !see_through; i += 4) see_through = pixels[i] < 255;
  out.png = see_through;
  auto encoded = see_through ? encode_png(pixels, out.width, out.height)
                             : encode_jpeg(pixels, out.width, out.height, options.jpeg_quality);
  if (!encoded) return Error{NOT_A_READABLE_PICTURE};
  out.bytes = std::move(*encoded);
  return out;
}

Result<Converted> convert_stream(ByteStream& stream, std::size_t size, const ConvertOptions& options,
                                 std::size_t head_bytes) {
  std::vector<std::uint8_t> bytes(std::min(size, head_bytes));
  // Fills `bytes` from `from` up to `to`, asking again after short reads. It answers false when
  // the stream ends early, so a picture shorter than its stated size is refused.
  auto gather = [&](std::size_t from, std::size_t to) {
    bytes.resize(to);
    for (std::size_t at = from; at < to;) {
      const std::size_t got = stream.read(bytes.data() + at, to - at);
      if (got == 0) return false;
      at += got;
    }
    return true;
  };
  if (!gather(0, bytes.size())) return Error{NOT_A_READABLE_PICTURE};
  auto kind = sniff_image_kind(std::span<const std::uint8_t>(bytes).subspan(0, std::min(bytes.size(), SNIFF_BYTES)));
  // A JPEG is streamed only when its frame header lies in the head, because the decoding scale is
  // chosen from it. A PNG needs no such look ahead, as its decoder finds the size while reading.
  if (kind == "png" || (kind == "jpeg" && jpeg_frame_size(bytes).first > 0))
    return narrow_kept(bytes, *kind, options, &stream);
  // The head is kept and only the remainder is read, after which the bytes are handled like a
  // picture that was in memory from the start.
  if (!gather(bytes.size(), size)) return Error{NOT_A_READABLE_PICTURE};
  return convert_picture(bytes, options);
}

}  // namespace nuvel::pictures
