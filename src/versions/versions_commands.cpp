// Version commands: payloads are decoded before the store lock is taken; each command holds the
// lock for all of its statements.
#include "commands/table.hpp"
#include "core/base64.hpp"
#include "store/states.hpp"
#include "versions/versions.hpp"

namespace nuvel::versions {

using commands::Answer;
using OptText = std::optional<std::string>;

// Exposes the version store to the app's command layer. Each handler fetches the shared store from
// state "db", reads its named arguments, locks the database and passes the work to one function of
// the versions module. A step that fails ends the command there with its error, so argument and
// base64 errors surface before the database is touched. Results go back as JSON: a number, a flag,
// a base64 string, an array of rows, or null when there is nothing to report.
NUVEL_COMMAND(version_insert) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NewVersion v;
  NUVEL_TRY(v.id, in.arg<std::string>("id"));
  NUVEL_TRY(v.document_id, in.arg<std::string>("documentId"));
  NUVEL_TRY(v.is_baseline, in.arg<bool>("isBaseline"));
  NUVEL_TRY(v.base_version_id, in.arg<OptText>("baseVersionId"));
  NUVEL_TRY(auto payload_b64, in.arg<std::string>("payloadB64"));
  NUVEL_TRY(v.kind, in.arg<std::string>("kind"));
  NUVEL_TRY(v.label, in.arg<OptText>("label"));
  NUVEL_TRY(v.created_by, in.arg<OptText>("createdBy"));
  NUVEL_TRY(v.payload, base64::decode(payload_b64));
  NUVEL_TRY(auto db, store->db.lock());
  // The answer is the time passed in here, even when the id is already stored: a second insert at
  // 5000 answers 5000 while the stored row keeps its first time of 1000.
  NUVEL_TRY(std::int64_t created_at, insert(*db, v, unix_now_ms()));
  return Answer::json(created_at);
}

NUVEL_COMMAND(version_list) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto document_id, in.arg<std::string>("documentId"));
  NUVEL_TRY(auto db, store->db.lock());
  NUVEL_TRY(auto rows, versions::list(*db, document_id));
  // ordered_json keeps keys in insertion order, where plain nlohmann::json would sort them by
  // name. Starting from array() makes an empty result "[]" instead of null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return Answer::ordered(out);
}

NUVEL_COMMAND(version_get_payload) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<std::string>("id"));
  NUVEL_TRY(auto db, store->db.lock());
  NUVEL_TRY(auto payload, get_payload(*db, id));
  // Null covers an unknown id as well as a row whose payload is empty or not filled yet.
  return payload ? Answer::json(base64::encode(*payload)) : Answer::null();
}

NUVEL_COMMAND(version_list_unsynced) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto db, store->db.lock());
  NUVEL_TRY(auto rows, list_unsynced(*db));
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : rows) out.push_back(r.to_json());
  return Answer::ordered(out);
}

NUVEL_COMMAND(version_mark_pushed) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<std::string>("id"));
  NUVEL_TRY(auto cloud_created_at, in.arg<std::int64_t>("cloudCreatedAt"));
  NUVEL_TRY(auto db, store->db.lock());
  // From here on the version sorts by its cloud time in version_list and drops out of
  // version_list_unsynced.
  NUVEL_CHECK(mark_pushed(*db, id, cloud_created_at));
  return Answer::null();
}

NUVEL_COMMAND(version_upsert_online) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  OnlineVersion v;
  NUVEL_TRY(v.id, in.arg<std::string>("id"));
  NUVEL_TRY(v.document_id, in.arg<std::string>("documentId"));
  NUVEL_TRY(v.is_baseline, in.arg<bool>("isBaseline"));
  NUVEL_TRY(v.base_version_id, in.arg<OptText>("baseVersionId"));
  NUVEL_TRY(v.kind, in.arg<std::string>("kind"));
  NUVEL_TRY(v.label, in.arg<OptText>("label"));
  NUVEL_TRY(v.size_bytes, in.arg<std::int64_t>("sizeBytes"));
  NUVEL_TRY(v.created_at, in.arg<std::int64_t>("createdAt"));
  NUVEL_TRY(v.cloud_created_at, in.arg<std::int64_t>("cloudCreatedAt"));
  NUVEL_TRY(v.created_by, in.arg<OptText>("createdBy"));
  NUVEL_TRY(auto db, store->db.lock());
  // Carries metadata without a payload, and leaves an id that is already stored unchanged.
  NUVEL_CHECK(upsert_online(*db, v));
  return Answer::null();
}

NUVEL_COMMAND(version_fill_payload) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<std::string>("id"));
  NUVEL_TRY(auto payload_b64, in.arg<std::string>("payloadB64"));
  NUVEL_TRY(auto payload, base64::decode(payload_b64));
  NUVEL_TRY(auto db, store->db.lock());
  // Takes effect only while the stored payload is empty; a later fill still succeeds but changes
  // nothing.
  NUVEL_CHECK(fill_payload(*db, id, payload));
  return Answer::null();
}

NUVEL_COMMAND(version_soft_delete) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto ids, in.arg<std::vector<std::string>>("ids"));
  NUVEL_TRY(auto db, store->db.lock());
  // All ids share one deletion time. The count covers rows newly marked, so ["v", "v"] answers 1.
  NUVEL_TRY(std::uint64_t count, soft_delete(*db, ids, unix_now_ms()));
  return Answer::json(count);
}

NUVEL_COMMAND(version_converge_deletion) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<std::string>("id"));
  NUVEL_TRY(auto deleted_at, in.arg<std::int64_t>("deletedAt"));
  NUVEL_TRY(auto db, store->db.lock());
  // False means the id is unknown or was already deleted here, in which case it keeps its own
  // time.
  NUVEL_TRY(bool marked, converge_deletion(*db, id, deleted_at));
  return Answer::json(marked);
}

}  // namespace nuvel::versions
