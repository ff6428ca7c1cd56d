#pragma once
// The hash-and-displace lookup shared by the asset table and the tool that builds it. A key is hashed
// once with SipHash-1-3/128 keyed (0, hash key); g picks a displacement pair, and f1, f2 with that pair
// pick the entry: index = (d2 + f1 * d1 + f2) mod 2^32 mod entries.
#include <cstdint>
#include <string_view>

#include "assets/siphash.hpp"

namespace nuvel::assets {

struct Displacement {
  std::uint32_t d1, d2;
};

struct KeyHashes {
  std::uint32_t g, f1, f2;
};

inline KeyHashes key_hashes(std::uint64_t hash_key, std::string_view key) {
  const Hash128 h = siphash128<1, 3>(0, hash_key, key);
  return KeyHashes{static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                   static_cast<std::uint32_t>(h.h2)};
}

inline std::uint32_t displaced_index(const KeyHashes& h, Displacement d, std::uint32_t entries) {
  return (d.d2 + h.f1 * d.d1 + h.f2) % entries;  // uint32 arithmetic wraps: the mod 2^32 of the scheme
}

}  // namespace nuvel::assets
