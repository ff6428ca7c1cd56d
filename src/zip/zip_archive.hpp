#pragma once
// Reading a zip archive's central directory, and the entries' content through libarchive (every
// method it knows) or our own deflate64 decoder.
//
// Layout read here (all integers little-endian):
//   end of central directory (EOCD), the last 22 + comment bytes of the file:
//     0x06054b50, disk u16, cd disk u16, entries on disk u16, entries u16, cd size u32, cd offset u32,
//     comment length u16, comment.
//   zip64: when a count, size or offset above is all ones, the zip64 EOCD locator (20 bytes just before
//     the EOCD: 0x07064b50, disk u32, zip64 EOCD offset u64, disks u32) names the zip64 EOCD:
//     0x06064b50, size u64, made by u16, needed u16, disk u32, cd disk u32, entries on disk u64,
//     entries u64, cd size u64, cd offset u64.
//   central directory header, one per entry (46 bytes + name + extra + comment):
//     0x02014b50, made by u16, needed u16, flags u16, method u16, time u16, date u16, crc u32,
//     compressed u32, uncompressed u32, name length u16, extra length u16, comment length u16,
//     disk u16, internal attributes u16, external attributes u32, local header offset u32.
//     Extra field 0x0001 (zip64) holds, in this order and only for the fields that are all ones:
//     uncompressed u64, compressed u64, local header offset u64.
//   local header (30 bytes + name + extra), then the compressed data:
//     0x04034b50, needed u16, flags u16, method u16, time u16, date u16, crc u32, compressed u32,
//     uncompressed u32, name length u16, extra length u16.
// The central directory's sizes are the ones that count (a local header may carry zeros and a data
// descriptor instead). Flag bit 0 marks an encrypted entry; bit 1 an LZMA stream ending in a marker.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "zip/deflate64.hpp"

namespace nuvel::zip {

enum Method : std::uint16_t {
  STORED = 0,
  DEFLATE = 8,
  DEFLATE64 = 9,
  BZIP2 = 12,
  LZMA = 14,
  ZSTD = 93,
};

struct Entry {
  std::string raw_name;
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint32_t external = 0;
  std::uint64_t compressed = 0;
  std::uint64_t uncompressed = 0;
  std::uint64_t local_offset = 0;

  bool encrypted() const { return flags & 1; }
};

// Entries in the central directory's order. `max_entries` is checked against the declared count
// before the directory is read. Failures: "not a zip archive", "damaged zip archive: …", the limit.
Result<std::vector<Entry>> read_directory(int fd, std::uint64_t max_entries);

// What a decoder may hold at once, whatever an entry declares: LZMA's dictionary and zstd's window
// (zstd's own default ceiling, so later frames that the library checks meet the same one). Deflate
// (32 KiB), deflate64 (64 KiB) and bzip2 (at most 900 kB blocks) are bounded by their formats.
inline constexpr std::uint64_t MAX_DECODER_WINDOW = 128ull << 20;

// The refusal for an archive in which two entries share bytes (a local header or data): a few
// compressed bytes named by many entries would unpack many times over. Reads each local header.
Status check_no_overlap(int fd, const std::vector<Entry>& entries);

// The window or dictionary that an entry's compressed data declares in its first bytes (0 for methods
// whose format bounds it). Failure: the entry is too short to hold its header.
Result<std::uint64_t> declared_window(std::uint16_t method, const std::uint8_t* data, std::size_t size);

// The refusal for an entry whose declared window is over `limit`, or nothing. Reads the entry's first bytes.
Status check_window(int fd, const Entry& entry, std::uint64_t limit = MAX_DECODER_WINDOW);

// Streams entry's decompressed bytes into push. Damaged or unsupported content answers the reader's
// text; a declared window over `window_limit` is refused before any decoder is made.
Status read_entry(int fd, const Entry& entry, const PushBytes& push, std::uint64_t window_limit = MAX_DECODER_WINDOW);

// CRC-32 (zip's polynomial) continued over data.
std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

// An entry name: the bytes when they are valid UTF-8, else read as code page 437.
std::string decode_name(const std::string& raw);

}  // namespace nuvel::zip
