#pragma once
// Small writers for tests and benchmarks: zip archives assembled byte by byte, entry data packed with
// libarchive's filters (raw deflate, bzip2, LZMA, zstd), and deflate64 streams assembled by hand.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zip/zip_archive.hpp"

namespace nuvel::zip::testing {

inline void put16(std::string& s, std::uint32_t v) {
  s += char(v & 0xff);
  s += char((v >> 8) & 0xff);
}
inline void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// One filter of libarchive over the raw format: the packed bytes of `data`.
inline std::string libarchive_pack(int filter, const std::string& data) {
  struct archive* a = archive_write_new();
  archive_write_add_filter(a, filter);
  archive_write_set_format_raw(a);
  archive_write_set_bytes_in_last_block(a, 1);
  std::vector<char> buf(data.size() + data.size() / 2 + 65536);
  std::size_t used = 0;
  if (archive_write_open_memory(a, buf.data(), buf.size(), &used) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(a));
  struct archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, "x");
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, la_int64_t(data.size()));
  archive_write_header(a, e);
  archive_write_data(a, data.data(), data.size());
  archive_entry_free(e);
  if (archive_write_close(a) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
  archive_write_free(a);
  return std::string(buf.data(), used);
}

inline std::string deflate64_stored(const std::string& data);

// The packed form of `data` for a zip method (not deflate64). Sets bit 1 in flags for LZMA's end marker.
inline std::string pack(std::uint16_t method, const std::string& data, std::uint16_t& flags) {
  switch (method) {
    case STORED: return data;
    case DEFLATE: {
      std::string gz = libarchive_pack(ARCHIVE_FILTER_GZIP, data);
      std::size_t at = 10;
      if (std::uint8_t(gz[3]) & 0x08) at = gz.find('\0', at) + 1;  // a stored file name
      return gz.substr(at, gz.size() - at - 8);
    }
    case DEFLATE64: return deflate64_stored(data);
    case BZIP2: return libarchive_pack(ARCHIVE_FILTER_BZIP2, data);
    case ZSTD: return libarchive_pack(ARCHIVE_FILTER_ZSTD, data);
    case LZMA: {
      std::string alone = libarchive_pack(ARCHIVE_FILTER_LZMA, data);  // props(5) size(8) stream
      std::string out;
      put16(out, 0x1409);  // the LZMA SDK version that wrote it
      put16(out, 5);
      out += alone.substr(0, 5);
      out += alone.substr(13);
      flags |= 0x0002;
      return out;
    }
  }
  throw std::runtime_error("no packer for method " + std::to_string(method));
}


struct TestEntry {
  TestEntry(std::string name_, std::string content_, std::uint16_t method_ = STORED,
            std::optional<std::string> packed_ = {}, std::optional<std::uint64_t> declared_size_ = {},
            std::uint16_t flags_ = 0, bool link_ = false)
      : name(std::move(name_)), content(std::move(content_)), method(method_), packed(std::move(packed_)),
        declared_size(declared_size_), flags(flags_), link(link_) {}
  std::string name;
  std::string content;                         // what the entry unpacks to
  std::uint16_t method;
  std::optional<std::string> packed;           // given bytes instead of packing `content`
  std::optional<std::uint64_t> declared_size;  // a size other than content.size()
  std::uint16_t flags;
  bool link;  // made on Unix as a symbolic link
  // Written as a central record only, naming the bytes this many bytes past an earlier entry's
  // local header (entry index, delta): an archive whose entries overlap.
  std::optional<std::pair<std::size_t, std::uint32_t>> points_at = {};
};

