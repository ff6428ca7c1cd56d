// The store's commands: the lock state and its recovery, the data folder, and the meta table.
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "account_store/switch.hpp"
#include "commands/table.hpp"
#include "store/open_store.hpp"
#include "store/store_errors.hpp"

namespace nuvel::store {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using commands::Invocation;
using commands::Json;

// `EncryptionStatus`, keys in the order the page reads them.
Answer status_json(const std::optional<LockState>& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["locked"] = state.has_value();
  out["kind"] = state ? nlohmann::ordered_json(lock_kind_name(state->kind)) : nullptr;
  out["reason"] = state ? nlohmann::ordered_json(state->reason) : nullptr;
  // The replace handler swaps invalid UTF-8 in the reason for U+FFFD; the default handler would
  // throw.
  return Answer(Answer::Kind::Json, out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), {});
}

Result<std::shared_ptr<StoreEnv>> store_env(Invocation& in) {
  auto env = in.app().states().get<StoreEnv>();
  if (!env) return error("the store's environment is not set up");
  return env;
}

// Installs a newly opened store, then marks the store open.
Status install_and_unlock(commands::States& states, OpenedYDoc opened, const StoreEnv& env, bool clear_cache) {
  // A failed install returns here, so the store is not marked open without a connection behind it.
  NUVEL_CHECK(install_store(states, std::move(opened)));
  if (clear_cache && env.clear_picture_cache) env.clear_picture_cache();
  return set_lock_state(states, std::nullopt);
}

}  // namespace

NUVEL_COMMAND(encryption_status) {
  NUVEL_TRY(auto lock, in.state<DbLock>("lock"));
  NUVEL_TRY(auto guard, lock->state.lock());
  return status_json(*guard);
}

// Tries the open again without deleting anything. A store that stays locked is still a normal
// answer: the new reason is saved and sent back as the status, while an error means that the
// command itself could not finish.
NUVEL_COMMAND(retry_unlock) {
  NUVEL_TRY(auto env, store_env(in));
  auto& states = in.app().states();
  auto outcome = open_ydoc_db(*env);
  if (auto* state = std::get_if<LockState>(&outcome)) {
    NUVEL_CHECK(set_lock_state(states, *state));
    return status_json(*state);
  }
  NUVEL_CHECK(install_and_unlock(states, std::move(std::get<OpenedYDoc>(outcome)), *env, false));
  return status_json(std::nullopt);
}

// Deletes the local store and starts an empty one. The order matters: check that the key is gone,
// find the folder and key store, delete, reopen, then install and mark open.
NUVEL_COMMAND(reset_local_data) {
  NUVEL_TRY(auto env, store_env(in));
  auto& states = in.app().states();
  bool key_gone = false;
  if (auto lock = states.get<DbLock>()) {
    // The guard ends with this block, so the lock state is not held during the deletion and the
    // reopening.
    NUVEL_TRY(auto guard, lock->state.lock());
    // Only Locked counts. An open store, a missing DbLock, or a kind such as DiskFull or
    // AccessDenied leaves this false and the data untouched.
    key_gone = guard->has_value() && (*guard)->kind == LockKind::Locked;
  }
  if (!key_gone) return error("refused: the local data is reset only when its key is gone");
  NUVEL_TRY(fs::path dir, effective_data_dir(*env));
  // Fetched before the first removal, so a failure here still leaves every file in place.
  NUVEL_TRY(auto key_store, key_store_for(*env, dir));
  std::error_code ignored;
  // The journal, WAL and shared-memory files go with the database, because SQLite could otherwise
  // take leftovers for part of the new one.
  for (const char* name : {"nuvel.db", "nuvel.db-journal", "nuvel.db-wal", "nuvel.db-shm", "nuvel.keystore.json",
                           "nuvel.keystore.json.tmp", "settings.json"})
    fs::remove(dir / name, ignored);
  fs::remove_all(dir / "workspaces", ignored);
  if (account_store::may_delete_master_key(dir)) (void)key_store->delete_master_key();  // a failure leaves an unused item
  auto outcome = open_ydoc_db(*env);
  // Unlike retry_unlock, this reports a failed open as an error and does not update the saved lock
  // state.
  if (auto* state = std::get_if<LockState>(&outcome)) return error(state->reason);
  // The pictures cached from the deleted data are cleared too, which a plain retry does not do.
  NUVEL_CHECK(install_and_unlock(states, std::move(std::get<OpenedYDoc>(outcome)), *env, true));
  return Answer::null();
}

NUVEL_COMMAND(free_disk_space) {
  NUVEL_TRY(auto env, store_env(in));
  NUVEL_TRY(fs::path dir, effective_data_dir(*env));
  struct statvfs st;
  if (::statvfs(dir.c_str(), &st) != 0) return error(std::strerror(errno));
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // bytes give 4096000. Both are widened first so that the product is computed in 64 bits.
  return Answer::json(std::uint64_t(st.f_bavail) * std::uint64_t(st.f_frsize));
}

NUVEL_COMMAND(app_data_dir) {
  NUVEL_TRY(auto env, store_env(in));
  NUVEL_TRY(fs::path dir, effective_data_dir(*env));
  // A Linux path may hold any bytes, while JSON text must be valid UTF-8.
  return Answer::json(lossy_utf8(dir.string()));
}

NUVEL_COMMAND(meta_get) {
  NUVEL_TRY(auto db, in.state<YDocDb>("db"));
  NUVEL_TRY(auto key, in.arg<std::string>("key"));
  // Taken after the argument is read, so a bad call never waits for the store.
  NUVEL_TRY(auto conn, db->db.lock());
  NUVEL_TRY(auto st, conn->prepare("SELECT value FROM meta WHERE key = ?1"));
  st.bind(1, key);
  NUVEL_TRY(bool row, st.step());
  // An unknown key is not an error; it answers null.
  if (!row) return Answer::null();
  return Answer::json(st.text(0));
}

NUVEL_COMMAND(meta_set) {
  NUVEL_TRY(auto db, in.state<YDocDb>("db"));
  NUVEL_TRY(auto key, in.arg<std::string>("key"));
  NUVEL_TRY(auto value, in.arg<std::string>("value"));
  NUVEL_TRY(auto conn, db->db.lock());
  auto st = conn->prepare(
      "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  // The connection is still locked here, so the error code that save_error reads from it belongs
  // to this statement. A full disk gives "[disk-full] saving app state: " and SQLite's text.
  if (!st) return save_error(*conn, "saving app state", st.error_text());
  st->bind(1, key).bind(2, value);
  auto done = st->run();
  if (!done) return save_error(*conn, "saving app state", done.error_text());
  return Answer::null();
}

NUVEL_COMMAND(meta_delete) {
  NUVEL_TRY(auto db, in.state<YDocDb>("db"));
  NUVEL_TRY(auto key, in.arg<std::string>("key"));
  NUVEL_TRY(auto conn, db->db.lock());
  NUVEL_TRY(auto st, conn->prepare("DELETE FROM meta WHERE key = ?1"));
  st.bind(1, key);
  // Deleting a key that has no row succeeds as well.
  NUVEL_CHECK(st.run());
  return Answer::null();
}

}  // namespace nuvel::store
