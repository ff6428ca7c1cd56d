#pragma once
// The master key store: one item per data folder in the user's secret store, named by the
// application identifier (`service`) and the folder (`account`), holding 32 raw bytes. The store
// code reaches it only through `KeyStore`; the desktop build uses the Secret Service, tests use
// `MemoryKeychain`.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "store/states.hpp"
#include "store/store_errors.hpp"

namespace nuvel::store {

// A value or the KeyError that explains why the store cannot be opened.
template <class T>
class [[nodiscard]] KeyResult {
 public:
  KeyResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  KeyResult(KeyError e) : v_(std::in_place_index<1>, std::move(e)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  T& operator*() & { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const KeyError& error() const { return std::get<1>(v_); }
  KeyError take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, KeyError> v_;
};
using KeyStatus = KeyResult<std::monostate>;
inline KeyStatus key_ok() { return std::monostate{}; }


struct KeychainEntry {
  std::string service;
  std::string account;
};

inline constexpr const char* MASTER_KEY_ACCOUNT = "db-master-key";

// The item of a store folder: account "db-master-key" for the application data folder itself,
// else "db-master-key@" + the canonical folder.
KeychainEntry keychain_entry_for(std::string service, const std::filesystem::path& store_dir,
                                 const std::filesystem::path& app_data_dir);

enum class DeleteMode { Normal, Quietly };  // Quietly: never shows the user a prompt

class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The 32-byte master key; nothing when the item does not exist.
  virtual KeyResult<std::optional<KeyBytes>> get_master_key() = 0;
  // Creates the item or replaces its data.
  virtual KeyStatus set_master_key(const KeyBytes& key) = 0;
  // A missing item counts as deleted. `Quietly` applies to this call only.
  virtual KeyStatus delete_master_key(DeleteMode mode) = 0;
  KeyStatus delete_master_key() { return delete_master_key(DeleteMode::Normal); }
  KeyStatus delete_master_key_quietly() { return delete_master_key(DeleteMode::Quietly); }
};

// Makes the key store of one item; building it never touches the secret store.
using KeyStoreFactory = std::function<std::unique_ptr<KeyStore>(const KeychainEntry&)>;

// An in-memory secret store for tests, with injected faults. Items are shared by every key store
// made from the same keychain, so current and retired stores see one another's items.
class MemoryKeychain : public std::enable_shared_from_this<MemoryKeychain> {
 public:
  enum class Op { Get, Set, Delete };
  // Returns an error to fail that call instead of running it.
  using Fault = std::function<std::optional<KeyError>(Op, const KeychainEntry&, DeleteMode)>;

  KeyStoreFactory factory();
  void set_fault(Fault fault);
  // Direct access to the items, for arranging and checking tests. Values may be any length.
  void put(const KeychainEntry& entry, std::string bytes);
  std::optional<std::string> item(const KeychainEntry& entry) const;
  std::size_t size() const;

  // Used by its key stores.
  KeyResult<std::optional<KeyBytes>> get(const KeychainEntry& entry);
  KeyStatus set(const KeychainEntry& entry, const KeyBytes& key);
  KeyStatus remove(const KeychainEntry& entry, DeleteMode mode);

 private:
  std::optional<KeyError> fault(Op op, const KeychainEntry& entry, DeleteMode mode);
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;  // guarded by mutex_
  Fault fault_;                                                      // guarded by mutex_
};

}  // namespace nuvel::store
