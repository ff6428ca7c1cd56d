#pragma once
// Page details from the cloud merged into the page table under one rule: a cloud row never
// overwrites a page whose content holds changes the cloud has not received, and never replaces
// newer cloud details with older ones. Also: dropping a page the cloud removed for good, and the
// lists the push and pull sides ask for.
//
// Every function expects the caller to hold the store lock for its whole run. Failures answer the
// store's own text (a trigger's refusal included), without a stage.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::cloud_meta {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct CloudMetaRow {
  std::string id;
  std::string workspace_id;
  std::optional<std::string> parent_id;
  std::string title;
  std::optional<std::string> icon;
  std::optional<std::string> icon_symbol;
  double order = 0;
  std::optional<std::int64_t> deleted_at;
  std::optional<std::int64_t> cloud_meta_at;
  std::optional<std::int64_t> created_at;

  // An object by key, or an array of the ten values in key order; unknown keys are ignored.
  static Result<CloudMetaRow> from_json(const Json& j);
};

struct CloudMetaOutcome {
  bool applied = false;
  std::optional<std::string> error;
};

struct Dropped {
  bool dropped = false;
  bool unpushed = false;
};

void to_json(OrderedJson& j, const CloudMetaOutcome& o);
void to_json(OrderedJson& j, const Dropped& d);

// Applies one row with `now` as the time of a new page: insert a page without content, or
// overwrite the details of a page that is content-less or synced when the row is not older than
// what it holds. Then a content-less page takes the row's creation time. Answers whether the
// first step changed a row. Both steps run in one savepoint, so a failure leaves no trace.
Result<bool> upsert(store::Db& db, const CloudMetaRow& row, std::int64_t now);

// One transaction; each row in its own savepoint. A row that fails gets its error in its outcome
// and the batch goes on; only a failing transaction or savepoint fails the whole call.
Result<std::vector<CloudMetaOutcome>> upsert_batch(store::Db& db, const std::vector<CloudMetaRow>& rows,
                                                   std::int64_t now);

// Deletes the page and its versions. `unpushed`: the page was live and held unsynced content.
Result<Dropped> drop_gone(store::Db& db, std::string_view id);

// Pages of every workspace, trashed or not, with content the cloud has not confirmed, by id.
Result<std::vector<std::string>> list_unsynced(store::Db& db);

}  // namespace nuvel::cloud_meta
