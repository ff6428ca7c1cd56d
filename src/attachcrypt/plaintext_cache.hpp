#pragma once
// The decrypted-picture cache: recently used plaintexts by key, bounded by their total size and
// emptied least recently used first. Keys are the resolved paths of sealed files (what the path
// guard answered), so every spelling of one file shares one entry and a delete invalidates it.
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/guarded.hpp"

namespace nuvel::attachcrypt {

inline constexpr std::size_t ATTACH_CACHE_CAPACITY = 96u * 1024 * 1024;  // 100,663,296 bytes

class PlaintextCache {
 public:
  explicit PlaintextCache(std::size_t capacity = ATTACH_CACHE_CAPACITY) : capacity_(capacity) {}
  // The index holds views into the list nodes: moving keeps the nodes, copying would not.
  PlaintextCache(PlaintextCache&&) = default;
  PlaintextCache& operator=(PlaintextCache&&) = default;
  PlaintextCache(const PlaintextCache&) = delete;
  PlaintextCache& operator=(const PlaintextCache&) = delete;

  // A copy of the value; makes the key the most recently used. Absent keys leave the order alone.
  std::optional<std::vector<std::uint8_t>> get(const std::string& key);
  // Stores a copy as the most recently used. A value longer than the capacity is not kept, and any
  // older value of the key is dropped all the same.
  void put(const std::string& key, std::vector<std::uint8_t> value);
  void remove(const std::string& key);
  // Every key that begins with `prefix` (plain byte prefix; callers pass a folder path and "/").
  void remove_under(std::string_view prefix);
  void clear();

  std::size_t total() const { return total_; }
  std::size_t size() const { return index_.size(); }
  std::size_t capacity() const { return capacity_; }
  // Keys from least to most recently used (for tests).
  std::vector<std::string> order() const;

 private:
  struct Entry {
    std::string key;
    std::vector<std::uint8_t> value;
  };
  using List = std::list<Entry>;  // front: least recently used

  std::size_t capacity_;
  std::size_t total_ = 0;
  List entries_;
  std::unordered_map<std::string_view, List::iterator> index_;  // views into the entries' keys
};

// ATTACH_CACHE: the process-wide cache, created on first use. A poisoned lock means "no cache":
// callers neither read nor fill it.
Guarded<PlaintextCache>& attach_cache();

// Conveniences that skip the work when the lock is poisoned.
void attach_cache_put(const std::string& key, std::vector<std::uint8_t> value);
std::optional<std::vector<std::uint8_t>> attach_cache_get(const std::string& key);
void attach_cache_remove(const std::string& key);
void attach_cache_remove_under(std::string_view prefix);
// For the store's reset and account switch (StoreEnv::clear_picture_cache).
void clear_attach_cache();

}  // namespace nuvel::attachcrypt
