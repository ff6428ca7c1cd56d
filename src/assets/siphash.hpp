#pragma once
// SipHash with its round counts as parameters (SipHash-c-d), in the 64-bit and the 128-bit output forms
// of the reference design. The asset map uses SipHash-1-3/128; the parameters exist so the same code is
// checked against the published SipHash-2-4 vectors. Header-only: the asset tool shares it.
#include <cstdint>
#include <cstring>
#include <string_view>

namespace nuvel::assets {

struct Hash128 {
  std::uint64_t h1, h2;  // first and second 64-bit half
};

namespace sip_detail {

inline constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

inline std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// Absorbs the message and the length byte; leaves the state ready for finalisation.
template <int C>
State absorb(std::uint64_t k0, std::uint64_t k1, std::string_view data, bool wide) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  if (wide) s.v1 ^= 0xee;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t whole = data.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < whole; i += 8) {
    const std::uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  }
  const std::uint64_t last =
      (static_cast<std::uint64_t>(data.size() & 0xff) << 56) | load_le(p + whole, data.size() - whole);
  s.v3 ^= last;
  for (int r = 0; r < C; ++r) s.round();
  s.v0 ^= last;
  return s;
}

}  // namespace sip_detail

template <int C, int D>
std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  sip_detail::State s = sip_detail::absorb<C>(k0, k1, data, false);
  s.v2 ^= 0xff;
  for (int r = 0; r < D; ++r) s.round();
  return s.fold();
}

template <int C, int D>
Hash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  sip_detail::State s = sip_detail::absorb<C>(k0, k1, data, true);
  s.v2 ^= 0xee;
  for (int r = 0; r < D; ++r) s.round();
  const std::uint64_t h1 = s.fold();
  s.v1 ^= 0xdd;
  for (int r = 0; r < D; ++r) s.round();
  return Hash128{h1, s.fold()};
}

}  // namespace nuvel::assets
