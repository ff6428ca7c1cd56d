#pragma once
// The store's managed states. Lock order: `YDocDb` first whenever another lock is held with it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/guarded.hpp"
#include "store/db.hpp"

namespace nuvel::store {

enum class LockKind { Locked, DiskFull, AlreadyRunning, AccessDenied, Unavailable, PermissionNeeded };

// "locked", "disk-full", ... as the page reads them.
const char* lock_kind_name(LockKind kind);
// "Locked", "DiskFull", ... as start-up logs them.
const char* lock_kind_variant(LockKind kind);

struct LockState {
  LockKind kind;
  std::string reason;
};

// The open store: one connection behind one mutex; an account switch swaps the connection inside it.
struct YDocDb {
  Guarded<Db> db;
};

// Either open (no state) or why the store is locked.
struct DbLock {
  Guarded<std::optional<LockState>> state;
};

using KeyBytes = std::array<std::uint8_t, 32>;

// The attachment key; present only while the store is open. Copy it out and release the lock.
struct AttachKey {
  Guarded<KeyBytes> key;
};

}  // namespace nuvel::store
