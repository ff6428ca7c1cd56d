#pragma once
// The instance lock of non-production builds: an exclusive, non-blocking flock on "nuvel.lock" in
// the data folder, taken before the store opens and kept until the process ends.
#include <filesystem>
#include <optional>

#include "core/guarded.hpp"
#include "store/key_store.hpp"

namespace nuvel::store {

class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  ~InstanceLock();

  // Takes the lock for `folder`; taking it again for the same folder succeeds at once.
  KeyStatus acquire(const std::filesystem::path& folder);
  std::optional<std::filesystem::path> held_folder();

 private:
  struct Held {
    std::filesystem::path folder;
    int fd = -1;
  };
  Guarded<std::optional<Held>> held_;  // the mutex is held for the whole of acquire
};

// The process-wide lock (`HELD`).
InstanceLock& process_instance_lock();

}  // namespace nuvel::store
