/*
 * Turns an encoded PNG, JPEG, GIF or WebP held in memory into a small RGBA thumbnail.
 * decode_thumbnail picks a decoder from the leading bytes. Each decoder reads the picture's size,
 * rejects it with over_budget before allocating pixel buffers, asks thumbnail_size for the target,
 * and feeds RGBA rows to an Accumulator. The free function finish then pairs the averaged pixels
 * with the picture's original dimensions. Animated GIF and WebP files contribute only their first
 * frame. Failures come back as an empty optional.
 */
#include "pictures/decode.hpp"

#include <cstdio>
// jpeglib.h needs FILE declared first.
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "pictures/memory_sources.hpp"

namespace nuvel::pictures {
namespace {

// Also rejects a zero side, which the later divisions in thumbnail_size rely on. The 64-bit
// parameters matter: 65535 x 65535 x 4 is 17,179,344,900, too large for 32 bits. With the side
// limit of 0x7fffffff set in decode_png, the product still stays just below 2^64.
bool over_budget(std::uint64_t w, std::uint64_t h) { return w == 0 || h == 0 || w * h * 4 > PIXEL_BUDGET_BYTES; }

// Area-averaging box filter from a (possibly pre-scaled) source of src_w x src_h to the thumbnail;
// a source smaller than the thumbnail is enlarged by repeating pixels.
class Accumulator {
 public:
  Accumulator(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t tw, std::uint32_t th)
      : src_w_(src_w),
        src_h_(src_h),
        tw_(tw),
        th_(th),
        sums_(std::size_t(tw) * th * 4),
        counts_(std::size_t(tw) * th),
        row_sums_(std::size_t(tw) * 4),
        row_counts_(tw),
        col_first_(tw),
        col_end_(tw),
        row_first_(th),
        row_end_(th) {
    for (std::uint32_t t = 0; t < tw; ++t) span_of(t, tw, src_w, col_first_[t], col_end_[t]);
    for (std::uint32_t t = 0; t < th; ++t) span_of(t, th, src_h, row_first_[t], row_end_[t]);
  }

  // Sums the row horizontally once per thumbnail column, then adds that result to each thumbnail
  // row whose span contains y. When enlarging, one source row belongs to several thumbnail rows,
  // so the loop cannot stop at the first match. The row must hold src_w_ RGBA pixels, and each y
  // should be passed once, since a repeated row would weigh double in the average.
  void add_row(std::uint32_t y, const std::uint8_t* rgba) {
    std::fill(row_sums_.begin(), row_sums_.end(), 0);
    std::fill(row_counts_.begin(), row_counts_.end(), 0);
    for (std::uint32_t tx = 0; tx < tw_; ++tx) {
      for (std::uint32_t x = col_first_[tx]; x < col_end_[tx]; ++x)
        for (int c = 0; c < 4; ++c) row_sums_[tx * 4 + c] += rgba[std::size_t(x) * 4 + c];
      row_counts_[tx] = col_end_[tx] - col_first_[tx];
    }
    for (std::uint32_t ty = 0; ty < th_; ++ty) {
      if (y < row_first_[ty] || y >= row_end_[ty]) continue;
      for (std::uint32_t tx = 0; tx < tw_; ++tx) {
        std::size_t t = std::size_t(ty) * tw_ + tx;
        for (int c = 0; c < 4; ++c) sums_[t * 4 + c] += row_sums_[tx * 4 + c];
        counts_[t] += row_counts_[tx];
      }
    }
  }

  // Divides with rounding to nearest by adding half the count first: a sum of 11 over 4 pixels
  // gives (11 + 2) / 4 = 3. A thumbnail pixel that received no rows stays transparent black
  // instead of dividing by zero.
  std::vector<std::uint8_t> finish() const {
    std::vector<std::uint8_t> out(sums_.size());
    for (std::size_t t = 0; t < counts_.size(); ++t)
      for (int c = 0; c < 4; ++c)
        out[t * 4 + c] = counts_[t] ? std::uint8_t((sums_[t * 4 + c] + counts_[t] / 2) / counts_[t]) : 0;
    return out;
  }
  std::uint32_t src_width() const { return src_w_; }
  std::uint32_t src_height() const { return src_h_; }

