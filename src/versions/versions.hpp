#pragma once
// The local store of page versions: opaque payloads, newest-first listing, soft deletion, and what
// is still owed to the cloud. The caller holds the store lock for all statements; times are Unix
// milliseconds passed in by the caller.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::versions {

using Bytes = std::vector<std::uint8_t>;

// Now in Unix milliseconds; 0 when the clock reads before 1970.
std::int64_t unix_now_ms();

struct NewVersion {
  std::string id;
  std::string document_id;
  bool is_baseline = false;
  std::optional<std::string> base_version_id;
  Bytes payload;
  std::string kind;
  std::optional<std::string> label;
  std::optional<std::string> created_by;
};

// A version known from the cloud, stored without its content.
struct OnlineVersion {
  std::string id;
  std::string document_id;
  bool is_baseline = false;
  std::optional<std::string> base_version_id;
  std::string kind;
  std::optional<std::string> label;
  std::int64_t size_bytes = 0;
  std::int64_t created_at = 0;
  std::int64_t cloud_created_at = 0;
  std::optional<std::string> created_by;
};

struct VersionRow {
  std::string id;
  bool is_baseline = false;
  std::optional<std::string> base_version_id;
  std::string kind;
  std::optional<std::string> label;
  std::int64_t size_bytes = 0;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> cloud_created_at;
  std::optional<std::string> created_by;
  bool online_only = false;
  nlohmann::ordered_json to_json() const;
};

struct UnsyncedVersion {
  std::string id;
  std::string document_id;
  bool is_baseline = false;
  std::optional<std::string> base_version_id;
  Bytes payload;
  std::string kind;
  std::optional<std::string> label;
  std::int64_t size_bytes = 0;
  std::int64_t created_at = 0;
  std::optional<std::string> created_by;
  // UnsyncedVersionJson: the payload as Base64.
  nlohmann::ordered_json to_json() const;
};

// Stores the version with created_at = `now` unless its id exists; answers `now` either way.
Result<std::int64_t> insert(store::Db& db, const NewVersion& v, std::int64_t now);
// Live versions of a page, newest first by version time, then by id descending.
Result<std::vector<VersionRow>> list(store::Db& db, const std::string& document_id);
// The payload, or nothing for an unknown id and for a NULL or empty payload.
Result<std::optional<Bytes>> get_payload(store::Db& db, const std::string& id);
// Fills a missing payload; an empty one and a present one change nothing.
Status fill_payload(store::Db& db, const std::string& id, const Bytes& payload);
// Marks live versions deleted one by one (no transaction); answers how many were.
Result<std::uint64_t> soft_delete(store::Db& db, const std::vector<std::string>& ids, std::int64_t now);
// Stores a cloud version unless its id exists.
Status upsert_online(store::Db& db, const OnlineVersion& v);
// Versions with content, never pushed, live, of pages confirmed in the cloud: baselines first,
// then oldest first.
Result<std::vector<UnsyncedVersion>> list_unsynced(store::Db& db);
Status mark_pushed(store::Db& db, const std::string& id, std::int64_t cloud_created_at);
// Takes over a deletion the cloud reports; true when a live row was marked.
Result<bool> converge_deletion(store::Db& db, const std::string& id, std::int64_t deleted_at);

}  // namespace nuvel::versions
