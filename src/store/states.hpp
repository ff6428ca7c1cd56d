#pragma once
// The store's managed states. Lock order: `YDocDb` first whenever another lock is held with it.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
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

// Page reads go before store work that can wait: a read counts itself as waiting until it holds
// the store, and work that can wait lets every waiting read have the store first, so opening a
// page does not queue behind background folds, search-text writes or an import. Only when such
// work starts moves; each transaction stays whole and writes keep their order among themselves.
class ReadTurns {
 public:
  // Longest that work waits for reads, so that a run of reads cannot hold it back for good.
  static constexpr std::chrono::milliseconds MOST = std::chrono::milliseconds(250);

  // A read from before it asks for the store until `holding` (or its end).
  class Waiting {
   public:
    explicit Waiting(ReadTurns& turns);
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting() { holding(); }
    void holding();

   private:
    ReadTurns* turns_;
  };

  // Returns once no read is waiting, or after `most`.
  void let_reads_go_first(std::chrono::milliseconds most = MOST);
  bool reads_waiting();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;  // guarded by mutex_
};

// The open store: one connection behind one mutex; an account switch swaps the connection inside it.
struct YDocDb {
  Guarded<Db> db;
  ReadTurns reads;

  // The store for work that can wait (see ReadTurns). Work already queued for the lock when a read
  // comes hands the lock on to it, so a read waits behind at most the transaction running then.
  Result<Guarded<Db>::Lock> lock_after_reads(std::chrono::milliseconds most = ReadTurns::MOST);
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