 private:
  // Half-open range of source pixels covered by thumbnail pixel t. Shrinking 1000 to 256, t = 0
  // covers 0 to 2 and t = 1 covers 3 to 6, so neighbours meet without gaps. Enlarging 2 to 4, the
  // plain end could equal first; forcing at least one pixel gives source pixels 0, 0, 1, 1. With t
  // < tn and n > 0, end never passes n.
  static void span_of(std::uint32_t t, std::uint32_t tn, std::uint32_t n, std::uint32_t& first, std::uint32_t& end) {
    first = std::uint32_t(std::uint64_t(t) * n / tn);
    end = std::max(first + 1, std::uint32_t(std::uint64_t(t + 1) * n / tn));
  }

  std::uint32_t src_w_, src_h_, tw_, th_;
  // sums_ holds four channel totals per thumbnail pixel and counts_ the number of source pixels
  // behind them. The row_ pair is scratch space that add_row clears on entry, kept as members to
  // avoid allocating for each row.
  std::vector<std::uint64_t> sums_, counts_, row_sums_, row_counts_;
  std::vector<std::uint32_t> col_first_, col_end_, row_first_, row_end_;
};

// w and h are the picture's original size, not the size the decoder may have scaled to. They must
// be the values from which the accumulator's target was computed, because the thumbnail size is
// derived again here and has to match the length of rgba.
Thumbnail finish(std::uint32_t w, std::uint32_t h, const Accumulator& acc) {
  Thumbnail t;
  t.width = w;
  t.height = h;
  thumbnail_size(w, h, t.thumb_width, t.thumb_height);
  t.rgba = acc.finish();
  return t;
}

// ---- PNG ------------------------------------------------------------------------------------------

// Everything the decoder touches after setjmp lives here, on the heap, so a longjmp leaves no
// automatic object half-changed.
struct PngState {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> image;  // interlaced pictures only
  // Pointers into image, one per row, as png_read_image expects; image must not be resized once
  // they are set.
  std::vector<png_bytep> rows;
  std::unique_ptr<Accumulator> acc;
  bool over = false;
};

// Returns false on failure, with the libpng structures destroyed on each path. Errors raised
// inside libpng after the setjmp land in its branch, while the buffers in s are released later by
// the caller that owns the state.
bool decode_png(PngState& s) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);  // the pixel budget is the only size limit
  png_set_read_fn(png, &s, png_read_memory<PngState>);
  png_read_info(png, info);
  s.w = png_get_image_width(png, info);
  s.h = png_get_image_height(png, info);
  if (over_budget(s.w, s.h)) {
    s.over = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // These transforms bring the different PNG layouts to 8-bit RGBA: palettes, low-depth gray and
  // transparency chunks are expanded, 16-bit samples cut to 8, gray widened to RGB, and opaque
  // alpha added where there is none. They must be requested before png_read_update_info, which
  // makes the row size reflect them.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row buffers below are sized for four bytes per pixel, so any other layout would overrun
  // them. png_error does not return.
  if (png_get_rowbytes(png, info) != std::size_t(s.w) * 4) png_error(png, "unexpected row layout");
  std::uint32_t tw, th;
  thumbnail_size(s.w, s.h, tw, th);
  s.acc = std::make_unique<Accumulator>(s.w, s.h, tw, th);
  // An interlaced picture gets its pixels over several passes, so no row is final until the last
  // one. The whole image is therefore held in memory first; otherwise a single row buffer is
  // enough.
  if (passes > 1) {
    s.image.resize(std::size_t(s.w) * s.h * 4);
    s.rows.resize(s.h);
    for (std::uint32_t y = 0; y < s.h; ++y) s.rows[y] = s.image.data() + std::size_t(y) * s.w * 4;
    png_read_image(png, s.rows.data());
    for (std::uint32_t y = 0; y < s.h; ++y) s.acc->add_row(y, s.rows[y]);
  } else {
    s.row.resize(std::size_t(s.w) * 4);
    for (std::uint32_t y = 0; y < s.h; ++y) {
      png_read_row(png, s.row.data(), nullptr);
      s.acc->add_row(y, s.row.data());
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- JPEG -----------------------------------------------------------------------------------------

constexpr int MAX_JPEG_SCANS = 1000;  // a progressive file with endless scans costs time, not pixels

struct JpegState {
  // Must stay the first member: jpeg_fail casts the library's error manager pointer back to the
  // JpegState that contains it.
  jpeg_error_mgr err{};
  jmp_buf jump;
  jpeg_progress_mgr progress{};
  std::vector<std::uint8_t> row;
  std::vector<std::uint8_t> rgba;
  std::unique_ptr<Accumulator> acc;
  std::uint32_t w = 0, h = 0;
};

// libjpeg requires error_exit not to return, so this jumps to the setjmp in decode_jpeg, which
// destroys the decompressor and reports failure.
void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegState*>(c->err)->jump, 1); }
void jpeg_message(j_common_ptr c, int level) {
  // A file that ends early is damaged; other warnings (stray bytes between markers) are common.
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) jpeg_fail(c);
}
// Called by libjpeg as it works through the data, so the limit also takes effect inside long
// library calls that consume many scans.
void jpeg_scan_limit(j_common_ptr c) {
  if (c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > MAX_JPEG_SCANS) jpeg_fail(c);
}

bool decode_jpeg(std::span<const std::uint8_t> bytes, JpegState& s) {
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&s.err);
  s.err.error_exit = jpeg_fail;
  s.err.emit_message = jpeg_message;
  // The error manager and jump target must be ready before jpeg_create_decompress, which can
  // itself fail. cinfo starts zeroed, so destroying it after such an early failure finds a null
  // memory manager and does nothing.
  if (setjmp(s.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = long(PIXEL_BUDGET_BYTES);
  s.progress.progress_monitor = jpeg_scan_limit;
  cinfo.progress = &s.progress;
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  s.w = cinfo.image_width;
  s.h = cinfo.image_height;
  if (over_budget(s.w, s.h)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  std::uint32_t tw, th;
  thumbnail_size(s.w, s.h, tw, th);
  // Decoding at 1/2, 1/4 or 1/8 scale is much cheaper and still leaves more pixels than the thumbnail.
  cinfo.scale_num = 1;
  cinfo.scale_denom = 1;
  // Tries the strongest reduction first and rounds up as libjpeg does: a width of 1001 at 1/8
  // gives 126. If no reduction keeps both sides at least as large as the thumbnail, the scale
  // stays 1/1.
  for (unsigned d : {8u, 4u, 2u}) {
    if ((s.w + d - 1) / d >= tw && (s.h + d - 1) / d >= th) {
      cinfo.scale_denom = d;
      break;
    }
  }
  // libjpeg converts YCCK to CMYK but not CMYK to RGB, so those files are read as CMYK and
  // converted by hand below. Both output formats take four bytes per pixel, so the same row buffer
  // fits.
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  std::uint32_t ow = cinfo.output_width, oh = cinfo.output_height;
  s.acc = std::make_unique<Accumulator>(ow, oh, tw, th);
  s.row.resize(std::size_t(ow) * 4);
  s.rgba.resize(std::size_t(ow) * 4);
  while (cinfo.output_scanline < oh) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    std::uint32_t y = cinfo.output_scanline;
    JSAMPROW rows[1] = {s.row.data()};
    // Leaving early does not yield a partial picture: jpeg_finish_decompress raises an error when
    // scanlines are still missing, which ends in the setjmp branch.
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    const std::uint8_t* px = s.row.data();
    if (cmyk) {
      // Adobe's files store CMYK inverted: each channel times black, over 255.
      for (std::uint32_t x = 0; x < ow; ++x) {
        const std::uint8_t* p = s.row.data() + std::size_t(x) * 4;
        std::uint8_t* o = s.rgba.data() + std::size_t(x) * 4;
        // For example, a channel of 200 with black at 128 gives 200 * 128 / 255 = 100.
        o[0] = std::uint8_t(p[0] * p[3] / 255);
        o[1] = std::uint8_t(p[1] * p[3] / 255);
        o[2] = std::uint8_t(p[2] * p[3] / 255);
        o[3] = 255;
      }
      px = s.rgba.data();
    }
    s.acc->add_row(y, px);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

// ---- GIF ------------------------------------------------------------------------------------------

std::optional<Thumbnail> decode_gif(std::span<const std::uint8_t> bytes) {
  GifSource src{bytes};
  int err = 0;
  GifFileType* gif = DGifOpen(&src, gif_read, &err);
  if (!gif) return std::nullopt;
  // Closes the file on every return. It is declared after src, so it is destroyed first, while the
  // source it reads from still exists.
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> owned(gif, [](GifFileType* g) {
    int e = 0;
    DGifCloseFile(g, &e);
  });
  std::uint32_t w = std::uint32_t(std::max(gif->SWidth, 0)), h = std::uint32_t(std::max(gif->SHeight, 0));
  if (over_budget(w, h)) return std::nullopt;
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::nullopt;
    if (type == TERMINATE_RECORD_TYPE) return std::nullopt;  // no frame at all
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return std::nullopt;
      // ext[0] is the length of the block and the data follows it; a graphics control block needs
      // four bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be consumed before the next record type can be read; ext
      // becomes null at the end of the extension.
      while (ext) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& d = gif->Image;
    std::uint32_t fw = std::uint32_t(std::max(d.Width, 0)), fh = std::uint32_t(std::max(d.Height, 0));
    // The frame's size is stored separately from the screen's, so it needs its own check before
    // the index buffer is allocated.
    if (over_budget(fw, fh)) return std::nullopt;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
    if (!map) return std::nullopt;
    std::vector<GifPixelType> indices(std::size_t(fw) * fh);
    if (d.Interlace) {
      // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4, then
      // 2, 6, then 1, 3, 5, 7, 9.
      static constexpr int OFFSET[4] = {0, 4, 2, 1}, JUMP[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass)
        for (std::uint32_t y = std::uint32_t(OFFSET[pass]); y < fh; y += std::uint32_t(JUMP[pass]))
          if (DGifGetLine(gif, indices.data() + std::size_t(y) * fw, int(fw)) == GIF_ERROR) return std::nullopt;
    } else {
      for (std::uint32_t y = 0; y < fh; ++y)
        if (DGifGetLine(gif, indices.data() + std::size_t(y) * fw, int(fw)) == GIF_ERROR) return std::nullopt;
    }
    // The first frame on a transparent canvas of the logical screen's size.
    std::uint32_t tw, th;
    thumbnail_size(w, h, tw, th);
    Accumulator acc(w, h, tw, th);
    std::vector<std::uint8_t> row(std::size_t(w) * 4);
    for (std::uint32_t y = 0; y < h; ++y) {
      std::fill(row.begin(), row.end(), 0);
      // The frame may lie partly outside the screen, so its rows and columns are clipped in signed
      // 64-bit arithmetic.
      std::int64_t fy = std::int64_t(y) - d.Top;
      if (fy >= 0 && fy < std::int64_t(fh)) {
        for (std::uint32_t fx = 0; fx < fw; ++fx) {
          std::int64_t x = std::int64_t(fx) + d.Left;
          if (x < 0 || x >= std::int64_t(w)) continue;
          int index = indices[std::size_t(fy) * fw + fx];
          // Transparent pixels and indices beyond the colour map leave the canvas pixel at zero.
          if (index == transparent || index >= map->ColorCount) continue;
          const GifColorType& c = map->Colors[index];
          std::uint8_t* o = row.data() + std::size_t(x) * 4;
          o[0] = c.Red;
          o[1] = c.Green;
          o[2] = c.Blue;
          o[3] = 255;
        }
      }
      acc.add_row(y, row.data());
    }
    return finish(w, h, acc);
  }
}

// ---- WebP -----------------------------------------------------------------------------------------

std::optional<Thumbnail> decode_webp(std::span<const std::uint8_t> bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.has_animation) {
    WebPData data{bytes.data(), bytes.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    // The demuxer validates the container before the decoder allocates its canvas.
    WebPDemuxer* demux = WebPDemux(&data);
    if (!demux) return std::nullopt;
    std::uint32_t cw = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH), ch = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
    WebPDemuxDelete(demux);
    if (over_budget(cw, ch)) return std::nullopt;
    std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&data, &options),
                                                                     WebPAnimDecoderDelete);
    if (!dec) return std::nullopt;
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return std::nullopt;
    // Points at the full canvas owned by the decoder, so its rows must be consumed while dec is
    // alive.
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) return std::nullopt;
    std::uint32_t tw, th;
    thumbnail_size(info.canvas_width, info.canvas_height, tw, th);
    Accumulator acc(info.canvas_width, info.canvas_height, tw, th);
    for (std::uint32_t y = 0; y < info.canvas_height; ++y)
      acc.add_row(y, frame + std::size_t(y) * info.canvas_width * 4);
    return finish(info.canvas_width, info.canvas_height, acc);
  }
  std::uint32_t w = std::uint32_t(features.width), h = std::uint32_t(features.height);
  if (over_budget(w, h)) return std::nullopt;
  std::uint32_t tw, th;
  thumbnail_size(w, h, tw, th);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::nullopt;
  config.output.colorspace = MODE_RGBA;
  // With scaling on, the output already has the thumbnail's size and the accumulator copies it one
  // to one. Otherwise it arrives at full size and the accumulator enlarges it.
  bool scale = tw <= w && th <= h;  // the decoder's own scaler only ever shrinks here
  if (scale) {
    config.options.use_scaling = 1;
    config.options.scaled_width = int(tw);
    config.options.scaled_height = int(th);
  }
  if (WebPDecode(bytes.data(), bytes.size(), &config) != VP8_STATUS_OK) {
    WebPFreeDecBuffer(&config.output);
    return std::nullopt;
  }
  std::uint32_t ow = std::uint32_t(config.output.width), oh = std::uint32_t(config.output.height);
  const auto& rgba = config.output.u.RGBA;
  Accumulator acc(ow, oh, tw, th);
  // Rows are stepped by the stride the decoder reports. The buffer can only be freed after the
  // last row is added, since rgba points into it.
  for (std::uint32_t y = 0; y < oh; ++y) acc.add_row(y, rgba.rgba + std::size_t(y) * std::size_t(rgba.stride));
  WebPFreeDecBuffer(&config.output);
  return finish(w, h, acc);
}

}  // namespace

