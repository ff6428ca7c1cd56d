#pragma once
// The feedback outbox: messages to the people who make Nuvel wait here until the web UI has sent
// them. Rows are never deleted; a settled message keeps its final state.
//
// Every function expects the caller to hold the store lock for its whole run.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::feedback {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct FeedbackItem {
  std::string id;
  std::int64_t created_at = 0;
  std::string message;
  bool include_email = false;
  std::optional<std::string> account;
  std::string app_version;
  std::optional<std::string> os_version;
  std::int64_t attempts = 0;

  // An object by key (`account`, `osVersion` and `attempts` may be missing), or an array of the
  // eight values in key order.
  static Result<FeedbackItem> from_json(const Json& j);
};

void to_json(OrderedJson& j, const FeedbackItem& item);

// Queues the item; an id already stored keeps its first row. `attempts` is not stored.
// A store failure answers the save_error text of "saving your feedback".
Status add(store::Db& db, const FeedbackItem& item);
// Pending items, oldest first, ties by id.
Result<std::vector<FeedbackItem>> pending(store::Db& db);
// One more failed attempt of a pending item, with its error.
Status attempt(store::Db& db, std::string_view id, std::string_view error_text);
// The final state ("sent" or "failed") of a pending item; a settled item keeps its first outcome.
Status settle(store::Db& db, std::string_view id, std::string_view state, const std::optional<std::string>& error_text,
              std::int64_t now);

}  // namespace nuvel::feedback
