// The wipe guard's commands: what the cloud still lacks, how big workspaces are, and the wipe.
#include "commands/table.hpp"
#include "store/open_store.hpp"
#include "sync_owed/sync_owed.hpp"

namespace nuvel::sync_owed {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using OJson = nlohmann::ordered_json;

}  // namespace

NUVEL_COMMAND(sync_owed) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto ids, in.arg<std::vector<std::string>>("workspaceIds"));
  NUVEL_TRY(auto account, in.arg<std::optional<std::string>>("account"));
  // `conn` holds the lock until the command returns, so no other holder of it can change the store
  // between the five counts.
  NUVEL_TRY(auto conn, db->db.lock());
  NUVEL_TRY(Owed o, owed(*conn, std::move(ids), account));
  // An ordered object keeps the fields in the order they are set here, which the answer's text
  // depends on.
  OJson out = OJson::object();
  out["pages"] = o.pages;
  out["trash"] = o.trash;
  out["pictures"] = o.pictures;
  out["versions"] = o.versions;
  out["purges"] = o.purges;
  return Answer::ordered(out);
}

NUVEL_COMMAND(workspaces_made) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto ids, in.arg<std::vector<std::string>>("workspaceIds"));
  NUVEL_TRY(auto conn, db->db.lock());
  NUVEL_TRY(auto rows, made(*conn, ids));
  // Stays an empty array when no ids are given.
  OJson out = OJson::array();
  for (const auto& m : rows) {
    OJson row = OJson::object();
    row["workspaceId"] = m.workspace_id;
    row["docs"] = m.docs;
    row["bytes"] = m.bytes;
    out.push_back(std::move(row));
  }
  return Answer::ordered(out);
}

NUVEL_COMMAND(wipe_local_data) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  auto env = in.app().states().get<store::StoreEnv>();
  if (!env) return error("the store's environment is not set up");
  NUVEL_TRY(fs::path data, store::effective_data_dir(*env));
  NUVEL_TRY(auto conn, db->db.lock());
  // The settings are read after the lock is taken, and the guard and the wipe share this one hold.
  // A refusal or an error leaves the command here, before anything is deleted. Unreadable settings
  // are passed on as absent, which the guard refuses.
  NUVEL_CHECK(wipe_loses_nothing(*conn, read_settings_text(data)));
  NUVEL_CHECK(wipe(*conn));
  return Answer::null();
}

}  // namespace nuvel::sync_owed
