#pragma once
// The files of local accounts. The data folder holds one active store; stores of other accounts
// wait, closed and encrypted, under data/"accounts":
//
//   data/<store items>                  the active store
//   data/settings.json                  the page's settings; never moves with a store
//   data/account-switch.json            the switch journal, present only while a switch is unfinished
//   data/accounts/<uid>/                a store set aside, with its list.json
//   data/accounts/.<uid>.fresh          a new store being prepared for an account that has none
//   data/accounts/.<uid>.incoming       the incoming store, staged before it moves into data
//   data/accounts/.<uid>.partial        the outgoing store, gathered item by item out of data
//   data/accounts/.<uid>.discard        the outgoing store on its way to deletion
//
// An account id never starts with a dot, so the staging names cannot collide with a stored account.
//
// account-switch.json: one compact JSON object, keys in this order:
//   {"out":text,"keepOut":bool,"in":text,"inWasAside":bool,"phase":"prepare"|"out"|"in"|"strip"}
// Read back leniently: the five keys in any order (or an array of the five values in that order),
// each exactly once, unknown keys ignored, the phase as free text.
//
// list.json (only inside a store folder under "accounts"): {"workspaces":[...],"lastOpenedWorkspaceId":text|null},
// the account's part of settings.json, saved when the store leaves and put back when it returns.
//
// Every file here is written durably (temporary name, fsync, rename, fsync of the folder), and every
// rename refuses an existing target, so two stores are never merged.
#include <array>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace nuvel::account_store {

inline constexpr const char* JOURNAL_NAME = "account-switch.json";
inline constexpr const char* LIST_NAME = "list.json";
inline constexpr const char* SETTINGS_NAME = "settings.json";
inline constexpr const char* ACCOUNTS_DIR = "accounts";

// The files and folders that make up one store, in the order they move. Any may be absent.
inline constexpr std::array<const char*, 7> STORE_ITEMS = {
    "nuvel.db",  "nuvel.db-journal", "nuvel.db-wal", "nuvel.db-shm", "nuvel.keystore.json", "nuvel.keystore.json.tmp",
    "workspaces"};

// A text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

// 1 to 64 ASCII letters, digits or '-'; else "not an account id: " + the id quoted.
Result<std::string> checked(const std::string& id);

std::filesystem::path accounts_dir(const std::filesystem::path& data);
std::filesystem::path aside(const std::filesystem::path& data, const std::string& uid);
std::filesystem::path fresh(const std::filesystem::path& data, const std::string& uid);
std::filesystem::path incoming(const std::filesystem::path& data, const std::string& uid);
std::filesystem::path partial(const std::filesystem::path& data, const std::string& uid);
std::filesystem::path discard(const std::filesystem::path& data, const std::string& uid);

struct Journal {
  std::string out;
  bool keep_out = false;
  std::string in;
  bool in_was_aside = false;
  std::string phase;

  // Journal { out: "a", keep_out: true, in_: "b", in_was_aside: false, phase: "prepare" }
  std::string debug() const;
  std::string to_json() const;
  bool operator==(const Journal&) const = default;
};

// The journal's bytes as written, or "account switch record: " + why they are not a journal.
Result<Journal> parse_journal(std::string_view bytes);
// No file: no journal. Unreadable or malformed: an error, so that a damaged journal keeps the store closed.
Result<std::optional<Journal>> read_journal(const std::filesystem::path& data);
Status write_journal(const std::filesystem::path& data, const Journal& journal);
// Deletes the journal; already absent is success.
Status clear_journal(const std::filesystem::path& data);

// Writes through "<stem>.tmp-write" beside the target, fsyncs, renames over the target, fsyncs the
// folder. Failures are the system's text; a left-over temporary file is truncated by the next write.
Status write_atomic(const std::filesystem::path& file, std::string_view bytes);
// Flushes a folder's entries; failures are ignored.
void sync_dir(const std::filesystem::path& folder);

// data/settings.json as JSON of any type; missing reads as {}; malformed: "settings.json: " + why.
Result<nlohmann::json> read_settings(const std::filesystem::path& data);
// {"workspaces": settings' array (or []), "lastOpenedWorkspaceId": settings' value (or null)}.
nlohmann::ordered_json list_of(const nlohmann::json& settings);

// Renames without ever replacing: "<to> already exists — refusing to mix two stores" when anything
// is there; "move <from> → <to>: <system text>" on failure. Syncs both parent folders after.
Status rename(const std::filesystem::path& from, const std::filesystem::path& to);
// Renames each store item present in `from` to the same name in `to`; the first failure stops it.
// `after_each` runs after every item moved (a failure it returns stops the move as well).
Status move_items(const std::filesystem::path& from, const std::filesystem::path& to,
                  const std::function<Status()>& after_each = {});

// Deletes a folder with everything in it; absent is success; failures are the system's text.
Status remove_tree(const std::filesystem::path& folder);

}  // namespace nuvel::account_store
