/*
 * Keeps page versions in one SQL table, both those made locally and those known from the cloud. A
 * local version starts with a payload and no cloud time, is listed as unsynced once its page is in
 * the cloud, and leaves that list when it is marked as pushed. A cloud version starts without a
 * payload, which can be filled in later. Deleting sets a time and keeps the row, so the listings
 * filter on that column.
 */
#include "versions/versions.hpp"

#include <chrono>

#include "core/base64.hpp"

namespace nuvel::versions {

using store::Db;

namespace {
// Writes a missing value as JSON null, so the key is present in the output either way.
nlohmann::ordered_json opt(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace

std::int64_t unix_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : ms.count();
}

nlohmann::ordered_json VersionRow::to_json() const {
  return {{"id", id},
          {"isBaseline", is_baseline},
          {"baseVersionId", opt(base_version_id)},
          {"kind", kind},
          {"label", opt(label)},
          {"sizeBytes", size_bytes},
          {"createdAt", created_at},
          {"cloudCreatedAt", cloud_created_at ? nlohmann::ordered_json(*cloud_created_at) : nullptr},
          {"createdBy", opt(created_by)},
          {"onlineOnly", online_only}};
}

// Unlike the listing's JSON, this carries the page id and the content; Base64 is needed because
// JSON cannot hold raw bytes.
nlohmann::ordered_json UnsyncedVersion::to_json() const {
  return {{"id", id},
          {"documentId", document_id},
          {"isBaseline", is_baseline},
          {"baseVersionId", opt(base_version_id)},
          {"payloadB64", base64::encode(payload)},
          {"kind", kind},
          {"label", opt(label)},
          {"sizeBytes", size_bytes},
          {"createdAt", created_at},
          {"createdBy", opt(created_by)}};
}

// Leaves the cloud time NULL, which is what lets list_unsynced find the row later. An existing id
// keeps its old content, and the caller cannot tell this from the answer.
Result<std::int64_t> insert(Db& db, const NewVersion& v, std::int64_t now) {
  NUVEL_TRY(auto st, db.prepare(
                         "INSERT INTO versions (id, document_id, is_baseline, base_version_id, payload, kind, label, "
                         "size_bytes, created_at, cloud_created_at, created_by, deleted_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, NULL, ?10, NULL) ON CONFLICT(id) DO NOTHING"));
  st.bind(1, v.id).bind(2, v.document_id).bind(3, v.is_baseline ? 1 : 0).bind(4, v.base_version_id);
  // The stored size is taken from the payload itself, so the two agree for a new row.
  st.bind_blob(5, v.payload).bind(6, v.kind).bind(7, v.label).bind(8, std::int64_t(v.payload.size()));
  st.bind(9, now).bind(10, v.created_by);
  NUVEL_CHECK(st.run());
  return now;
}

// The cloud time takes precedence for sorting: a row created at 100 with cloud time 300 comes
// before a local one created at 200. The id settles ties, which keeps the order stable.
Result<std::vector<VersionRow>> list(Db& db, const std::string& document_id) {
  NUVEL_TRY(auto st, db.prepare("SELECT id, is_baseline, base_version_id, kind, label, size_bytes, "
                                "created_at, cloud_created_at, created_by, "
                                "payload IS NULL OR length(payload) = 0 "
                                "FROM versions "
                                "WHERE document_id = ?1 AND deleted_at IS NULL "
                                "ORDER BY COALESCE(cloud_created_at, created_at) DESC, id DESC"));
  st.bind(1, document_id);
  std::vector<VersionRow> out;
  for (;;) {
    NUVEL_TRY(bool row, st.step());
    if (!row) return out;
    // The columns are read by position, so the SELECT list and the field order of VersionRow have
    // to change together. Column 9 is the test for a missing payload and becomes `online_only`.
    out.push_back(VersionRow{st.text(0), st.int64(1) != 0, st.opt_text(2), st.text(3), st.opt_text(4), st.int64(5),
                             st.int64(6), st.opt_int64(7), st.opt_text(8), st.int64(9) != 0});
  }
}

// Does not look at deleted_at, so the content of a deleted version can still be read.
Result<std::optional<Bytes>> get_payload(Db& db, const std::string& id) {
  NUVEL_TRY(auto st, db.prepare("SELECT payload FROM versions WHERE id = ?1"));
  st.bind(1, id);
  NUVEL_TRY(bool row, st.step());
  if (!row || st.is_null(0)) return std::optional<Bytes>{};
  Bytes payload = st.blob(0);
  if (payload.empty()) return std::optional<Bytes>{};
  return std::optional<Bytes>(std::move(payload));
}

// The condition in the WHERE clause keeps content that is already there from being overwritten. An
// unknown id matches no row and is still a success.
Status fill_payload(Db& db, const std::string& id, const Bytes& payload) {
  if (payload.empty()) return {};
  NUVEL_TRY(auto st, db.prepare("UPDATE versions SET payload = ?2 "
                                "WHERE id = ?1 AND (payload IS NULL OR length(payload) = 0)"));
  st.bind(1, id).bind_blob(2, payload);
  return st.run();
}

// An id that is unknown, already deleted or repeated in the list adds nothing: {"a", "a"} counts
// 1. If a statement fails, the ids before it stay deleted and the count is lost.
Result<std::uint64_t> soft_delete(Db& db, const std::vector<std::string>& ids, std::int64_t now) {
  NUVEL_TRY(auto st, db.prepare("UPDATE versions SET deleted_at = ?2 WHERE id = ?1 AND deleted_at IS NULL"));
  std::uint64_t count = 0;
  for (const auto& id : ids) {
    // The prepared statement is reused, and SQLite accepts new bindings only after a reset.
    st.reset();
    st.bind(1, id).bind(2, now);
    NUVEL_CHECK(st.run());
    count += std::uint64_t(db.changes());
  }
  return count;
}

// Stores a NULL payload, so list reports the row as online only until fill_payload adds the
// content. The size comes from the caller, as there are no bytes to measure.
Status upsert_online(Db& db, const OnlineVersion& v) {
  NUVEL_TRY(auto st, db.prepare(
                         "INSERT INTO versions (id, document_id, is_baseline, base_version_id, payload, kind, label, "
                         "size_bytes, created_at, cloud_created_at, created_by, deleted_at) "
                         "VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6, ?7, ?8, ?9, ?10, NULL) ON CONFLICT(id) DO NOTHING"));
  st.bind(1, v.id).bind(2, v.document_id).bind(3, v.is_baseline ? 1 : 0).bind(4, v.base_version_id);
  st.bind(5, v.kind).bind(6, v.label).bind(7, v.size_bytes).bind(8, v.created_at).bind(9, v.cloud_created_at);
  st.bind(10, v.created_by);
  return st.run();
}

// The join leaves out versions whose page has no cloud_synced_at; they appear once that is set.
// Baselines come first across all pages, not page by page.
Result<std::vector<UnsyncedVersion>> list_unsynced(Db& db) {
  NUVEL_TRY(auto st, db.prepare("SELECT v.id, v.document_id, v.is_baseline, v.base_version_id, v.payload, "
                                "v.kind, v.label, v.size_bytes, v.created_at, v.created_by "
                                "FROM versions v "
                                "JOIN documents d ON d.id = v.document_id "
                                "WHERE v.payload IS NOT NULL "
                                "AND v.cloud_created_at IS NULL "
                                "AND v.deleted_at IS NULL "
                                "AND d.cloud_synced_at IS NOT NULL "
                                "ORDER BY v.is_baseline DESC, v.created_at ASC, v.id ASC"));
  std::vector<UnsyncedVersion> out;
  for (;;) {
    NUVEL_TRY(bool row, st.step());
    if (!row) return out;
    out.push_back(UnsyncedVersion{st.text(0), st.text(1), st.int64(2) != 0, st.opt_text(3), st.blob(4), st.text(5),
                                  st.opt_text(6), st.int64(7), st.int64(8), st.opt_text(9)});
  }
}

// Setting the cloud time takes the row out of list_unsynced and also becomes its sort time in
// list. An unknown id changes nothing and is not an error.
Status mark_pushed(Db& db, const std::string& id, std::int64_t cloud_created_at) {
  NUVEL_TRY(auto st, db.prepare("UPDATE versions SET cloud_created_at = ?2 WHERE id = ?1"));
  st.bind(1, id).bind(2, cloud_created_at);
  return st.run();
}

// Sets both deletion columns to the same time, whereas soft_delete sets deleted_at alone. A row
// already deleted here keeps its own time and the answer is false.
Result<bool> converge_deletion(Db& db, const std::string& id, std::int64_t deleted_at) {
  NUVEL_TRY(auto st, db.prepare("UPDATE versions SET deleted_at = ?2, cloud_deleted_at = ?2 "
                                "WHERE id = ?1 AND deleted_at IS NULL"));
  st.bind(1, id).bind(2, deleted_at);
  NUVEL_CHECK(st.run());
  return db.changes() > 0;
}

}  // namespace nuvel::versions
