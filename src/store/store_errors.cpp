/*
 * Sorts file-system and SQLite failures into a few kinds and builds the texts that logs, lock
 * reasons and failed writes show. An errno or SQLite code first becomes a KeyErrorKind, which
 * lock_kind_for then maps to the LockKind the page knows; the open path wraps this in a LockState,
 * and failed writes put the kind's name in brackets. The UTF-8 helpers at the end stand apart and
 * share one sequence decoder.
 */
#include "store/store_errors.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>

namespace nuvel::store {

const char* key_error_prefix(KeyErrorKind kind) {
  switch (kind) {
    case KeyErrorKind::Locked: return "database locked: ";
    case KeyErrorKind::DiskFull: return "out of disk space: ";
    case KeyErrorKind::AlreadyRunning: return "database in use by another instance: ";
    case KeyErrorKind::AccessDenied: return "access denied: ";
    case KeyErrorKind::Unavailable: return "database unavailable: ";
    case KeyErrorKind::PermissionNeeded: return "keychain permission needed: ";
    case KeyErrorKind::Other: return "";
  }
  return "";
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned so that bytes from 0x80 up are not negative; otherwise the control-character
  // test would catch them and break UTF-8 text apart.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

std::string KeyError::display() const { return key_error_prefix(kind) + message; }

std::string KeyError::debug() const {
  // Indexed by the enum's value, so the order must match KeyErrorKind.
  static constexpr const char* NAMES[] = {"Locked",      "DiskFull",         "AlreadyRunning", "AccessDenied",
                                          "Unavailable", "PermissionNeeded", "Other"};
  std::string out = NAMES[int(kind)];
  out += "(" + debug_quoted(message) + ")";
  return out;
}

KeyError classify_io_error(int err, std::string_view context) {
  std::string message(context);
  message += ": ";
  message += std::strerror(err);
  message += " (os error " + std::to_string(err) + ")";
  KeyErrorKind kind = KeyErrorKind::Unavailable;
  if (err == ENOSPC || err == EDQUOT) {
    kind = KeyErrorKind::DiskFull;
  } else if (err == EACCES || err == EPERM) {
    kind = KeyErrorKind::AccessDenied;
  }
  return {kind, std::move(message)};
}

KeyErrorKind kind_for_sqlite_code(int code) {
  // Extended codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
  // & 0xff is 5, SQLITE_BUSY.
  switch (code & 0xff) {
    case SQLITE_PERM:
    case SQLITE_READONLY: return KeyErrorKind::AccessDenied;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return KeyErrorKind::AlreadyRunning;
    // A wrong SQLCipher key makes the file look like no database at all, so these codes count as
    // locked.
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return KeyErrorKind::Locked;
    case SQLITE_FULL: return KeyErrorKind::DiskFull;
    default: return KeyErrorKind::Unavailable;
  }
}

LockKind lock_kind_for(KeyErrorKind kind) {
  switch (kind) {
    case KeyErrorKind::Locked: return LockKind::Locked;
    case KeyErrorKind::DiskFull: return LockKind::DiskFull;
    case KeyErrorKind::AlreadyRunning: return LockKind::AlreadyRunning;
    case KeyErrorKind::AccessDenied: return LockKind::AccessDenied;
    case KeyErrorKind::PermissionNeeded: return LockKind::PermissionNeeded;
    case KeyErrorKind::Unavailable:
    // LockKind has no Other, so it joins Unavailable.
    case KeyErrorKind::Other: return LockKind::Unavailable;
  }
  return LockKind::Unavailable;
}

LockKind lock_kind_for_sqlite_code(int code) { return lock_kind_for(kind_for_sqlite_code(code)); }

KeyError sqlite_key_error(int code, std::string_view context, std::string_view text) {
  std::string message(context);
  message += ": ";
  message += text;
  return {kind_for_sqlite_code(code), std::move(message)};
}

// The reason already contains the kind's prefix, so callers should not add it again.
LockState lock_state_from(const KeyError& e) { return LockState{lock_kind_for(e.kind), e.display()}; }

LockState stage_lock_state(int sqlite_code, std::string_view stage, std::string_view text) {
  return lock_state_from(sqlite_key_error(sqlite_code, stage, text));
}

std::string save_error(std::string_view stage, int sqlite_code, std::string_view text) {
  std::string out = "[";
  out += lock_kind_name(lock_kind_for_sqlite_code(sqlite_code));
  out += "] ";
  out += stage;
  out += ": ";
  out += text;
  return out;
}

Error save_error(const Db& db, std::string_view stage, std::string_view text) {
  // A closed connection has no code to ask for; 0 falls to the default and gives "unavailable".
  return error(save_error(stage, db.is_open() ? db.error_code() : 0, text));
}

namespace {
// Length of the valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  unsigned char c = s[i];
  // The lead byte's top bits give the length: 110 means two bytes, 1110 three, 11110 four. A stray
  // continuation byte (10...) gives 0.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. E2 82
  // AC starts at 2, becomes 0x82, then 0x20AC. For a single byte the mask drops a bit, but the
  // value is not used then.
  std::uint32_t cp = c & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  static constexpr std::uint32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and values past U+10FFFF. C0 80 decodes to 0, below the
  // two-byte minimum of 0x80, so it fails.
  if (len > 1 && (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  return len;
}
}  // namespace

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto n = utf8_sequence(text, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto n = utf8_sequence(text, i);
    if (!n) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so valid text right after a bad byte is kept. A cut-off E2 82
      // gives two replacement characters.
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace nuvel::store
