/*
 * Finds embedded files and pages by key and unpacks file contents. Both maps share one lookup: a
 * hash picks a displacement, the two together pick a single candidate, and a key comparison
 * accepts or rejects it. get() hands the entry it finds to decompress(), while csp_hashes() uses
 * the page map to extend the shared script list.
 */
#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <stdexcept>

namespace nuvel::assets {
namespace {

template <class Item>
const Item* lookup(std::uint64_t hash_key, std::span<const Displacement> displacements, std::span<const Item> items,
                   std::string_view key) {
  // Both sizes are divisors below, so an empty map has to leave here; a table built without pages
  // relies on this.
  if (items.empty() || displacements.empty()) return nullptr;
  const KeyHashes h = key_hashes(hash_key, key);
  const Displacement d = displacements[h.g % displacements.size()];
  const Item& item = items[displaced_index(h, d, static_cast<std::uint32_t>(items.size()))];
  return item.key == key ? &item : nullptr;
}

}  // namespace

const AssetEntry* AssetTable::find(std::string_view key) const {
  return lookup(hash_key_, displacements_, entries_, key);
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return decompress(*entry);
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view page) const {
  std::vector<std::string> sources(script_hashes_.begin(), script_hashes_.end());
  if (const PageHashes* own = lookup(hash_key_, page_displacements_, pages_, page)) {
    sources.insert(sources.end(), own->hashes.begin(), own->hashes.end());
  }
  return sources;
}

std::vector<std::uint8_t> decompress(const AssetEntry& entry) {
  std::vector<std::uint8_t> out(entry.size);
  std::uint8_t spare = 0;  // the decoder wants a real buffer also for an empty file
  // In: the room in the buffer; out: the count written. A longer stream fails in the decoder, a
  // shorter one at the size comparison.
  std::size_t decoded = entry.size;
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(entry.value.size(), reinterpret_cast<const std::uint8_t*>(entry.value.data()), &decoded,
                              out.empty() ? &spare : out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
    throw std::logic_error("asset table: entry " + std::string(entry.key) + " does not decompress to its size");
  }
  return out;
}

}  // namespace nuvel::assets