// Fits the longer side to THUMBNAIL_BOX and rounds the other to nearest: 400 x 100 gives a quarter
// of the box as height. Very thin pictures keep at least one pixel. w and h must not both be zero,
// which callers ensure through over_budget.
void thumbnail_size(std::uint32_t w, std::uint32_t h, std::uint32_t& tw, std::uint32_t& th) {
  if (w >= h) {
    tw = THUMBNAIL_BOX;
    th = std::max<std::uint32_t>(1, std::uint32_t((std::uint64_t(h) * THUMBNAIL_BOX + w / 2) / w));
  } else {
    th = THUMBNAIL_BOX;
    tw = std::max<std::uint32_t>(1, std::uint32_t((std::uint64_t(w) * THUMBNAIL_BOX + h / 2) / h));
  }
}

// The signature alone decides the format, and a decoder that then fails is not followed by
// another. Each length test comes before the bytes are compared, so short or empty input falls
// through to an empty result.
std::optional<Thumbnail> decode_thumbnail(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t PNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), PNG, 8) == 0) {
    // The state is owned here, outside the function that calls setjmp, so its buffers are freed
    // normally even after a longjmp.
    auto s = std::make_unique<PngState>();
    s->bytes = b;
    if (!decode_png(*s)) return std::nullopt;
    return finish(s->w, s->h, *s->acc);
  }
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
    auto s = std::make_unique<JpegState>();
    if (!decode_jpeg(b, *s)) return std::nullopt;
    return finish(s->w, s->h, *s->acc);
  }
  if (b.size() >= 6 && (std::memcmp(b.data(), "GIF87a", 6) == 0 || std::memcmp(b.data(), "GIF89a", 6) == 0))
    return decode_gif(b);
  // Bytes 4 to 7 hold the RIFF size, which differs between files and is skipped.
  if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WEBP", 4) == 0)
    return decode_webp(b);
  return std::nullopt;
}

}  // namespace nuvel::pictures
