#pragma once
// Opening the application's store: the data folder (resolve, move in what the retired identifier
// left, create with mode 0700, instance lock), then the database (account-switch recovery,
// unlocking, schema, attachment key). Never stops the process: the outcome is the open store or
// the lock state that explains why not.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "commands/states.hpp"
#include "store/dbkey.hpp"
#include "store/identity.hpp"
#include "store/instance_lock.hpp"
#include "store/legacy_move.hpp"
#include "store/states.hpp"

namespace nuvel::store {

// What opening the store needs from the running application. The shell builds it at start-up and
// manages it as a state (commands::States::manage<StoreEnv>) before the setup hook opens the store;
// the recovery commands read it to open again. Read-only once managed.
struct StoreEnv {
  std::string app_identifier;  // the configured identifier; also the secret store's `service`
  identity::Identifiers ids;
  // The shell's application data folder ($XDG_DATA_HOME/identifier); an error text on failure.
  std::function<Result<std::filesystem::path>()> app_data_dir;
  // Environment lookup (NUVEL_INSTANCE, NUVEL_DATA_DIR); defaults to the process environment.
  std::function<std::optional<std::string>(const char*)> env;
  KeyStoreFactory key_stores;
  // Whether an app under the retired release identifier runs; null: never.
  std::shared_ptr<AppProbe> probe;
  Clock* clock = &system_clock();
  std::chrono::milliseconds move_budget = legacy_move::WAIT_BUDGET;
  InstanceLock* instance_lock = &process_instance_lock();
  // Finishes or undoes an interrupted account switch before the store opens; null: nothing to do.
  std::function<Status(const std::filesystem::path& data_dir, KeyStoreRing& ring)> recover_account_switch;
  // Empties the decrypted-picture cache after a reset; null: there is none.
  std::function<void()> clear_picture_cache;

  bool production() const { return app_identifier == ids.production; }
};

// $XDG_DATA_HOME (an absolute path; else ~/.local/share) joined with the identifier.
Result<std::filesystem::path> xdg_app_data_dir(const std::string& identifier,
                                               const std::function<std::optional<std::string>(const char*)>& env);
// Creates `leaf` and every folder from `top` down to it with mode 0700, and takes the group's and
// others' permissions off those that already exist; the shared folders above `top` get the usual
// permissions. When `leaf` is not inside `top`, only `leaf` itself is made private.
KeyStatus create_private_dirs(const std::filesystem::path& top, const std::filesystem::path& leaf);
// The process environment; unset, empty or invalid UTF-8 values read as absent.
std::optional<std::string> process_env(const char* name);
// The account store's recovery, as the open's `recover_account_switch` hook.
std::function<Status(const std::filesystem::path&, KeyStoreRing&)> account_switch_recovery();
// A StoreEnv for the desktop: XDG folders, the process environment, the process instance lock, the
// account-switch recovery.
StoreEnv desktop_store_env(std::string app_identifier, identity::Identifiers ids, KeyStoreFactory key_stores,
                           std::shared_ptr<AppProbe> probe);

Result<std::filesystem::path> effective_data_dir(const StoreEnv& env);
Result<std::unique_ptr<KeyStore>> key_store_for(const StoreEnv& env, const std::filesystem::path& data_dir);
Result<std::unique_ptr<KeyStore>> retired_key_store_for(const StoreEnv& env, const std::filesystem::path& data_dir);

struct OpenedYDoc {
  Db db;
  KeyBytes attach_key;
};
using OpenOutcome = std::variant<OpenedYDoc, LockState>;

OpenOutcome open_ydoc_db(const StoreEnv& env);
OpenOutcome open_store_with(const StoreEnv& env, const std::filesystem::path& data_dir,
                            const std::filesystem::path& db_path, KeyStoreRing& ring);

// Puts a newly opened store in place: YDocDb, then AttachKey, each replaced inside its own mutex
// when already managed, never two locks at once. Fails only on a poisoned lock.
Status install_store(commands::States& states, OpenedYDoc opened);
// Sets DbLock (managing it when absent); absent = open.
Status set_lock_state(commands::States& states, std::optional<LockState> state);

// The setup hook's part: opens the store and installs YDocDb, DbLock and AttachKey, or logs
// "[nuvel] local database did not open (...)" and installs DbLock with the lock state.
void setup_store(commands::States& states, const StoreEnv& env);

}  // namespace nuvel::store
