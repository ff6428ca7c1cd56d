#pragma once
// The embedded asset table: every file of the web UI's distribution folder, compiled into the program.
//
// Layout (written by tools/asset_table_gen.cpp as C++ constant data; nothing is copied at start):
//   - entries: (key, value, size). The key is the file's path below the distribution folder with a
//     leading "/" ("/index.html", "/assets/index-Ab3_x9-Q.js", "/emoji/1f9d3-1f3fb.svg"). The value is
//     the file's bytes as one Brotli stream, always, also when that is larger than the file. size is
//     the decompressed length, which must match exactly.
//   - the entry map: one 64-bit hash key and one displacement pair per bucket (about one bucket per
//     five keys); see perfect_hash.hpp. Every key lands on its own entry; an absent key lands on some
//     entry and is rejected by comparing the key itself.
//   - the script-hash list: the 'sha256-<Base64>' policy sources of the scripts the shell places into
//     every page, sorted by text.
//   - the page map: a second map of the same kind (same hash key) from each HTML page's key to the
//     policy sources of its inline scripts.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/perfect_hash.hpp"

namespace nuvel::assets {

struct AssetEntry {
  std::string_view key;
  std::string_view value;  // Brotli stream
  std::uint32_t size;      // decompressed length
};

struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

class AssetTable {
 public:
  constexpr AssetTable(std::uint64_t hash_key, std::span<const Displacement> displacements,
                       std::span<const AssetEntry> entries, std::span<const std::string_view> script_hashes,
                       std::span<const Displacement> page_displacements, std::span<const PageHashes> pages)
      : hash_key_(hash_key),
        displacements_(displacements),
        entries_(entries),
        script_hashes_(script_hashes),
        page_displacements_(page_displacements),
        pages_(pages) {}

  // The entry stored under `key`, or null.
  const AssetEntry* find(std::string_view key) const;
  // The decompressed bytes of the entry, or nothing when the key is absent.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every entry, in table order.
  std::span<const AssetEntry> iter() const { return entries_; }
  // The script-hash list followed by the page's own inline-script sources.
  std::vector<std::string> csp_hashes(std::string_view page) const;

  std::uint64_t hash_key() const { return hash_key_; }
  std::span<const Displacement> displacements() const { return displacements_; }

 private:
  std::uint64_t hash_key_;
  std::span<const Displacement> displacements_;
  std::span<const AssetEntry> entries_;
  std::span<const std::string_view> script_hashes_;
  std::span<const Displacement> page_displacements_;
  std::span<const PageHashes> pages_;
};

// Decompresses one entry. A stream that does not decode to exactly `size` bytes means the table was
// built wrong: that is a bug and throws.
std::vector<std::uint8_t> decompress(const AssetEntry& entry);

// The program's own table. Defined only by the file the build generates for the `nuvel` executable;
// the core library never calls it, so the core and its tests link without it.
const AssetTable& embedded();

}  // namespace nuvel::assets
