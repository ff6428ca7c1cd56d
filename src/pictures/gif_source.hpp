#pragma once
// giflib reads through a callback; both the decoder and the converter feed it from memory.
#include <gif_lib.h>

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

}  // namespace nuvel::pictures
