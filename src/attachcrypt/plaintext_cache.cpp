/*
 * Keeps byte values in a list ordered by use, with a hash index that finds a key's node. Each
 * change updates the list, the index and the byte total together, and storing a value evicts from
 * the front until the total fits. The free functions at the end do the same on one shared cache,
 * under its lock.
 */
#include "attachcrypt/plaintext_cache.hpp"

namespace nuvel::attachcrypt {

std::optional<std::vector<std::uint8_t>> PlaintextCache::get(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  // Relinks the node at the back without copying it; list iterators survive a splice, so the index
  // needs no update.
  entries_.splice(entries_.end(), entries_, it->second);
  return it->second->value;
}

void PlaintextCache::put(const std::string& key, std::vector<std::uint8_t> value) {
  // Also keeps the key unique: emplace below would not replace an existing index entry.
  remove(key);
  if (value.size() > capacity_) return;
  total_ += value.size();
  entries_.push_back(Entry{key, std::move(value)});
  auto last = std::prev(entries_.end());
  // The view must be of the node's own key, since the parameter may not outlive the call.
  index_.emplace(std::string_view(last->key), last);
  while (total_ > capacity_ && !entries_.empty()) {
    Entry& oldest = entries_.front();
    total_ -= oldest.value.size();
    // The index entry goes before the node, because its view points into the node's key.
    index_.erase(std::string_view(oldest.key));
    entries_.pop_front();
  }
}

void PlaintextCache::remove(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return;
  // Copied out first, as erasing the index entry invalidates it.
  auto entry = it->second;
  total_ -= entry->value.size();
  index_.erase(it);
  entries_.erase(entry);
}

void PlaintextCache::remove_under(std::string_view prefix) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (std::string_view(it->key).starts_with(prefix)) {
      total_ -= it->value.size();
      index_.erase(std::string_view(it->key));
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void PlaintextCache::clear() {
  index_.clear();
  entries_.clear();
  total_ = 0;
}

std::vector<std::string> PlaintextCache::order() const {
  std::vector<std::string> keys;
  for (const auto& e : entries_) keys.push_back(e.key);
  return keys;
}

Guarded<PlaintextCache>& attach_cache() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static Guarded<PlaintextCache>* cache = new Guarded<PlaintextCache>(PlaintextCache(ATTACH_CACHE_CAPACITY));
  return *cache;
}

void attach_cache_put(const std::string& key, std::vector<std::uint8_t> value) {
  if (auto lock = attach_cache().lock()) (*lock)->put(key, std::move(value));
}

std::optional<std::vector<std::uint8_t>> attach_cache_get(const std::string& key) {
  auto lock = attach_cache().lock();
  if (!lock) return std::nullopt;
  return (*lock)->get(key);
}

void attach_cache_remove(const std::string& key) {
  if (auto lock = attach_cache().lock()) (*lock)->remove(key);
}

void attach_cache_remove_under(std::string_view prefix) {
  if (auto lock = attach_cache().lock()) (*lock)->remove_under(prefix);
}

void clear_attach_cache() {
  if (auto lock = attach_cache().lock()) (*lock)->clear();
}

}  // namespace nuvel::attachcrypt
