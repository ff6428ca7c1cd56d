/*
 * Checks the SipHash template against known results, so that an error in the rounds, the tail
 * handling or the finalisation shows up. The 2-4 variant is tested in both output widths with a
 * counting key and message. The 1-3 variant is tested on short texts in the 64-bit form, which
 * shares its absorbing code with the 128-bit form.
 */
#include "assets/siphash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace nuvel::assets {
namespace {

// The reference key 00 01 .. 0f and message 00 01 .. (n-1) of the published vectors.
constexpr std::uint64_t K0 = 0x0706050403020100ULL, K1 = 0x0f0e0d0c0b0a0908ULL;

std::string message(std::size_t n) {
  std::string m;
  for (std::size_t i = 0; i < n; ++i) m += static_cast<char>(i);
  return m;
}

// Lays the halves out little-endian, h1 first: the low byte of h1 becomes out[0], the low byte of
// h2 out[8].
std::array<std::uint8_t, 16> bytes_of(Hash128 h) {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(h.h1 >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(h.h2 >> (8 * i));
  }
  return out;
}

TEST(SipHash, ReferenceVectors24With64BitOutput) {
  // Lengths around the 8-byte word: 0, 1 and 7 use only the final partial word, 8 adds a whole
  // word with an empty tail, and 15 is one word plus 7 bytes.
  const std::pair<std::size_t, std::uint64_t> cases[] = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL},  {7, 0xab0200f58b01d137ULL},
      {8, 0x93f5f5799a932462ULL}, {15, 0xa129ca6149be45e5ULL}, {63, 0x958a324ceb064572ULL},
  };
  // The extra parentheses keep the macro from splitting its arguments at the comma in <2, 4>.
  for (const auto& [n, want] : cases) EXPECT_EQ((siphash64<2, 4>(K0, K1, message(n))), want) << n;
}

TEST(SipHash, ReferenceVectors24With128BitOutput) {
  const std::array<std::uint8_t, 16> want[] = {
      {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93},
      {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45},
      {0x81, 0x77, 0x22, 0x8d, 0xa4, 0xa4, 0x5d, 0xc7, 0xfc, 0xa3, 0x8b, 0xde, 0xf6, 0x0a, 0xff, 0xe4},
      {0x9c, 0x70, 0xb6, 0x0c, 0x52, 0x67, 0xa9, 0x4e, 0x5f, 0x33, 0xb6, 0xb0, 0x29, 0x85, 0xed, 0x51},
      {0xf8, 0x81, 0x64, 0xc1, 0x2d, 0x9c, 0x8f, 0xaf, 0x7d, 0x0f, 0x6e, 0x7c, 0x7b, 0xcd, 0x55, 0x79},
      {0x13, 0x68, 0x87, 0x59, 0x80, 0x77, 0x6f, 0x88, 0x54, 0x52, 0x7a, 0x07, 0x69, 0x0e, 0x96, 0x27},
  };
  // The index is also the message length, so the rows must stay in order from 0.
  for (std::size_t n = 0; n < std::size(want); ++n) {
    EXPECT_EQ(bytes_of(siphash128<2, 4>(K0, K1, message(n))), want[n]) << n;
  }
}

// SipHash-1-3 with the all-zero key, as two independent implementations give it (a hashing library's
// published tests and an interpreter's string hash).
TEST(SipHash, OneThreeWithZeroKey) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"siphash", 0x8264ceeccb16bcbeULL},
      {"digest-sip_hash", 0xce31007e34130c0aULL},
      {"abcdefghijklmnop", 0x94f60d3d29e6a312ULL},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ((siphash64<1, 3>(0, 0, text)), want) << text;
}

}  // namespace
}  // namespace nuvel::assets