inline std::string make_zip(std::vector<TestEntry> entries) {
  std::string out, central;
  std::vector<std::uint32_t> offsets;
  for (auto& e : entries) {
    std::uint16_t flags = e.flags;
    std::string data = e.packed ? *e.packed : pack(e.method, e.content, flags);
    std::uint32_t crc = zip::crc32(0, reinterpret_cast<const std::uint8_t*>(e.content.data()), e.content.size());
    std::uint32_t size = std::uint32_t(e.declared_size ? *e.declared_size : e.content.size());
    std::uint32_t offset =
        e.points_at ? offsets.at(e.points_at->first) + e.points_at->second : std::uint32_t(out.size());
    offsets.push_back(offset);
    if (!e.points_at) {
      put32(out, 0x04034b50);
      put16(out, 63);
      put16(out, flags);
      put16(out, e.method);
      put32(out, 0);
      put32(out, crc);
      put32(out, std::uint32_t(data.size()));
      put32(out, size);
      put16(out, std::uint32_t(e.name.size()));
      put16(out, 0);
      out += e.name;
      out += data;
    }
    put32(central, 0x02014b50);
    put16(central, 3 << 8 | 63);
    put16(central, 63);
    put16(central, flags);
    put16(central, e.method);
    put32(central, 0);
    put32(central, crc);
    put32(central, std::uint32_t(data.size()));
    put32(central, size);
    put16(central, std::uint32_t(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, (e.link ? 0120777u : 0100644u) << 16);
    put32(central, offset);
    central += e.name;
  }
  std::uint32_t cd_offset = std::uint32_t(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, std::uint32_t(entries.size()));
  put16(out, std::uint32_t(entries.size()));
  put32(out, std::uint32_t(central.size()));
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// Deflate64 streams by hand: bits LSB first, Huffman codes MSB first, and the output they stand for.
class Deflate64Writer {
 public:
  void bits(std::uint32_t v, int count) {
    for (int i = 0; i < count; ++i) bit((v >> i) & 1);
  }
  void code(std::uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) bit((c >> i) & 1);
  }
  void align() {
    while (used_ != 0) bit(0);
  }
  void block_header(bool last, int type) {
    bits(last ? 1 : 0, 1);
    bits(std::uint32_t(type), 2);
  }
  void stored(bool last, const std::string& data) {
    block_header(last, 0);
    align();
    bits(std::uint32_t(data.size()), 16);
    bits(std::uint32_t(~data.size()) & 0xffff, 16);
    for (unsigned char c : data) bits(c, 8);
    expected += data;
  }
  void fixed_symbol(int s) {
    if (s < 144) code(0x30 + s, 8);
    else if (s < 256) code(0x190 + s - 144, 9);
    else if (s < 280) code(s - 256, 7);
    else code(0xc0 + s - 280, 8);
  }
  void fixed_literal(unsigned char c) {
    fixed_symbol(c);
    expected += char(c);
  }
  // A match in a fixed block; lengths above 258 use code 285 and its 16 extra bits.
  void fixed_match(std::uint32_t length, std::uint32_t distance) {
    int sym;
    std::uint32_t extra, extra_bits;
    length_code(length, sym, extra, extra_bits);
    fixed_symbol(sym);
    bits(extra, int(extra_bits));
    distance_code(distance, [&](int d) { code(std::uint32_t(d), 5); });
    copy(length, distance);
  }
  void end_fixed() { fixed_symbol(256); }

  static void length_code(std::uint32_t length, int& sym, std::uint32_t& extra, std::uint32_t& extra_bits) {
    static const std::uint16_t base[28] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23,
                                           27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
    static const std::uint8_t ebits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                           2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    if (length > 257) {  // 258 too: code 284 stops at 257 + 1 in deflate64, so 285 carries the rest
      sym = 285;
      extra = length - 3;
      extra_bits = 16;
      return;
    }
    int i = 27;
    while (base[i] > length) --i;
    sym = 257 + i;
    extra = length - base[i];
    extra_bits = ebits[i];
  }
  template <class Emit>
  void distance_code(std::uint32_t distance, Emit emit) {
    static const std::uint32_t base[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                           49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                           2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
    int d = 31;
    while (base[d] > distance) --d;
    emit(d);
    bits(distance - base[d], d < 4 ? 0 : d / 2 - 1);
  }
  void copy(std::uint32_t length, std::uint32_t distance) {
    while (length > 0) {  // an overlapping copy repeats the last `distance` bytes
      std::uint32_t k = std::min(length, distance);
      expected.append(expected, expected.size() - distance, k);
      length -= k;
    }
  }
  std::string done() {
    align();
    return out;
  }

  std::string expected;

 private:
  void bit(std::uint32_t b) {
    acc_ |= std::uint8_t(b << used_);
    if (++used_ == 8) {
      out += char(acc_);
      acc_ = 0;
      used_ = 0;
    }
  }
  std::string out;
  std::uint8_t acc_ = 0;
  int used_ = 0;
};

// Stored blocks only: valid deflate64 for any data.
inline std::string deflate64_stored(const std::string& data) {
  Deflate64Writer w;
  std::size_t at = 0;
  do {
    std::size_t n = std::min<std::size_t>(65535, data.size() - at);
    w.stored(at + n == data.size(), data.substr(at, n));
    at += n;
  } while (at < data.size());
  return w.done();
}

// A deflate64 stream that unpacks to one byte and `matches` copies of 65538 bytes.
inline Deflate64Writer deflate64_bomb(std::uint32_t matches) {
  Deflate64Writer w;
  w.block_header(true, 1);
  w.fixed_literal('A');
  for (std::uint32_t i = 0; i < matches; ++i) w.fixed_match(65538, 1);
  w.end_fixed();
  return w;
}

}  // namespace nuvel::zip::testing
