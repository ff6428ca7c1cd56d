/*
 * Swaps two accounts' stores by moving them between the data folder and the accounts folder,
 * writing the coming phase to a journal before the files of that phase move. switch_store prepares
 * and stages the incoming store, moves the outgoing one away and passes the journal to finish,
 * which brings the staged store in and cleans up. After an interruption, recover reads the
 * journal, looks at which folders exist and runs either undo or finish. Both clear the journal as
 * their last act, so a stop before that leaves enough on disk to run them again.
 */
#include "account_store/switch.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace nuvel::account_store {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// stat follows symbolic links, so a dangling link counts as absent, and so does a path that cannot
// be examined.
bool exists_following(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

Status create_folder(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return error(ec.message());
  return {};
}

// The default checkpoint is an empty function, which would throw if called, so it counts as
// success.
Status reached(const Checkpoint& at, std::string_view step) {
  if (at) return at(step);
  return {};
}

Status put_meta(store::Db& db, const std::string& key, const std::string& value) {
  NUVEL_TRY(auto st, db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)"));
  st.bind(1, key).bind(2, value);
  return st.run();
}

// The incoming store loses its own machine-local rows and takes the carried ones, the new owner and
// the arrival marker. All of these are machine-local, so an undo strips them again.
Status stamp_incoming(const fs::path& source, store::KeyStoreRing& ring, bool fresh_store, const std::string& in,
                      const MetaRows& carried, const SchemaStep& schema) {
  // The order matters: stripping after the carried rows were written would delete them again. The
  // owner comes after them too, because the carried rows may hold the old one: going from a to b,
  // the carried "cloud-data-owner" = "a" is replaced by "b". The database is closed before the
  // caller renames its folder.
  NUVEL_TRY(store::Db db, open_at(source, ring));
  if (fresh_store && schema) NUVEL_CHECK(schema(db));
  NUVEL_CHECK(strip_mac_rows(db));
  for (const auto& [key, value] : carried) NUVEL_CHECK(put_meta(db, key, value));
  NUVEL_CHECK(put_meta(db, "cloud-data-owner", in));
  NUVEL_TRY(auto arrived, db.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, '1')"));
  arrived.bind(1, "account-switch-arrived");
  NUVEL_CHECK(arrived.run());
  db.close();
  return {};
}

// settings.json with the returning account's workspace list put back; every other key kept.
Status restore_settings(const fs::path& data, const fs::path& incoming_dir) {
  // An unreadable list puts back an empty one: the pages are in the store, only the list is lost.
  std::ifstream file(incoming_dir / LIST_NAME, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // With exceptions off, bad JSON and the empty text of a missing file both give a discarded
  // value, handled just below.
  Json list = Json::parse(text, nullptr, false);
  if (list.is_discarded() || !list.is_object()) list = Json::object();
  NUVEL_TRY(Json settings, read_settings(data));
  if (!settings.is_object()) return error("settings.json is not an object");
  auto ws = list.find("workspaces");
  settings["workspaces"] = ws != list.end() ? *ws : Json::array();
  auto last = list.find("lastOpenedWorkspaceId");
  settings["lastOpenedWorkspaceId"] = last != list.end() ? *last : Json(nullptr);
  // The object type keeps its keys in byte order at every level, as the file wants them.
  return write_atomic(data / SETTINGS_NAME, settings.dump(2));
}

Status undo(const fs::path& data, store::KeyStoreRing& ring, const Journal& j, const Checkpoint& at) {
  // This folder exists only if the switch had begun moving the outgoing store, so a stop in
  // "prepare" skips the block. The items go back before the tree is removed, which then takes only
  // what is left, such as the list file.
  fs::path gathered = partial(data, j.out);
  if (exists_following(gathered)) {
    NUVEL_CHECK(move_items(gathered, data, [&] { return reached(at, "undo: item back"); }));
    NUVEL_CHECK(remove_tree(gathered));
    sync_dir(accounts_dir(data));
    NUVEL_CHECK(reached(at, "undo: partial removed"));
  }
  // The origin comes from the journal because it can't be worked out again: once the store is
  // staged, has() would answer false even for an account that had been set aside.
  fs::path home = j.in_was_aside ? aside(data, j.in) : fresh(data, j.in);
  if (exists_following(incoming(data, j.in))) {
    NUVEL_CHECK(account_store::rename(incoming(data, j.in), home));
    NUVEL_CHECK(reached(at, "undo: incoming home"));
  }
  // A store set aside earlier holds the account's data, so only the rows stamped on it are
  // removed. A fresh one was made for this switch and is deleted whole.
  if (j.in_was_aside) {
    NUVEL_CHECK(strip_store(home, ring));
  } else if (exists_following(home)) {
    NUVEL_CHECK(remove_tree(home));
    sync_dir(accounts_dir(data));
  }
  NUVEL_CHECK(reached(at, "undo: incoming cleaned"));
  return clear_journal(data);
}

}  // namespace

const char* recovered_name(Recovered r) {
  switch (r) {
    case Recovered::Nothing:
      return "nothing";
    case Recovered::Undone:
      return "undone";
    case Recovered::Finished:
      return "finished";
  }
  return "nothing";
}

bool has(const fs::path& data, const std::string& uid) {
  // The id is checked before it becomes part of a path, so "../data" gives false without touching
  // the disk.
  if (!checked(uid)) return false;
  return exists_following(aside(data, uid) / "nuvel.db");
}

Result<store::Db> open_at(const fs::path& folder, store::KeyStoreRing& ring) {
  auto opened = store::open_with_ring(folder / "nuvel.db", ring);
  if (!opened) return error(opened.error().debug());
  store::Db db = std::move(opened->db);
  // The connection is open by now, so this copy of the key is wiped rather than left in memory.
  sodium_memzero(opened->database_key.data(), opened->database_key.size());
  // A newly made database has no tables, and the statements on meta would fail to prepare.
  NUVEL_CHECK(db.exec("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"));
  return db;
}

Status strip_store(const fs::path& folder, store::KeyStoreRing& ring) {
  // Returning early matters because open_at would create a database here.
  if (!exists_following(folder / "nuvel.db")) return {};
  NUVEL_TRY(store::Db db, open_at(folder, ring));
  NUVEL_CHECK(strip_mac_rows(db));
  db.close();
  return {};
}

Status switch_store(const fs::path& data, store::KeyStoreRing& ring, const std::string& out, bool keep_out,
                    const std::string& in, const MetaRows& carried, const SchemaStep& schema, const Checkpoint& at) {
  NUVEL_CHECK(checked(out));
  NUVEL_CHECK(checked(in));
  if (out == in) return error("a switch needs two accounts");
  // Writing a new journal over an unfinished one would lose the record that recover needs.
  NUVEL_TRY(auto earlier, read_journal(data));
  if (earlier) return error("an earlier switch is not finished: " + earlier->debug());
  NUVEL_CHECK(create_folder(accounts_dir(data)));
  if (keep_out && exists_following(aside(data, out))) return error("a store is already set aside for " + out);

  // has() is asked before anything moves, and its answer is kept in the journal for undo.
  Journal j{out, keep_out, in, has(data, in), "prepare"};
  NUVEL_CHECK(write_journal(data, j));
  NUVEL_CHECK(reached(at, "journal prepare"));

  fs::path source = j.in_was_aside ? aside(data, in) : fresh(data, in);
  if (!j.in_was_aside) {
    NUVEL_CHECK(create_folder(source));
    NUVEL_CHECK(write_atomic(source / LIST_NAME, list_of(Json::object()).dump()));
    NUVEL_CHECK(reached(at, "fresh folder"));
  }
  NUVEL_CHECK(stamp_incoming(source, ring, !j.in_was_aside, in, carried, schema));
  NUVEL_CHECK(reached(at, "incoming stamped"));
  NUVEL_CHECK(account_store::rename(source, incoming(data, in)));
  NUVEL_CHECK(reached(at, "incoming staged"));

  // Written before the first item leaves, so a stop during the move is known to need items brought
  // back.
  j.phase = "out";
  NUVEL_CHECK(write_journal(data, j));
  NUVEL_CHECK(reached(at, "journal out"));
  fs::path gathered = partial(data, out);
  NUVEL_CHECK(create_folder(gathered));
  sync_dir(accounts_dir(data));
  NUVEL_TRY(Json settings, read_settings(data));
  // settings.json stays with the computer, so the outgoing account's workspace list is copied
  // beside its store for a later return.
  NUVEL_CHECK(write_atomic(gathered / LIST_NAME, list_of(settings).dump()));
  NUVEL_CHECK(reached(at, "partial list"));
  NUVEL_CHECK(move_items(data, gathered, [&] { return reached(at, "item out"); }));
  // This rename is the turning point: before it recover undoes the switch, after it recover
  // finishes it.
  NUVEL_CHECK(account_store::rename(gathered, keep_out ? aside(data, out) : discard(data, out)));
  NUVEL_CHECK(reached(at, "outgoing placed"));
  return finish(data, ring, j, at);
}

Status finish(const fs::path& data, store::KeyStoreRing& ring, Journal j, const Checkpoint& at) {
  if (j.phase != "strip") {
    j.phase = "in";
    NUVEL_CHECK(write_journal(data, j));
    NUVEL_CHECK(reached(at, "journal in"));
    fs::path staged = incoming(data, j.in);
    // A repeated run finds no staged folder if an earlier one got past removing it. Within the
    // block, the settings need the list inside that folder, so it is removed only after they are
    // written.
    if (exists_following(staged)) {
      NUVEL_CHECK(move_items(staged, data, [&] { return reached(at, "item in"); }));
      NUVEL_CHECK(restore_settings(data, staged));
      NUVEL_CHECK(reached(at, "settings"));
      NUVEL_CHECK(remove_tree(staged));
      sync_dir(accounts_dir(data));
      NUVEL_CHECK(reached(at, "incoming removed"));
    }
    j.phase = "strip";
    NUVEL_CHECK(write_journal(data, j));
    NUVEL_CHECK(reached(at, "journal strip"));
  }
  if (j.keep_out) {
    NUVEL_CHECK(strip_store(aside(data, j.out), ring));
  } else if (exists_following(discard(data, j.out))) {
    NUVEL_CHECK(remove_tree(discard(data, j.out)));
    sync_dir(accounts_dir(data));
  }
  NUVEL_CHECK(reached(at, "outgoing cleaned"));
  return clear_journal(data);
}

Result<Recovered> recover(const fs::path& data, store::KeyStoreRing& ring, const Checkpoint& at) {
  NUVEL_TRY(auto journal, read_journal(data));
  if (!journal) return Recovered::Nothing;
  // The ids read from the journal go into paths that may be removed, so they are checked again.
  NUVEL_CHECK(checked(journal->out));
  NUVEL_CHECK(checked(journal->in));
  bool placed =
      journal->keep_out ? exists_following(aside(data, journal->out)) : exists_following(discard(data, journal->out));
  // In phase "out" the journal alone can't tell whether the last rename happened, so the
  // destination folder decides: with a kept, an existing accounts entry for a means finish, and
  // its absence means undo.
  if (journal->phase == "prepare" || (journal->phase == "out" && !placed)) {
    NUVEL_CHECK(undo(data, ring, *journal, at));
    return Recovered::Undone;
  }
  if (journal->phase == "out") journal->phase = "in";
  NUVEL_CHECK(finish(data, ring, *journal, at));
  return Recovered::Finished;
}

bool may_delete_master_key(const fs::path& data) {
  std::error_code ec;
  fs::directory_iterator it(accounts_dir(data), ec);
  // A missing folder means no stores, but any other failure to list it answers false, so the key
  // is kept when in doubt.
  if (ec) return ec == std::errc::no_such_file_or_directory;
  return it == fs::directory_iterator();
}

}  // namespace nuvel::account_store
