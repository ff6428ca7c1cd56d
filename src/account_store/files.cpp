/*
 * Handles the disk side of an account switch: folder names, the journal, an account's part of the
 * settings, and the moves and deletions of store files. A journal goes out through to_json and
 * write_atomic and comes back through read_journal and parse_journal, which checks its shape but
 * not whether the phase is a known one. Moves go item by item through rename, which refuses a
 * taken target. Nothing is remembered between calls; what survives a crash is what these functions
 * have put on disk, which is why writes, renames and the journal's removal are followed by a
 * folder sync.
 */
#include "account_store/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "store/sidecar.hpp"

namespace nuvel::account_store {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// Starts the errors of parse_journal; a failure to read the file at all is reported by
// read_journal as plain system text.
constexpr const char* RECORD_PREFIX = "account switch record: ";

std::string system_text(int err) { return std::strerror(err); }

// stat() that follows links: true when something is there.
bool exists_following(const fs::path& p) {
  struct stat st;
  // Any stat failure counts as absent, a dangling link included. In rename() the no-replace flag
  // still refuses such a link at the target.
  return ::stat(p.c_str(), &st) == 0;
}

// Whole file, or the errno of the failure (ENOENT for a missing file).
Result<std::string> read_file(const fs::path& p, int* err_out) {
  // err_out is written only on failure, so callers set it to 0 first.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err_out = errno;
    return error(system_text(errno));
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data came; nothing is lost by trying again.
      if (errno == EINTR) continue;
      *err_out = errno;
      ::close(fd);
      // Uses the saved code, because close() may have changed errno.
      return error(system_text(*err_out));
    }
    if (n == 0) break;
    text.append(buf, std::size_t(n));
  }
  ::close(fd);
  return text;
}

// Removes the JSON library's bracketed tag so that the message starts with the reason; text
// without the tag is returned whole.
std::string reader_message(const Json::exception& e) {
  std::string what = e.what();
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  if (auto close = what.find("] "); what.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
    return what.substr(close + 2);
  return what;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up stay above 0x20, so UTF-8 text passes through unescaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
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

// An id that passes contains neither a slash nor a dot, so as a folder name it stays exactly one
// level below accounts.
Result<std::string> checked(const std::string& id) {
  bool ok = !id.empty() && id.size() <= 64;
  // The ranges are spelled out so that the locale cannot widen what counts as a letter.
  for (char c : id) ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok) return error("not an account id: " + debug_quoted(id));
  return id;
}

// This and the five builders below only join names: they create nothing and do not check uid, so
// pass ids that went through checked().
fs::path accounts_dir(const fs::path& data) { return data / ACCOUNTS_DIR; }
fs::path aside(const fs::path& data, const std::string& uid) { return accounts_dir(data) / uid; }
fs::path fresh(const fs::path& data, const std::string& uid) { return accounts_dir(data) / ("." + uid + ".fresh"); }
fs::path incoming(const fs::path& data, const std::string& uid) {
  return accounts_dir(data) / ("." + uid + ".incoming");
}
fs::path partial(const fs::path& data, const std::string& uid) { return accounts_dir(data) / ("." + uid + ".partial"); }
fs::path discard(const fs::path& data, const std::string& uid) { return accounts_dir(data) / ("." + uid + ".discard"); }

std::string Journal::debug() const {
  return "Journal { out: " + debug_quoted(out) + ", keep_out: " + (keep_out ? "true" : "false") +
         ", in_: " + debug_quoted(in) + ", in_was_aside: " + (in_was_aside ? "true" : "false") +
         ", phase: " + debug_quoted(phase) + " }";
}

std::string Journal::to_json() const {
  // The ordered type keeps the keys as they are set here; plain json would sort them and put "in"
  // first. dump() throws on invalid UTF-8, which ids from checked() cannot contain.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["out"] = out;
  j["keepOut"] = keep_out;
  j["in"] = in;
  j["inWasAside"] = in_was_aside;
  j["phase"] = phase;
  return j.dump();
}

Result<Journal> parse_journal(std::string_view bytes) {
  static constexpr const char* KEYS[] = {"out", "keepOut", "in", "inWasAside", "phase"};
  std::set<std::string> seen;
  std::optional<std::string> duplicate;
  // The finished value holds a key only once, so a repeat can be noticed only during parsing.
  // Depth 1 is the outermost object; keys nested deeper are left out.
  auto note_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1) {
      std::string key = parsed.get<std::string>();
      if (!seen.insert(key).second && !duplicate) duplicate = key;
    }
    return true;
  };
  Json value;
  try {
    // Empty input and text after the closing brace also throw here.
    value = Json::parse(bytes.begin(), bytes.end(), note_keys);
  } catch (const Json::exception& e) {
    return error(RECORD_PREFIX + reader_message(e));
  }

  // Pointers into value, indexed in the order of KEYS, so the object and array forms share the
  // type checks below.
  const Json* fields[5] = {};
  if (value.is_object()) {
    // Going through KEYS in order makes the first bad key the one reported: with only "out"
    // present, the error names keepOut.
    for (int i = 0; i < 5; ++i) {
      if (duplicate && *duplicate == KEYS[i])
        return error(RECORD_PREFIX + std::string("duplicate field `") + KEYS[i] + "`");
      auto it = value.find(KEYS[i]);
      if (it == value.end()) return error(RECORD_PREFIX + std::string("missing field `") + KEYS[i] + "`");
      fields[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() != 5)
      return error(RECORD_PREFIX + std::string("invalid length ") + std::to_string(value.size()) +
                   ", expected a journal of 5 values");
    for (int i = 0; i < 5; ++i) fields[i] = &value[std::size_t(i)];
  } else {
    return error(RECORD_PREFIX + std::string("invalid type: expected a journal object"));
  }
  // Positions 0, 2 and 4 are out, in and phase; 1 and 3 are the two flags. After these checks the
  // get calls below cannot throw over a wrong type.
  for (int i : {0, 2, 4})
    if (!fields[i]->is_string())
      return error(RECORD_PREFIX + std::string("invalid type for `") + KEYS[i] + "`: expected a string");
  for (int i : {1, 3})
    if (!fields[i]->is_boolean())
      return error(RECORD_PREFIX + std::string("invalid type for `") + KEYS[i] + "`: expected a boolean");
  Journal j;
  j.out = fields[0]->get<std::string>();
  j.keep_out = fields[1]->get<bool>();
  j.in = fields[2]->get<std::string>();
  j.in_was_aside = fields[3]->get<bool>();
  j.phase = fields[4]->get<std::string>();
  return j;
}

