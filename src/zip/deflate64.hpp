#pragma once
// Deflate64 ("enhanced deflate", zip method 9): deflate with a 64 KiB window, length code 285 taking
// 16 extra bits (base 3, so lengths up to 65538), and distance codes 30 and 31 (bases 32769 and
// 49153, 14 extra bits each). Block structure, Huffman codes and stored blocks are those of deflate.
// The decoder pulls compressed bytes and pushes decompressed bytes; it holds only its window.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/result.hpp"

namespace nuvel::zip {

// Fills up to `capacity` bytes; 0 means the compressed data has ended.
using PullBytes = std::function<Result<std::size_t>(std::uint8_t* buffer, std::size_t capacity)>;
// Takes decompressed bytes in order; an error stops decoding and is returned as it stands.
using PushBytes = std::function<Status(const std::uint8_t* data, std::size_t size)>;

// Decodes one deflate64 stream up to its final block. Damaged data answers
// "damaged deflate64 data: <what>".
Status inflate64(const PullBytes& pull, const PushBytes& push);

}  // namespace nuvel::zip
