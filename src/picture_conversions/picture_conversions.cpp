/*
 * Keeps one row per workspace and old hash, and moves it forward with single conditional SQL
 * statements, so that a repeated call does no harm. After a write the row is read back where the
 * statement alone cannot tell what happened. No lock or transaction is taken here, so the caller
 * must hold the connection across a call for the write and the read to belong together.
 */
#include "picture_conversions/picture_conversions.hpp"

#include "store/store_errors.hpp"

namespace nuvel::picture_conversions {

nlohmann::ordered_json Conversion::to_json() const {
  nlohmann::ordered_json j;
  j["workspaceId"] = workspace_id;
  j["oldHash"] = old_hash;
  j["oldRel"] = old_rel;
  j["newRel"] = new_rel;
  // Both optional fields are written as null when empty, so the keys are present at every stage.
  j["newHash"] = new_hash ? nlohmann::ordered_json(*new_hash) : nlohmann::ordered_json(nullptr);
  j["doneAt"] = done_at ? nlohmann::ordered_json(*done_at) : nlohmann::ordered_json(nullptr);
  return j;
}

Result<std::optional<Conversion>> read(store::Db& db, std::string_view workspace_id, std::string_view old_hash) {
  NUVEL_TRY(auto st, db.prepare("SELECT workspace_id, old_hash, old_rel, new_rel, new_hash, done_at"
                                " FROM picture_conversions WHERE workspace_id = ?1 AND old_hash = ?2"));
  st.bind(1, workspace_id).bind(2, old_hash);
  NUVEL_TRY(bool row, st.step());
  // No row is a normal answer, an empty optional, and is kept apart from a failed query.
  if (!row) return std::optional<Conversion>{};
  return std::optional<Conversion>(
      Conversion{st.text(0), st.text(1), st.text(2), st.text(3), st.opt_text(4), st.opt_int64(5)});
}

Result<Conversion> begin(store::Db& db, std::string_view workspace_id, std::string_view old_hash,
                         std::string_view old_rel, std::string_view new_rel, std::int64_t now_ms) {
  auto fail = [&](const std::string& text) { return store::save_error(db, BEGIN_STAGE, text); };
  // On a repeat the first row keeps its `created_at` and `old_rel` too, not only its new path.
  auto st = db.prepare(
      "INSERT INTO picture_conversions (workspace_id, old_hash, old_rel, new_rel, created_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(workspace_id, old_hash) DO NOTHING");
  if (!st) return fail(st.error_text());
  st->bind(1, workspace_id).bind(2, old_hash).bind(3, old_rel).bind(4, new_rel).bind(5, now_ms);
  if (auto r = st->run(); !r) return fail(r.error_text());
  auto row = read(db, workspace_id, old_hash);
  if (!row) return fail(row.error_text());
  if (!*row) return fail("the conversion row vanished");
  return std::move(**row);
}

Status stored(store::Db& db, std::string_view workspace_id, std::string_view old_hash, std::string_view new_hash) {
  NUVEL_TRY(auto st, db.prepare("UPDATE picture_conversions SET new_hash = ?3"
                                " WHERE workspace_id = ?1 AND old_hash = ?2 AND done_at IS NULL"));
  st.bind(1, workspace_id).bind(2, old_hash).bind(3, new_hash);
  NUVEL_CHECK(st.run());
  // No changed row has two causes, told apart by reading: no row at all is an error, a finished
  // one is success. Until it is finished, a second call replaces the hash.
  if (db.changes() > 0) return {};
  NUVEL_TRY(auto row, read(db, workspace_id, old_hash));
  if (!row) return error(NOT_BEGUN_TEXT);
  return {};
}

Status done(store::Db& db, std::string_view workspace_id, std::string_view old_hash, std::int64_t now_ms) {
  NUVEL_TRY(auto st, db.prepare("UPDATE picture_conversions SET done_at = ?3 WHERE workspace_id = ?1 AND old_hash = ?2"
                                " AND new_hash IS NOT NULL AND done_at IS NULL"));
  st.bind(1, workspace_id).bind(2, old_hash).bind(3, now_ms);
  NUVEL_CHECK(st.run());
  NUVEL_TRY(auto row, read(db, workspace_id, old_hash));
  if (!row) return error(NOT_BEGUN_TEXT);
  // The row's state after the update decides. A time set by an earlier call stays and counts as
  // success; no time means the condition on `new_hash` held the update back.
  if (!row->done_at) return error(NOT_STORED_TEXT);
  return {};
}

}  // namespace nuvel::picture_conversions
