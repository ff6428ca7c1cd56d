#pragma once
// Meta rows that belong to this computer rather than to an account's data: the installation id,
// the cloud sign-in session, update and release-note bookkeeping, a few interface preferences and
// the data owner itself. They stay with the computer when the local data changes hands.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::account_store {

// True for the listed keys and for every key that starts with "sb-" or "feature-flags:".
bool is_machine_local(std::string_view key);

using MetaRows = std::vector<std::pair<std::string, std::string>>;

// The machine-local rows of a store's meta table; SQLite's text on any failure (no partial list).
Result<MetaRows> mac_rows(store::Db& db);
// Deletes the machine-local rows one statement at a time; the first failure stops it, and the
// rows deleted before it stay deleted (running it again deletes the rest).
Status strip_mac_rows(store::Db& db);

}  // namespace nuvel::account_store
