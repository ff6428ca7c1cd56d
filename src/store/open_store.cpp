/*
 * Turns a StoreEnv into either an open database with its attachment key or a lock state that
 * carries the reason. open_ydoc_db prepares the folder, gathers the current and the retired key
 * store in a ring, and hands over to open_store_with for recovery, unlocking and schema. The steps
 * return at the first failure, so later ones can rely on the earlier ones. setup_store runs this
 * chain at start-up and publishes the result through install_store and set_lock_state, which can
 * also replace states that are already managed.
 */
#include "store/open_store.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "account_store/switch.hpp"
#include "core/log.hpp"
#include "core/start_trace.hpp"
#include "store/schema.hpp"

namespace nuvel::store {

namespace fs = std::filesystem;

namespace {

LockState unavailable(std::string reason) { return LockState{LockKind::Unavailable, std::move(reason)}; }

std::optional<fs::path> retired_dir_for(const StoreEnv& env, const fs::path& app_data_dir, const fs::path& data_dir) {
  return identity::retired_data_dir(env.production(), app_data_dir, data_dir, env.ids);
}

// Falls back to the path as given when it cannot be resolved, for example because the folder does
// not exist yet.
fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

}  // namespace

KeyStatus create_private_dirs(const fs::path& top, const fs::path& leaf) {
  // Collected from the leaf upwards and created in reverse. With top /d/app and leaf /d/app/a/b
  // the list is b, a, app; /d is made with the usual permissions, then app, a and b privately. The
  // parent checks end the walk at the root.
  std::vector<fs::path> own;
  if (identity::inside(leaf, top)) {
    for (fs::path p = leaf;; p = p.parent_path()) {
      own.push_back(p);
      if (identity::inside(top, p) || !p.has_parent_path() || p.parent_path() == p) break;
    }
  } else {
    own.push_back(leaf);
  }
  std::error_code ec;
  fs::create_directories(own.back().parent_path(), ec);
  if (ec) return classify_io_error(ec.value(), "create data dir");
  for (auto it = own.rbegin(); it != own.rend(); ++it) {
    // The mode is given to mkdir itself, so a new folder is private from its first moment instead
    // of being narrowed afterwards.
    if (::mkdir(it->c_str(), 0700) == 0) continue;
    int err = errno;
    // An existing entry is accepted only if it is a folder or a link to one. The mask used below
    // only removes permissions: 0755 becomes 0700, and 0550 becomes 0500.
    struct stat st;
    if (err != EEXIST || ::stat(it->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return classify_io_error(err, "create data dir");
    // An older build (or a helper process) may have made it with the usual permissions.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() && ::chmod(it->c_str(), st.st_mode & 0700) != 0)
      return classify_io_error(errno, "make the data folder private");
  }
  return key_ok();
}

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

Result<fs::path> xdg_app_data_dir(const std::string& identifier,
                                  const std::function<std::optional<std::string>(const char*)>& env) {
  auto xdg = env("XDG_DATA_HOME");
  // The XDG rules say to ignore a relative path here, so such a value falls through to HOME, which
  // must be absolute too.
  if (xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg) / identifier;
  auto home = env("HOME");
  if (!home || !fs::path(*home).is_absolute()) return error("could not find the home folder (HOME is not set)");
  return fs::path(*home) / ".local" / "share" / identifier;
}

StoreEnv desktop_store_env(std::string app_identifier, identity::Identifiers ids, KeyStoreFactory key_stores,
                           std::shared_ptr<AppProbe> probe) {
  StoreEnv env;
  env.app_identifier = std::move(app_identifier);
  env.ids = std::move(ids);
  env.env = process_env;
  // The lambda owns a copy of the identifier because env is returned by value and a reference to
  // it would dangle. The folder is worked out anew on each call, from the environment as it is
  // then.
  env.app_data_dir = [id = env.app_identifier]() { return xdg_app_data_dir(id, process_env); };
  env.key_stores = std::move(key_stores);
  env.probe = std::move(probe);
  env.recover_account_switch = account_switch_recovery();
  return env;
}

// Adapts the account store's result to a plain Status: the error is passed on, and a successful
// value is dropped because the open only needs to know that it may go on.
std::function<Status(const fs::path&, KeyStoreRing&)> account_switch_recovery() {
  return [](const fs::path& data_dir, KeyStoreRing& ring) -> Status {
    auto recovered = account_store::recover(data_dir, ring);
    if (!recovered) return std::move(recovered).take_error();
    return {};
  };
}

Result<fs::path> effective_data_dir(const StoreEnv& env) {
  NUVEL_TRY(fs::path app, env.app_data_dir());
  // An empty lookup function falls back to the process environment, since calling an empty
  // std::function would throw.
  auto lookup = env.env ? env.env : process_env;
  return identity::data_dir(env.production(), app, lookup("NUVEL_INSTANCE"), lookup("NUVEL_DATA_DIR"), env.ids);
}

Result<std::unique_ptr<KeyStore>> key_store_for(const StoreEnv& env, const fs::path& data_dir) {
  NUVEL_TRY(fs::path app, env.app_data_dir());
  return env.key_stores(keychain_entry_for(env.app_identifier, data_dir, app));
}

Result<std::unique_ptr<KeyStore>> retired_key_store_for(const StoreEnv& env, const fs::path& data_dir) {
  NUVEL_TRY(fs::path app, env.app_data_dir());
  if (!app.has_parent_path() || app.parent_path() == app) return error("the app-data folder has no parent");
  if (!app.has_filename()) return error("the app-data folder has no name");
  // Only the parent is resolved and the name is put back, so this works before the application
  // folder exists. Resolving the data folder as well lets the two be compared even when one was
  // reached through a link.
  fs::path canonical_app = canonical_or_self(app.parent_path()) / app.filename();
  fs::path canonical_data = canonical_or_self(data_dir);
  auto retired = identity::retired_data_dir(env.production(), canonical_app, canonical_data, env.ids);
  if (!retired || !canonical_app.has_parent_path())
    return error(canonical_data.string() + " has no place under the retired identifier");
  const std::string& retired_id = env.production() ? env.ids.retired_release : env.ids.retired_test;
  // The retired application folder is a sibling of the current one. Passing it as the application
  // folder gives a store directly in it the bare account, and one in a subfolder the "@" form,
  // just as under the current identifier.
  fs::path retired_app = canonical_app.parent_path() / retired_id;
  return env.key_stores(keychain_entry_for(retired_id, *retired, retired_app));
}

OpenOutcome open_store_with(const StoreEnv& env, const fs::path& data_dir, const fs::path& db_path,
                            KeyStoreRing& ring) {
  // Recovery comes before unlocking because it may have to finish or undo a switch in this same
  // folder; if it fails, the database is not opened.
  if (env.recover_account_switch) {
    auto recovered = env.recover_account_switch(data_dir, ring);
    if (!recovered) return unavailable(recovered.error_text());
  }
  start_trace::mark("store: account switch checked");
  auto opened = open_with_ring(db_path, ring);
  if (!opened) return lock_state_from(opened.error());
  start_trace::mark("store: unlocked");
  Db db = std::move(opened->db);
  KeyBytes database_key = opened->database_key;
  // The key was just copied to a local, so the copy inside the result is wiped now and a single
  // one remains to be cleared on the paths below.
  sodium_memzero(opened->database_key.data(), 32);
  // A returned state means that the schema step failed. The key is wiped and the connection closed
  // before that state is passed on.
  if (auto state = ensure_schema(db)) {
    sodium_memzero(database_key.data(), 32);
    db.close();
    return *state;
  }
  start_trace::mark("store: schema checked");
  // The attachment key is derived from the database key, so this must come before the wipe below.
  OpenedYDoc out{std::move(db), derive_attach_key(database_key)};
  sodium_memzero(database_key.data(), 32);
  return out;
}

OpenOutcome open_ydoc_db(const StoreEnv& env) {
  auto data_dir = effective_data_dir(env);
  if (!data_dir) return unavailable(data_dir.error_text());
  auto app = env.app_data_dir();
  if (!app) return unavailable(app.error_text());
  Clock& clock = env.clock ? *env.clock : system_clock();

  // The move has to come before the folder is created and locked. Otherwise the new folder would
  // already exist without a store, and would be set aside with the lock file just taken in it.
  if (auto retired = retired_dir_for(env, *app, *data_dir)) {
    legacy_move::InUseCheck in_use;
    if (env.production()) {
      // Production takes no instance lock, so it asks whether the retired application runs; other
      // builds test the lock file in the retired folder. The references captured here are used
      // only during the move_folder call.
      in_use = [&]() -> KeyResult<bool> {
        if (!env.probe) return false;
        return env.probe->app_running(env.ids.retired_release);
      };
    } else {
      in_use = [dir = *retired]() { return legacy_move::instance_in_use(dir); };
    }
    auto moved = legacy_move::move_folder(*retired, *data_dir, in_use, env.move_budget, clock);
    if (!moved) return lock_state_from(moved.error());
    if (moved->kind == legacy_move::Outcome::Moved) {
      log::line("[nuvel] moved " + retired->string() + " to " + data_dir->string());
      if (moved->set_aside)
        log::line("[nuvel] set an empty " + data_dir->string() + " aside as " + moved->set_aside->string());
    }
  }

  if (auto made = create_private_dirs(*app, *data_dir); !made) return lock_state_from(made.error());
  if (!env.production()) {
    // Taken before the key stores are built and the database is opened, so a second instance on
    // the same folder stops here.
    InstanceLock& lock = env.instance_lock ? *env.instance_lock : process_instance_lock();
    if (auto held = lock.acquire(*data_dir); !held) return lock_state_from(held.error());
  }
  fs::path db_path = *data_dir / DATABASE_NAME;
  auto current = key_store_for(env, *data_dir);
  if (!current) return unavailable(current.error_text());
  auto retired_store = retired_key_store_for(env, *data_dir);
  if (!retired_store) return unavailable(retired_store.error_text());
  auto app_again = env.app_data_dir();
  if (!app_again) return unavailable(app_again.error_text());

  // The ring holds plain pointers into current and retired_store, which own the key stores. It is
  // therefore valid only within this function and must not be kept by what it is passed to.
  KeyStoreRing ring;
  ring.current = current->get();
  ring.service = env.app_identifier;
  ring.retired = retired_store->get();
  ring.retired_dir = retired_dir_for(env, *app_again, *data_dir);
  return open_store_with(env, *data_dir, db_path, ring);
}

Status install_store(commands::States& states, OpenedYDoc opened) {
  auto db_state = states.get<YDocDb>();
  if (!db_state) {
    auto fresh = std::make_shared<YDocDb>();
    *fresh->db.lock().value() = std::move(opened.db);
    states.manage(fresh);
  } else {
    // This guard ends with the else block, so the database mutex is free again before the key's
    // mutex is taken below.
    auto lock = db_state->db.lock();
    if (!lock) {
      // The new connection has no place to go when the lock is poisoned, so it is closed here and
      // the managed state stays as it was.
      opened.db.close();
      return error(POISONED_TEXT);
    }
    **lock = std::move(opened.db);  // closes the old connection
  }
  auto key_state = states.get<AttachKey>();
  if (!key_state) {
    auto fresh = std::make_shared<AttachKey>();
    *fresh->key.lock().value() = opened.attach_key;
    states.manage(fresh);
  } else {
    auto lock = key_state->key.lock();
    if (!lock) return error(POISONED_TEXT);
    **lock = opened.attach_key;
  }
  // The managed state has its own copy by now, so the one passed in is wiped.
  sodium_memzero(opened.attach_key.data(), 32);
  return {};
}

Status set_lock_state(commands::States& states, std::optional<LockState> state) {
  auto lock_state = states.get<DbLock>();
  if (!lock_state) {
    // The value is filled in before the state is managed, so a reader cannot find it without its
    // lock state.
    auto fresh = std::make_shared<DbLock>();
    *fresh->state.lock().value() = std::move(state);
    states.manage(fresh);
    return {};
  }
  auto lock = lock_state->state.lock();
  if (!lock) return error(POISONED_TEXT);
  **lock = std::move(state);
  return {};
}

void setup_store(commands::States& states, const StoreEnv& env) {
  auto outcome = open_ydoc_db(env);
  if (auto* opened = std::get_if<OpenedYDoc>(&outcome)) {
    // Fresh states at start-up: nothing can be poisoned yet.
    (void)install_store(states, std::move(*opened));
    (void)set_lock_state(states, std::nullopt);
    return;
  }
  // The variant has just two alternatives, so this get cannot throw. On this path only DbLock is
  // installed; YDocDb and AttachKey stay unmanaged until a later install_store adds them.
  auto& state = std::get<LockState>(outcome);
  log::line(std::string("[nuvel] local database did not open (") + lock_kind_variant(state.kind) + "): " + state.reason);
  (void)set_lock_state(states, state);
}

}  // namespace nuvel::store
