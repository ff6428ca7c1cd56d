#pragma once
// Why the store cannot be opened (`KeyError`), how file-system and SQLite failures are classified,
// and the one text form in which a failed store write reaches the page (`save_error`).
#include <string>
#include <string_view>

#include "store/db.hpp"
#include "store/states.hpp"

namespace nuvel::store {

enum class KeyErrorKind { Locked, DiskFull, AlreadyRunning, AccessDenied, Unavailable, PermissionNeeded, Other };

struct KeyError {
  KeyErrorKind kind;
  std::string message;

  // The kind's prefix and the message, as logs and lock reasons show it.
  std::string display() const;
  // Kind("message") with quotes, backslashes and control characters escaped.
  std::string debug() const;
};

inline KeyError key_error(KeyErrorKind kind, std::string message) { return KeyError{kind, std::move(message)}; }

// "database locked: ", "out of disk space: ", ...; empty for Other.
const char* key_error_prefix(KeyErrorKind kind);

// The text in double quotes with quotes, backslashes and control characters escaped, as the
// store's debug forms and messages show names.
std::string debug_quoted(std::string_view text);

// A failed file-system call (`errno` value) in a context: DiskFull for ENOSPC and EDQUOT,
// AccessDenied for EACCES and EPERM, Unavailable otherwise.
KeyError classify_io_error(int err, std::string_view context);

// The SQLite result-code rule: the kind that a primary result code (low eight bits) gives.
KeyErrorKind kind_for_sqlite_code(int code);
LockKind lock_kind_for_sqlite_code(int code);
// A SQLite failure while the store is opened or keyed: "<context>: <SQLite text>".
KeyError sqlite_key_error(int code, std::string_view context, std::string_view text);

LockKind lock_kind_for(KeyErrorKind kind);
LockState lock_state_from(const KeyError& e);
// A failed step of the open: the reason is the code's display prefix, the stage, ": " and the text.
LockState stage_lock_state(int sqlite_code, std::string_view stage, std::string_view text);

// "[<kind>] <stage>: <SQLite text>". A code of 0 (no SQLite failure) gives "unavailable".
std::string save_error(std::string_view stage, int sqlite_code, std::string_view text);
// The same for a statement that just failed on `db`, taking the code from the connection.
Error save_error(const Db& db, std::string_view stage, std::string_view text);

// UTF-8 checks for texts that come from files, paths and the environment.
bool valid_utf8(std::string_view text);
// Invalid bytes become U+FFFD.
std::string lossy_utf8(std::string_view text);

}  // namespace nuvel::store
