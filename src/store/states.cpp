#include "store/states.hpp"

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

}  // namespace nuvel::store
