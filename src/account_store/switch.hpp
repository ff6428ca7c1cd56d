#pragma once
// Handing the local data from one account to another. The active store leaves the data folder
// (set aside under accounts/<out>, or deleted) and the incoming account's store takes its place
// (the one set aside earlier, or a fresh one). Every step is journalled and durable on its own;
// every store open first runs `recover`, which finishes or undoes an interrupted switch before the
// database key is unlocked. Nothing here merges two stores or deletes the master key.
//
// Journal phases and what the recovery does with them:
//   prepare  the incoming store is being made ready inside "accounts"        -> undo
//   out      the outgoing store is leaving the data folder                    -> undo, or finish once it
//                                                                                reached its place
//   in       the incoming store is moving into the data folder                -> finish
//   strip    the outgoing store is being cleaned (kept) or deleted (not kept) -> finish
// Every action of `finish` and of the undo is safe to repeat, so a recovery stopped half way is
// simply run again at the next open.
//
// Runs on the main thread only: inside `account_switch` with the store mutex held, or inside the
// store open before the database is opened. No other process works on the same data folder.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "account_store/files.hpp"
#include "account_store/mac_rows.hpp"
#include "core/result.hpp"
#include "store/db.hpp"
#include "store/dbkey.hpp"

namespace nuvel::account_store {

// Called after each durable step with the step's name; an error stops the operation there, as a
// failing step would. Tests use it to stop a switch (or kill the process) between any two steps.
using Checkpoint = std::function<Status(std::string_view step)>;
// The schema procedure, run on a fresh store only.
using SchemaStep = std::function<Status(store::Db&)>;

enum class Recovered { Nothing, Undone, Finished };
const char* recovered_name(Recovered r);

// Whether accounts/<uid>/nuvel.db exists; false for an id outside the rule.
bool has(const std::filesystem::path& data, const std::string& uid);

// Opens <folder>/nuvel.db through the key ring (a missing database is made with a new key) and
// makes sure it has a meta table. Key errors read "Kind(\"message\")".
Result<store::Db> open_at(const std::filesystem::path& folder, store::KeyStoreRing& ring);
// Deletes a store's machine-local rows; no database there: nothing to do.
Status strip_store(const std::filesystem::path& folder, store::KeyStoreRing& ring);

// The switch itself, with the carried rows already read from the active store (whose connection
// must be closed by now). Its errors are for the caller to log; `recover` decides what they leave.
Status switch_store(const std::filesystem::path& data, store::KeyStoreRing& ring, const std::string& out, bool keep_out,
                    const std::string& in, const MetaRows& carried, const SchemaStep& schema,
                    const Checkpoint& at = {});
// Rolls a journalled switch forward from where it stands.
Status finish(const std::filesystem::path& data, store::KeyStoreRing& ring, Journal journal, const Checkpoint& at = {});
// Finishes or undoes an interrupted switch; no journal: nothing to do.
Result<Recovered> recover(const std::filesystem::path& data, store::KeyStoreRing& ring, const Checkpoint& at = {});

// True when "accounts" does not exist or is empty (hidden entries count): only then may the master
// key go, since every store set aside is wrapped under it.
bool may_delete_master_key(const std::filesystem::path& data);

}  // namespace nuvel::account_store
