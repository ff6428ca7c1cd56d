#pragma once
// The managed-state registry: one shared instance per type, installed at start-up or later by the
// store's recovery commands, looked up by type when a command's parameter comes up.
#include <any>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace nuvel::commands {

class States {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    map_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = map_.find(std::type_index(typeid(T)));
    if (it == map_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }
  template <class T>
  void unmanage() {
    std::lock_guard lock(mutex_);
    map_.erase(std::type_index(typeid(T)));
  }

 private:
  mutable std::mutex mutex_;  // guards map_ only; states lock themselves
  std::unordered_map<std::type_index, std::any> map_;
};

}  // namespace nuvel::commands