Result<std::optional<Journal>> read_journal(const fs::path& data) {
  int err = 0;
  auto bytes = read_file(data / JOURNAL_NAME, &err);
  if (!bytes) {
    if (err == ENOENT) return std::optional<Journal>{};
    return std::move(bytes).take_error();
  }
  NUVEL_TRY(Journal j, parse_journal(*bytes));
  return std::optional<Journal>(std::move(j));
}

Status write_journal(const fs::path& data, const Journal& journal) {
  return write_atomic(data / JOURNAL_NAME, journal.to_json());
}

Status clear_journal(const fs::path& data) {
  if (::unlink((data / JOURNAL_NAME).c_str()) != 0) {
    if (errno == ENOENT) return {};
    return error(system_text(errno));
  }
  // Without this a power cut could bring the journal back, and the next open would take a finished
  // switch for an unfinished one.
  sync_dir(data);
  return {};
}

Status write_atomic(const fs::path& file, std::string_view bytes) {
  fs::path tmp = file;
  // The temporary file sits in the same folder, since rename cannot cross file systems.
  // account-switch.json becomes account-switch.tmp-write, so targets that differ only in extension
  // would share it.
  tmp.replace_extension("tmp-write");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return error(system_text(errno));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return error(system_text(err));
    }
    // write() may take only part of the bytes; the loop goes on with the rest.
    p += n;
    left -= std::size_t(n);
  }
  // The data must reach the disk before the rename, or after a power cut the final name could lead
  // to incomplete contents.
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return error(system_text(err));
  }
  if (::close(fd) != 0) return error(system_text(errno));
  // The target changes in one step: readers find the old contents or the new, and a failure up to
  // here leaves the old file untouched.
  if (::rename(tmp.c_str(), file.c_str()) != 0) return error(system_text(errno));
  sync_dir(file.parent_path());
  return {};
}

void sync_dir(const fs::path& folder) { store::sync_folder(folder); }

Result<Json> read_settings(const fs::path& data) {
  int err = 0;
  auto bytes = read_file(data / SETTINGS_NAME, &err);
  if (!bytes) {
    // Only a missing file counts as empty settings; an empty file is a parse error.
    if (err == ENOENT) return Json::object();
    return std::move(bytes).take_error();
  }
  try {
    return Json::parse(*bytes);
  } catch (const Json::exception& e) {
    return error("settings.json: " + reader_message(e));
  }
}

nlohmann::ordered_json list_of(const Json& settings) {
  nlohmann::ordered_json list = nlohmann::ordered_json::object();
  list["workspaces"] = nlohmann::ordered_json::array();
  list["lastOpenedWorkspaceId"] = nullptr;
  if (!settings.is_object()) return list;
  // The value is copied whatever its type, so an unexpected shape survives being saved and put
  // back.
  if (auto it = settings.find("workspaces"); it != settings.end()) list["workspaces"] = nlohmann::ordered_json(*it);
  if (auto it = settings.find("lastOpenedWorkspaceId"); it != settings.end())
    list["lastOpenedWorkspaceId"] = nlohmann::ordered_json(*it);
  return list;
}

Status rename(const fs::path& from, const fs::path& to) {
  auto refused = [&] { return error(to.string() + " already exists \u2014 refusing to mix two stores"); };
  if (exists_following(to)) return refused();
  // RENAME_NOREPLACE closes the gap between the check and the rename; file systems without it
  // (EINVAL) fall back to the plain rename after the check above.
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  // A plain rename would replace a file or an empty folder, so on this path the check above is
  // what refuses.
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) rc = ::rename(from.c_str(), to.c_str());
  if (rc != 0) {
    // Something appeared at the target after the check; the caller gets the same refusal.
    if (errno == EEXIST) return refused();
    return error("move " + from.string() + " \u2192 " + to.string() + ": " + system_text(errno));
  }
  // A move changes two folders, one gaining the name and one losing it, so both are flushed.
  sync_dir(to.parent_path());
  sync_dir(from.parent_path());
  return {};
}

Status move_items(const fs::path& from, const fs::path& to, const std::function<Status()>& after_each) {
  for (const char* item : STORE_ITEMS) {
    // Skipping absent items lets a move that stopped half way be run again: it carries on with
    // what is still in from.
    if (!exists_following(from / item)) continue;
    // Qualified because the path arguments would also bring in std::filesystem::rename and make
    // the call ambiguous.
    NUVEL_CHECK(account_store::rename(from / item, to / item));
    if (after_each) NUVEL_CHECK(after_each());
  }
  return {};
}

Status remove_tree(const fs::path& folder) {
  std::error_code ec;
  // With an error code this reports failures instead of throwing. A failure can leave part of the
  // tree, and a second call deletes what remains.
  fs::remove_all(folder, ec);
  if (ec) return error(ec.message());
  return {};
}

}  // namespace nuvel::account_store
