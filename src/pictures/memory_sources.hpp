#pragma once
// giflib and libpng read through callbacks; both the decoder and the converter feed them from memory.
#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace nuvel::pictures {

struct GifSource {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

inline int gif_read(GifFileType* gif, GifByteType* out, int n) {
  auto* s = static_cast<GifSource*>(gif->UserData);
  std::size_t take = std::min<std::size_t>(std::size_t(std::max(n, 0)), s->bytes.size() - s->pos);
  std::memcpy(out, s->bytes.data() + s->pos, take);
  s->pos += take;
  return int(take);
}

// Reads into a libpng decoder from a state holding `bytes` and `pos`; a short file is a libpng error.
template <class State>
void png_read_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<State*>(png_get_io_ptr(png));
  if (n > s->bytes.size() - s->pos) png_error(png, "truncated");
  std::memcpy(out, s->bytes.data() + s->pos, n);
  s->pos += n;
}
// libpng's errors jump back to the caller's setjmp; its warnings are not wanted.
inline void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
inline void png_quiet(png_structp, png_const_charp) {}

}  // namespace nuvel::pictures
