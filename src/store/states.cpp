/*
 * Names the lock kinds and makes store work that can wait stand back for page reads. A read raises
 * a shared count through Waiting and lowers it once it holds the store; lock_after_reads waits for
 * that count to reach zero, or for its time to run out, before it keeps the store lock.
 */
#include "store/states.hpp"

#include <algorithm>

namespace nuvel::store {

const char* lock_kind_name(LockKind kind) {
  switch (kind) {
    case LockKind::Locked: return "locked";
    case LockKind::DiskFull: return "disk-full";
    case LockKind::AlreadyRunning: return "already-running";
    case LockKind::AccessDenied: return "access-denied";
    case LockKind::Unavailable: return "unavailable";
    case LockKind::PermissionNeeded: return "permission-needed";
  }
  return "unavailable";
}

const char* lock_kind_variant(LockKind kind) {
  switch (kind) {
    case LockKind::Locked: return "Locked";
    case LockKind::DiskFull: return "DiskFull";
    case LockKind::AlreadyRunning: return "AlreadyRunning";
    case LockKind::AccessDenied: return "AccessDenied";
    case LockKind::Unavailable: return "Unavailable";
    case LockKind::PermissionNeeded: return "PermissionNeeded";
  }
  return "Unavailable";
}

ReadTurns::Waiting::Waiting(ReadTurns& turns) : turns_(&turns) {
  std::lock_guard lock(turns_->mutex_);
  ++turns_->waiting_;
}

void ReadTurns::Waiting::holding() {
  // A null pointer marks a read already counted out, so the destructor after an explicit call does
  // not lower the count twice.
  if (!turns_) return;
  {
    std::lock_guard lock(turns_->mutex_);
    --turns_->waiting_;
  }
  turns_->changed_.notify_all();
  turns_ = nullptr;
}

void ReadTurns::let_reads_go_first(std::chrono::milliseconds most) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, most, [this] { return waiting_ == 0; });
}

bool ReadTurns::reads_waiting() {
  std::lock_guard lock(mutex_);
  return waiting_ > 0;
}

Result<Guarded<Db>::Lock> YDocDb::lock_after_reads(std::chrono::milliseconds most) {
  // The deadline is fixed once, so repeated rounds share one allowance instead of each waiting the
  // full time.
  const auto until = std::chrono::steady_clock::now() + most;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    reads.let_reads_go_first(std::max(left, std::chrono::milliseconds(0)));
    // When the loop goes round again this lock is released, which lets the waiting read in.
    auto lock = db.lock();
    // The mutex is not fair: a read that came while this work was queued for it may still be waiting.
    if (!lock || !reads.reads_waiting() || std::chrono::steady_clock::now() >= until) return lock;
  }
}

}  // namespace nuvel::store
