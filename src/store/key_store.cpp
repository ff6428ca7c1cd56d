/*
 * Names the secret-store item of a data folder and provides the in-memory secret store. A factory
 * binds one entry to the shared keychain, and the resulting key store forwards its calls there.
 * Each of these calls first passes the fault check and then works on the item map, with the mutex
 * taken separately for the two steps.
 */
#include "store/key_store.hpp"

#include <algorithm>
#include <cstring>

namespace nuvel::store {

namespace fs = std::filesystem;

namespace {

// Canonical when the folder exists; otherwise the path as written, rebuilt from its components.
fs::path canonical_or_normal(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (!ec) return c;
  fs::path out;
  for (auto& part : p) {
    // Dropping empty and "." parts makes spellings of a missing folder agree: "/a/./b/" becomes
    // "/a/b". A ".." stays, since resolving it needs the real folders.
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

class MemoryKeyStore : public KeyStore {
 public:
  MemoryKeyStore(std::shared_ptr<MemoryKeychain> chain, KeychainEntry entry)
      : chain_(std::move(chain)), entry_(std::move(entry)) {}
  KeyResult<std::optional<KeyBytes>> get_master_key() override { return chain_->get(entry_); }
  KeyStatus set_master_key(const KeyBytes& key) override { return chain_->set(entry_, key); }
  KeyStatus delete_master_key(DeleteMode mode) override { return chain_->remove(entry_, mode); }

 private:
  std::shared_ptr<MemoryKeychain> chain_;
  KeychainEntry entry_;
};

}  // namespace

KeychainEntry keychain_entry_for(std::string service, const fs::path& store_dir, const fs::path& app_data_dir) {
  auto store = canonical_or_normal(store_dir);
  auto app = canonical_or_normal(app_data_dir);
  KeychainEntry entry{std::move(service), MASTER_KEY_ACCOUNT};
  // The comparison goes component by component. With the app folder at /d/app, a store in /d/app/x
  // gets "db-master-key@/d/app/x", while /d/app itself keeps the bare account.
  if (!std::equal(store.begin(), store.end(), app.begin(), app.end())) {
    entry.account.push_back('@');
    entry.account.append(lossy_utf8(store.string()));
  }
  return entry;
}

KeyStoreFactory MemoryKeychain::factory() {
  // The keychain must already be owned by a shared_ptr, or this throws. The factory and its key
  // stores share that ownership, so the items outlive the caller's own pointer.
  auto self = shared_from_this();
  return [self](const KeychainEntry& entry) -> std::unique_ptr<KeyStore> {
    return std::make_unique<MemoryKeyStore>(self, entry);
  };
}

void MemoryKeychain::set_fault(Fault fault) {
  std::lock_guard lock(mutex_);
  fault_ = std::move(fault);
}

void MemoryKeychain::put(const KeychainEntry& entry, std::string bytes) {
  std::lock_guard lock(mutex_);
  items_[{entry.service, entry.account}] = std::move(bytes);
}

std::optional<std::string> MemoryKeychain::item(const KeychainEntry& entry) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({entry.service, entry.account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryKeychain::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

std::optional<KeyError> MemoryKeychain::fault(Op op, const KeychainEntry& entry, DeleteMode mode) {
  // The hook is copied under the lock but called after its release, so it may itself use item() or
  // put() without deadlocking on the mutex.
  Fault f;
  {
    std::lock_guard lock(mutex_);
    f = fault_;
  }
  if (entry.service.empty() || entry.account.empty())
    return key_error(KeyErrorKind::Other, "the secret store needs a service and an account");
  return f ? f(op, entry, mode) : std::nullopt;
}

KeyResult<std::optional<KeyBytes>> MemoryKeychain::get(const KeychainEntry& entry) {
  if (auto e = fault(Op::Get, entry, DeleteMode::Normal)) return *e;
  auto bytes = item(entry);
  if (!bytes) return std::optional<KeyBytes>{};
  // put() accepts values of any length, so the size is checked before the fixed 32-byte copy; a
  // 31-byte item is an error, not a missing key.
  if (bytes->size() != 32) return key_error(KeyErrorKind::Locked, "master key in Keychain has unexpected length");
  KeyBytes key;
  std::memcpy(key.data(), bytes->data(), 32);
  return std::optional<KeyBytes>(key);
}

KeyStatus MemoryKeychain::set(const KeychainEntry& entry, const KeyBytes& key) {
  if (auto e = fault(Op::Set, entry, DeleteMode::Normal)) return *e;
  put(entry, std::string(reinterpret_cast<const char*>(key.data()), key.size()));
  return key_ok();
}

KeyStatus MemoryKeychain::remove(const KeychainEntry& entry, DeleteMode mode) {
  if (auto e = fault(Op::Delete, entry, mode)) return *e;
  std::lock_guard lock(mutex_);
  items_.erase({entry.service, entry.account});
  return key_ok();
}

}  // namespace nuvel::store
