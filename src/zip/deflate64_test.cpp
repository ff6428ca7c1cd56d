/*
 * Tests the deflate64 decoder on streams put together bit by bit with Deflate64Writer, which also
 * records the output each valid stream should give. The valid streams reach the longest distances
 * and lengths and vary how much input each pull delivers. The damaged ones check the exact error
 * text.
 */
#include "zip/deflate64.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "zip/test_zip_writer.hpp"

using namespace nuvel;
using nuvel::zip::testing::Deflate64Writer;

namespace {

// pull_size caps each pull, so codes and stored headers get split across reads. Once the input is
// used up, pull answers 0, which the decoder takes as the end.
Result<std::string> inflate(const std::string& packed, std::size_t pull_size = 7) {
  std::size_t at = 0;
  std::string out;
  zip::PullBytes pull = [&](std::uint8_t* buf, std::size_t cap) -> Result<std::size_t> {
    std::size_t n = std::min({cap, pull_size, packed.size() - at});
    std::memcpy(buf, packed.data() + at, n);
    at += n;
    return n;
  };
  zip::PushBytes push = [&](const std::uint8_t* d, std::size_t n) -> Status {
    out.append(reinterpret_cast<const char*>(d), n);
    return {};
  };
  NUVEL_CHECK(zip::inflate64(pull, push));
  return out;
}

// A fixed seed makes the bytes repeatable, and noise makes a copy from a wrong distance show up.
std::string noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(rng());
  return s;
}

// Canonical codes from lengths, as the format assigns them.
std::vector<std::uint32_t> canonical(const std::vector<int>& lengths) {
  int count[16] = {0}, next[16] = {0};
  for (int l : lengths) ++count[l];
  count[0] = 0;
  for (int len = 1, code = 0; len < 16; ++len) next[len] = code = (code + count[len - 1]) << 1;
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) codes[s] = std::uint32_t(next[lengths[s]]++);
  return codes;
}

}  // namespace

TEST(Deflate64, StoredAndFixedBlocksUseTheWideWindowAndLongMatches) {
  Deflate64Writer w;
  w.stored(false, noise(60000, 1));
  // Together the two blocks give 70000 bytes of history, enough for the distance of 65536 below.
  w.stored(false, noise(10000, 3));
  w.block_header(false, 1);
  w.fixed_match(100, 40000);   // distance code 30
  w.fixed_match(300, 60000);   // distance code 31, length code 285
  w.fixed_match(65538, 65536);  // the longest match over the whole window
  w.fixed_literal('z');
  // Distance 1 repeats the "z" 258 times through the overlapping copy.
  w.fixed_match(258, 1);
  w.end_fixed();
  // A stored block after coded ones checks that leftover bits are dropped and bytes already
  // buffered are not lost.
  w.stored(true, "tail");
  std::string packed = w.done();
  // The last size exceeds the decoder's own buffer, so there the buffer's capacity sets the limit.
  for (std::size_t pull : {std::size_t(1), std::size_t(7), std::size_t(1) << 20}) {
    auto out = inflate(packed, pull);
    ASSERT_TRUE(out) << out.error_text();
    EXPECT_EQ(*out, w.expected) << "pull size " << pull;
  }
}

TEST(Deflate64, DynamicBlock) {
  // Literal/length code: 0..253 of 8 bits, end of block, 257, 258 and 285 of 9 bits; 32 distance codes of 5.
  std::vector<int> litlen(286, 0);
  for (int s = 0; s < 254; ++s) litlen[s] = 8;
  // 254 codes of 8 bits and 4 of 9 bits fill the code space exactly: 254/256 + 4/512 = 1.
  litlen[256] = litlen[257] = litlen[258] = litlen[285] = 9;
  std::vector<int> dist(32, 5);
  auto lit_codes = canonical(litlen), dist_codes = canonical(dist);

  Deflate64Writer w;
  w.stored(false, noise(50000, 2));
  w.block_header(true, 2);
  w.bits(286 - 257, 5);
  w.bits(32 - 1, 5);
  w.bits(19 - 4, 4);
  const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Sixteen 4-bit codes make each canonical code equal its symbol, so the lengths below are
  // written as plain 4-bit values, without repeat symbols.
  for (int s : order) w.bits(s >= 16 ? 0 : 4, 3);  // code-length code: 0..15 of 4 bits each
  for (int l : litlen) w.code(std::uint32_t(l), 4);
  for (int l : dist) w.code(std::uint32_t(l), 4);
  auto sym = [&](int s) { w.code(lit_codes[s], litlen[s]); };
  for (unsigned char c : std::string("dynamic")) {
    sym(c);
    w.expected += char(c);
  }
  auto match = [&](int s, std::uint32_t extra, int extra_bits, std::uint32_t length, std::uint32_t distance) {
    sym(s);
    w.bits(extra, extra_bits);
    w.distance_code(distance, [&](int d) { w.code(dist_codes[d], 5); });
    w.copy(length, distance);
  };
  // Distance 7 reaches back over "dynamic", so the match copies "dyn".
  match(257, 0, 0, 3, 7);
  match(258, 0, 0, 4, 45000);
  // Symbol 285 has base 3, so 4997 in its 16 extra bits gives length 5000.
  match(285, 5000 - 3, 16, 5000, 49999);
  sym(256);
  std::string packed = w.done();
  auto out = inflate(packed);
  ASSERT_TRUE(out) << out.error_text();
  EXPECT_EQ(*out, w.expected);
}

TEST(Deflate64, DamagedStreamsAnswerAnError) {
  Deflate64Writer bad_type;
  bad_type.block_header(true, 3);
  Deflate64Writer too_far;
  too_far.block_header(true, 1);
  too_far.fixed_literal('a');
  too_far.fixed_symbol(257);
  too_far.code(1, 5);  // distance 2 with one byte written
  Deflate64Writer bad_stored;
  bad_stored.block_header(true, 0);
  bad_stored.align();
  // Length and check are both 5, but the check would have to be 0xfffa.
  bad_stored.bits(5, 16);
  bad_stored.bits(5, 16);
  Deflate64Writer ok;
  ok.block_header(true, 1);
  ok.fixed_literal('a');
  ok.fixed_literal('b');
  ok.end_fixed();
  std::string cut = ok.done();
  // The stream has 3 + 8 + 8 + 7 = 26 bits in 4 bytes. Without the last byte 5 bits remain for the
  // 7-bit end code, which is all zeros, so padding matches it and only consuming it fails.
  cut.pop_back();

  struct Case {
    std::string packed, text;
  } cases[] = {
      {bad_type.done(), "damaged deflate64 data: an invalid block type"},
      {too_far.done(), "damaged deflate64 data: a distance reaches before the start"},
      {bad_stored.done(), "damaged deflate64 data: a stored block's length check fails"},
      {cut, "damaged deflate64 data: the data ends early"},
      {"", "damaged deflate64 data: the data ends early"},
  };
  for (const auto& c : cases) {
    auto out = inflate(c.packed);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error_text(), c.text);
  }
}
