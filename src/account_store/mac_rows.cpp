/*
 * Sorts the rows of a store's meta table by key with one predicate, which both the reader and the
 * deleter consult, so the rows carried out of one store are of the same kind as those removed from
 * another.
 */
#include "account_store/mac_rows.hpp"

#include <array>

namespace nuvel::account_store {

namespace {

constexpr std::array<std::string_view, 16> KEYS = {
    "install_id",
    "emoji-recent",
    "cache.maxBytes",
    "doc-icon-colour",
    "update-relaunch",
    "cloud-data-owner",
    "cloud-offline-mode",
    "account-min-version",
    "gettingStarted.state",
    "update-floor-version",
    "account-switch-arrived",
    "trash-auto-empty-since",
    "mandatory-update-version",
    "whatsNew.lastSeenVersion",
    "optional-update-first-found",
    "update-sticky-mandatory-version",
};
constexpr std::array<std::string_view, 2> PREFIXES = {"sb-", "feature-flags:"};

}  // namespace

bool is_machine_local(std::string_view key) {
  // substr stops at the end of the key, so a short key such as "sb" compares unequal instead of
  // throwing, while "sb-" alone matches.
  for (auto p : PREFIXES)
    if (key.substr(0, p.size()) == p) return true;
  for (auto k : KEYS)
    if (key == k) return true;
  return false;
}

Result<MetaRows> mac_rows(store::Db& db) {
  NUVEL_TRY(auto st, db.prepare("SELECT key, value FROM meta"));
  MetaRows rows;
  for (;;) {
    NUVEL_TRY(bool row, st.step());
    if (!row) break;
    // Tested before the key is examined, so one non-text row fails the read even when its key
    // would not be carried.
    if (sqlite3_column_type(st.raw(), 0) != SQLITE_TEXT || sqlite3_column_type(st.raw(), 1) != SQLITE_TEXT) {
      // A key or value of another type cannot be carried faithfully.
      return error("meta row is not text");
    }
    std::string key = st.text(0);
    if (is_machine_local(key)) rows.emplace_back(std::move(key), st.text(1));
  }
  return rows;
}

Status strip_mac_rows(store::Db& db) {
  // The keys are gathered first and the SELECT ends with its block, so no row is deleted while the
  // table is being read.
  std::vector<std::string> keys;
  {
    NUVEL_TRY(auto st, db.prepare("SELECT key FROM meta"));
    for (;;) {
      NUVEL_TRY(bool row, st.step());
      if (!row) break;
      // A key that is not text cannot equal a listed name, so the row stays and is no error here.
      if (sqlite3_column_type(st.raw(), 0) != SQLITE_TEXT) continue;
      std::string key = st.text(0);
      if (is_machine_local(key)) keys.push_back(std::move(key));
    }
  }
  NUVEL_TRY(auto del, db.prepare("DELETE FROM meta WHERE key = ?1"));
  for (const auto& key : keys) {
    del.reset();
    del.bind(1, key);
    NUVEL_CHECK(del.run());
  }
  return {};
}

}  // namespace nuvel::account_store
