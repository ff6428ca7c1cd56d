// The account commands: whether an account has a store set aside, and the switch between stores.
#include <sodium.h>

#include <memory>
#include <utility>

#include "account_store/switch.hpp"
#include "commands/table.hpp"
#include "core/log.hpp"
#include "store/open_store.hpp"
#include "store/schema.hpp"
#include "sync_owed/sync_owed.hpp"

namespace nuvel::account_store {
namespace {

namespace fs = std::filesystem;
using commands::Answer;

Result<std::shared_ptr<store::StoreEnv>> store_env(commands::Invocation& in) {
  auto env = in.app().states().get<store::StoreEnv>();
  if (!env) return error("the store's environment is not set up");
  return env;
}

// The key ring of a data folder, built as the store open builds it; owns its key stores.
struct OwnedRing {
  std::unique_ptr<store::KeyStore> current;
  std::unique_ptr<store::KeyStore> retired;
  store::KeyStoreRing ring;
};

Result<std::unique_ptr<OwnedRing>> key_ring_for(const store::StoreEnv& env, const fs::path& data) {
  auto owned = std::make_unique<OwnedRing>();
  NUVEL_TRY(owned->current, store::key_store_for(env, data));
  NUVEL_TRY(owned->retired, store::retired_key_store_for(env, data));
  NUVEL_TRY(fs::path app, env.app_data_dir());
  owned->ring.current = owned->current.get();
  owned->ring.service = env.app_identifier;
  owned->ring.retired = owned->retired.get();
  owned->ring.retired_dir = store::identity::retired_data_dir(env.production(), app, data, env.ids);
  return owned;
}

Status schema_step(store::Db& db) {
  if (auto state = store::ensure_schema(db)) return error(state->reason);
  return {};
}

// The switch and, when it stops, the recovery that decides what it left: "switched" or "undone".
Result<std::string> exchange(const fs::path& data, store::KeyStoreRing& ring, const std::string& out, bool keep_out,
                             const std::string& in_uid, const MetaRows& carried) {
  auto switched = switch_store(data, ring, out, keep_out, in_uid, carried, schema_step);
  if (switched) return std::string("switched");
  log::line("[nuvel] account switch stopped (" + switched.error_text() + "); finishing or undoing it now");
  auto recovered = recover(data, ring);
  if (!recovered) {
    log::line("[nuvel] account switch recovery stopped (" + recovered.error_text() + "); the next launch retries");
    return std::move(recovered).take_error();
  }
  return std::string(*recovered == Recovered::Finished ? "switched" : "undone");
}

}  // namespace

NUVEL_COMMAND(account_store_has) {
  NUVEL_TRY(auto uid, in.arg<std::string>("uid"));
  NUVEL_TRY(auto env, store_env(in));
  NUVEL_TRY(fs::path data, store::effective_data_dir(*env));
  return Answer::json(has(data, uid));
}

// Holds the store mutex from before the carried rows are read until the answer, so no other
// command sees the store while its files move. Lock order: YDocDb, then AttachKey, then DbLock, and
// the picture cache, each taken while YDocDb is held and released before the next.
NUVEL_COMMAND(account_switch) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto out, in.arg<std::string>("out"));
  NUVEL_TRY(auto keep_out, in.arg<bool>("keepOut"));
  NUVEL_TRY(auto in_uid, in.arg<std::string>("inUid"));
  NUVEL_TRY(auto env, store_env(in));
  auto& states = in.app().states();

  NUVEL_TRY(fs::path data, store::effective_data_dir(*env));
  NUVEL_TRY(auto owned_ring, key_ring_for(*env, data));
  NUVEL_TRY(auto conn, db->db.lock());

  // A store that is about to be deleted must owe the cloud nothing; checked under this same hold.
  if (!keep_out) NUVEL_CHECK(sync_owed::wipe_loses_nothing(*conn, sync_owed::read_settings_text(data)));
  NUVEL_TRY(MetaRows carried, mac_rows(*conn));
  // No file of the active store may stay open while it moves: an empty stand-in takes its place.
  NUVEL_TRY(store::Db placeholder, store::Db::open_plain(":memory:"));
  store::Db active = std::exchange(*conn, std::move(placeholder));
  active.close();

  auto answer = exchange(data, owned_ring->ring, out, keep_out, in_uid, carried);
  owned_ring.reset();

  auto reopened = store::open_ydoc_db(*env);
  if (auto* state = std::get_if<store::LockState>(&reopened)) {
    // The stand-in stays; the lock state tells the page the store is closed and lets it retry.
    NUVEL_CHECK(store::set_lock_state(states, *state));
    return error(state->reason);
  }
  auto& opened = std::get<store::OpenedYDoc>(reopened);
  *conn = std::move(opened.db);  // closes the stand-in
  if (auto key = states.get<store::AttachKey>()) {
    NUVEL_TRY(auto held, key->key.lock());
    *held = opened.attach_key;
  } else {
    auto fresh = std::make_shared<store::AttachKey>();
    *fresh->key.lock().value() = opened.attach_key;
    states.manage(fresh);
  }
  sodium_memzero(opened.attach_key.data(), opened.attach_key.size());
  if (env->clear_picture_cache) env->clear_picture_cache();
  NUVEL_CHECK(store::set_lock_state(states, std::nullopt));
  if (!answer) return std::move(answer).take_error();
  return Answer::json(*answer);
}

}  // namespace nuvel::account_store
