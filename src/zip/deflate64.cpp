/*
 * Decodes a deflate64 stream taken from a pull callback and hands the result to a push callback.
 * inflate64 reads each block header through Bits, then stored_block or codes_block writes into
 * Window, which keeps the history that matches copy from. One Bits and one Window serve the whole
 * stream, because unread input and history carry over between blocks. The first error ends
 * decoding; output already pushed stays with the caller, and the rest is dropped.
 */
#include "zip/deflate64.hpp"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace nuvel::zip {

namespace {

constexpr std::size_t WINDOW = 65536;
constexpr std::size_t MAX_MATCH = 65538;
// Output collects here; once past FLUSH_AT it is pushed and the last WINDOW bytes slide to the front.
constexpr std::size_t BUFFER = 4 * WINDOW;
// 262144 - 65538 = 196606. Below this position even the longest match fits in the buffer, which is
// why literal() and copy() need no bounds check of their own.
constexpr std::size_t FLUSH_AT = BUFFER - MAX_MATCH;

// Indexed by symbol - 257. Symbol 265 is index 8: base 11 with one extra bit, so length 11 or 12.
constexpr std::uint16_t LENGTH_BASE[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::uint32_t DIST_BASE[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t DIST_EXTRA[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of its code-length code. Entries the block
// leaves out stay zero.
constexpr std::uint8_t CODE_LENGTH_ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

Error damaged(const char* what) { return error(std::string("damaged deflate64 data: ") + what); }

// Reads bits starting from the lowest bit of each byte. Bits of bits_ above count_ are always
// zero, which is what makes peek() past the end read zeros. It keeps a reference to the pull
// callback, which must outlive it.
class Bits {
 public:
  explicit Bits(const PullBytes& pull) : pull_(pull) {}

  // Makes at least n (<= 32) bits visible, padding with zeros past the end; consume() catches overruns.
  Status need(int n) {
    while (count_ < n) {
      if (pos_ == len_) {
        if (ended_) return {};
        NUVEL_TRY(std::size_t got, pull_(buf_.data(), buf_.size()));
        pos_ = 0;
        len_ = got;
        if (got == 0) {
          ended_ = true;
          return {};
        }
      }
      // Adding a byte at count_ 56 fills the 64-bit buffer exactly; one more would shift bits out.
      while (count_ <= 56 && pos_ < len_) {
        bits_ |= std::uint64_t(buf_[pos_++]) << count_;
        count_ += 8;
      }
    }
    return {};
  }
  std::uint32_t peek(int n) const { return std::uint32_t(bits_ & ((std::uint64_t(1) << n) - 1)); }
  Status consume(int n) {
    // Padding turns into an error here: with 5 real bits left, a 7-bit code can still match in the
    // table, but consuming 7 fails.
    if (n > count_) return damaged("the data ends early");
    bits_ >>= n;
    count_ -= n;
    return {};
  }
  Result<std::uint32_t> take(int n) {
    if (n == 0) return std::uint32_t(0);
    NUVEL_CHECK(need(n));
    std::uint32_t v = peek(n);
    NUVEL_CHECK(consume(n));
    return v;
  }
  void align() {
    // Input enters in whole bytes, so count_ % 8 is what remains of the current byte. With 61 bits
    // buffered, 5 are dropped and 56 stay.
    int drop = count_ % 8;
    bits_ >>= drop;
    count_ -= drop;
  }
  // Raw bytes after align(): first from the bit buffer, then straight from the input.
  Status bytes(std::uint8_t* out, std::size_t n) {
    // need() may have read up to 8 bytes ahead. They come before anything in buf_, so they must be
    // drained first to keep the order.
    while (n > 0 && count_ >= 8) {
      *out++ = std::uint8_t(bits_);
      bits_ >>= 8;
      count_ -= 8;
      --n;
    }
    while (n > 0) {
      if (pos_ == len_) {
        NUVEL_TRY(std::size_t got, pull_(buf_.data(), buf_.size()));
        if (got == 0) return damaged("a stored block ends early");
        pos_ = 0;
        len_ = got;
      }
      std::size_t k = std::min(n, len_ - pos_);
      std::memcpy(out, buf_.data() + pos_, k);
      pos_ += k;
      out += k;
      n -= k;
    }
    return {};
  }

 private:
  const PullBytes& pull_;
  std::array<std::uint8_t, 65536> buf_;
  std::size_t pos_ = 0, len_ = 0;
  bool ended_ = false;
  std::uint64_t bits_ = 0;
  int count_ = 0;
};

// A canonical Huffman code as one lookup table indexed by the next max_len bits (LSB first).
// Entry: symbol << 4 | length; length 0 marks a bit pattern no code uses.
class Huffman {
 public:
  // Lengths must be 0 to 15: they index bl_count and share the low 4 bits of a table entry. A
  // rebuild replaces the old table, so one object can serve many blocks.
  Status build(const std::uint8_t* lengths, int count) {
    int bl_count[16] = {0};
    max_len_ = 0;
    for (int i = 0; i < count; ++i) {
      ++bl_count[lengths[i]];
      if (lengths[i] > max_len_) max_len_ = lengths[i];
    }
    // Length 0 marks an unused symbol; counting those would shift the first code of every length.
    bl_count[0] = 0;
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
      // left is the number of codes still free at this length. Three codes of length 1 give 2 - 3
      // = -1 and are refused. Incomplete codes pass, and their gaps fail in decode().
      left = left * 2 - bl_count[len];
      if (left < 0) return damaged("an over-subscribed Huffman code");
    }
    if (max_len_ == 0) max_len_ = 1;  // a code with no symbols: every pattern is invalid
    table_.assign(std::size_t(1) << max_len_, 0);
    int next[16] = {0};
    for (int len = 1, code = 0; len <= 15; ++len) {
      // Gives the first code of each length. Lengths {2, 1, 2} give next[1] = 0 and next[2] = 2,
      // so the symbols get the codes 10, 0 and 11.
      code = (code + bl_count[len - 1]) << 1;
      next[len] = code;
    }
    for (int sym = 0; sym < count; ++sym) {
      int len = lengths[sym];
      if (len == 0) continue;
      int code = next[len]++;
      int reversed = 0;
      // Codes arrive highest bit first but peek() puts the first bit lowest, so the code is
      // mirrored: 10 becomes 01.
      for (int i = 0; i < len; ++i) reversed |= ((code >> i) & 1) << (len - 1 - i);
      // Every index whose low len bits match gets the entry. With max_len_ 3, the mirrored code 01
      // fills indexes 1 and 5.
      for (int fill = reversed; fill < int(table_.size()); fill += 1 << len)
        table_[std::size_t(fill)] = std::uint16_t(sym << 4 | len);
    }
    return {};
  }
  Result<int> decode(Bits& bits) const {
    // Near the end fewer than max_len_ real bits may be left; a shorter code still decodes, since
    // only its own length is consumed.
    NUVEL_CHECK(bits.need(max_len_));
    std::uint16_t e = table_[bits.peek(max_len_)];
    if ((e & 15) == 0) return damaged("an invalid Huffman code");
    NUVEL_CHECK(bits.consume(e & 15));
    return int(e >> 4);
  }

 private:
  std::vector<std::uint16_t> table_;
  int max_len_ = 0;
};

// Holds recent output as history for matches. flushed_ <= pos_ <= BUFFER holds throughout, and
// total_ counts all output, including bytes that have slid away. Call room() before each literal
// or copy.
class Window {
 public:
  explicit Window(const PushBytes& push) : push_(push), buf_(BUFFER) {}
  Status room() {
    if (pos_ < FLUSH_AT) return {};
    // Must come before the slide, which overwrites bytes not yet pushed.
    NUVEL_CHECK(flush());
    std::memmove(buf_.data(), buf_.data() + pos_ - WINDOW, WINDOW);
    pos_ = flushed_ = WINDOW;
    return {};
  }
  void literal(std::uint8_t b) {
    buf_[pos_++] = b;
    ++total_;
  }
  Status copy(std::uint32_t distance, std::uint32_t length) {
    // total_ guards the start of the stream, WINDOW the time after a slide, when only that much
    // history is kept. Together they keep the source inside the buffer.
    if (distance > total_ || distance > WINDOW) return damaged("a distance reaches before the start");
    std::uint8_t* out = buf_.data() + pos_;
    const std::uint8_t* from = out - distance;
    if (distance >= length) {
      std::memcpy(out, from, length);
    } else {
      // With distance 1 and length 4, each byte read is the one just written, so "z" grows by
      // "zzzz". memcpy is not defined for such an overlap.
      for (std::uint32_t i = 0; i < length; ++i) out[i] = from[i];  // overlapping: byte by byte
    }
    pos_ += length;
    total_ += length;
    return {};
  }
  // For writing in place: put at most space() bytes here, then call advance() with the same count.
  std::uint8_t* tail() { return buf_.data() + pos_; }
  void advance(std::size_t n) {
    pos_ += n;
    total_ += n;
  }
  std::size_t space() const { return BUFFER - pos_; }
  Status flush() {
    if (pos_ > flushed_) NUVEL_CHECK(push_(buf_.data() + flushed_, pos_ - flushed_));
    flushed_ = pos_;
    return {};
  }

 private:
  const PushBytes& push_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, flushed_ = 0;
  std::uint64_t total_ = 0;
};

Status stored_block(Bits& bits, Window& out) {
  bits.align();
  std::uint8_t header[4];
  NUVEL_CHECK(bits.bytes(header, 4));
  unsigned len = header[0] | header[1] << 8, nlen = header[2] | header[3] << 8;
  // The second field is the bitwise complement of the first: length 5 must come with 0xfffa.
  if ((len ^ 0xffff) != nlen) return damaged("a stored block's length check fails");
  while (len > 0) {
    NUVEL_CHECK(out.room());
    std::size_t k = std::min<std::size_t>(len, out.space());
    NUVEL_CHECK(bits.bytes(out.tail(), k));
    out.advance(k);
    len -= unsigned(k);
  }
  return {};
}

Status codes_block(Bits& bits, Window& out, const Huffman& litlen, const Huffman& dist) {
  for (;;) {
    NUVEL_CHECK(out.room());
    NUVEL_TRY(int sym, litlen.decode(bits));
    if (sym < 256) {
      out.literal(std::uint8_t(sym));
      continue;
    }
    if (sym == 256) return {};
    // The fixed code also assigns codes to 286 and 287, which would index past LENGTH_BASE.
    if (sym > 285) return damaged("an invalid length code");
    int li = sym - 257;
    NUVEL_TRY(std::uint32_t lextra, bits.take(LENGTH_EXTRA[li]));
    std::uint32_t length = LENGTH_BASE[li] + lextra;
    NUVEL_TRY(int dsym, dist.decode(bits));
    if (dsym > 31) return damaged("an invalid distance code");
    NUVEL_TRY(std::uint32_t dextra, bits.take(DIST_EXTRA[dsym]));
    NUVEL_CHECK(out.copy(DIST_BASE[dsym] + dextra, length));
  }
}

Status dynamic_codes(Bits& bits, Huffman& litlen, Huffman& dist) {
  NUVEL_TRY(std::uint32_t hlit, bits.take(5));
  NUVEL_TRY(std::uint32_t hdist, bits.take(5));
  NUVEL_TRY(std::uint32_t hclen, bits.take(4));
  std::uint8_t cl_lengths[19] = {0};
  for (std::uint32_t i = 0; i < hclen + 4; ++i) {
    NUVEL_TRY(std::uint32_t v, bits.take(3));
    cl_lengths[CODE_LENGTH_ORDER[i]] = std::uint8_t(v);
  }
  Huffman cl;
  NUVEL_CHECK(cl.build(cl_lengths, 19));
  std::uint32_t nlit = hlit + 257, ndist = hdist + 1;
  // The 5-bit field allows up to 288. Refusing more than 286 also keeps both lists within
  // lengths[], as ndist is at most 32.
  if (nlit > 286) return damaged("too many length codes");
  std::uint8_t lengths[286 + 32] = {0};
  // Both length lists form one sequence, so a repeat may run from the literal/length part into the
  // distance part.
  for (std::uint32_t i = 0; i < nlit + ndist;) {
    NUVEL_TRY(int sym, cl.decode(bits));
    if (sym < 16) {
      lengths[i++] = std::uint8_t(sym);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t repeat;
    if (sym == 16) {
      // Symbol 16 repeats the previous length 3 to 6 times; 17 and 18 write runs of 3 to 10 and 11
      // to 138 zeros.
      if (i == 0) return damaged("a repeat with nothing before it");
      value = lengths[i - 1];
      NUVEL_TRY(std::uint32_t r, bits.take(2));
      repeat = 3 + r;
    } else if (sym == 17) {
      NUVEL_TRY(std::uint32_t r, bits.take(3));
      repeat = 3 + r;
    } else {
      NUVEL_TRY(std::uint32_t r, bits.take(7));
      repeat = 11 + r;
    }
    if (i + repeat > nlit + ndist) return damaged("code lengths overrun");
    while (repeat--) lengths[i++] = value;
  }
  if (lengths[256] == 0) return damaged("no end-of-block code");
  NUVEL_CHECK(litlen.build(lengths, int(nlit)));
  return dist.build(lengths + nlit, int(ndist));
}

}  // namespace

Status inflate64(const PullBytes& pull, const PushBytes& push) {
  Bits bits(pull);
  Window out(push);
  Huffman fixed_litlen, fixed_dist;
  {
    // Covers all 288 symbols, though 286 and 287 are invalid in data, because canonical codes
    // depend on how many symbols share each length.
    std::uint8_t l[288];
    for (int i = 0; i < 144; ++i) l[i] = 8;
    for (int i = 144; i < 256; ++i) l[i] = 9;
    for (int i = 256; i < 280; ++i) l[i] = 7;
    for (int i = 280; i < 288; ++i) l[i] = 8;
    NUVEL_CHECK(fixed_litlen.build(l, 288));
    std::uint8_t d[32];
    std::memset(d, 5, sizeof d);
    NUVEL_CHECK(fixed_dist.build(d, 32));
  }
  Huffman litlen, dist;
  for (bool last = false; !last;) {
    NUVEL_TRY(std::uint32_t final_bit, bits.take(1));
    NUVEL_TRY(std::uint32_t type, bits.take(2));
    // The flag only stops the loop after this block, which is still decoded.
    last = final_bit != 0;
    if (type == 0) {
      NUVEL_CHECK(stored_block(bits, out));
    } else if (type == 1) {
      NUVEL_CHECK(codes_block(bits, out, fixed_litlen, fixed_dist));
    } else if (type == 2) {
      NUVEL_CHECK(dynamic_codes(bits, litlen, dist));
      NUVEL_CHECK(codes_block(bits, out, litlen, dist));
    } else {
      return damaged("an invalid block type");
    }
  }
  return out.flush();
}

}  // namespace nuvel::zip
