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

}  // namespace nuvel::store
