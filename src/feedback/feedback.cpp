/*
 * Converts feedback items from and to JSON and keeps them in the table feedback_outbox. A row
 * enters through add, is read by pending, counted up by attempt and closed by settle. The last
 * three match only rows in state 'pending', so a row that settle has closed is out of their reach.
 * The functions share nothing but the Db handed in.
 */
#include "feedback/feedback.hpp"

#include "commands/record_fields.hpp"
#include "store/store_errors.hpp"

namespace nuvel::feedback {

using commands::RecordFields;
using std::optional;
using std::string;
using store::Db;

// Each field is asked for by its key and its array position, so the numbers 0 to 7 must stay in
// step with the array form. The first field that fails ends the decoding with its error.
Result<FeedbackItem> FeedbackItem::from_json(const Json& j) {
  RecordFields f(j, 8);
  NUVEL_CHECK(f.shape());
  FeedbackItem item;
  NUVEL_TRY(item.id, f.get<string>("id", 0));
  NUVEL_TRY(item.created_at, f.get<std::int64_t>("createdAt", 1));
  NUVEL_TRY(item.message, f.get<string>("message", 2));
  NUVEL_TRY(item.include_email, f.get<bool>("includeEmail", 3));
  NUVEL_TRY(item.account, f.get<optional<string>>("account", 4));
  NUVEL_TRY(item.app_version, f.get<string>("appVersion", 5));
  NUVEL_TRY(item.os_version, f.get<optional<string>>("osVersion", 6));
  NUVEL_TRY(auto attempts, f.get<optional<std::int64_t>>("attempts", 7));
  item.attempts = attempts.value_or(0);
  return item;
}

// Absent optionals are written as null, not left out, so all eight keys appear in this order.
void to_json(OrderedJson& j, const FeedbackItem& item) {
  j = OrderedJson::object();
  j["id"] = item.id;
  j["createdAt"] = item.created_at;
  j["message"] = item.message;
  j["includeEmail"] = item.include_email;
  j["account"] = item.account ? OrderedJson(*item.account) : OrderedJson(nullptr);
  j["appVersion"] = item.app_version;
  j["osVersion"] = item.os_version ? OrderedJson(*item.os_version) : OrderedJson(nullptr);
  j["attempts"] = item.attempts;
}

Status add(Db& db, const FeedbackItem& item) {
  constexpr const char* STAGE = "saving your feedback";
  // The insert names neither state nor attempts, so a new row takes the table's defaults for both.
  auto st = db.prepare(
      "INSERT INTO feedback_outbox (id, created_at, message, include_email, account, app_version, "
      "os_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (id) DO NOTHING");
  if (!st) return store::save_error(db, STAGE, st.error_text());
  st->bind(1, item.id).bind(2, item.created_at).bind(3, item.message).bind(4, item.include_email ? 1 : 0);
  st->bind(5, item.account).bind(6, item.app_version).bind(7, item.os_version);
  auto run = st->run();
  if (!run) return store::save_error(db, STAGE, run.error_text());
  return {};
}

Result<std::vector<FeedbackItem>> pending(Db& db) {
  NUVEL_TRY(auto st, db.prepare("SELECT id, created_at, message, include_email, account, app_version, os_version, "
                                "attempts FROM feedback_outbox WHERE state = 'pending' ORDER BY created_at, id"));
  std::vector<FeedbackItem> out;
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) return out;
    // Filled by position: the columns of the SELECT must keep the order of the fields in
    // FeedbackItem.
    out.push_back(FeedbackItem{st.text(0), st.int64(1), st.text(2), st.int64(3) != 0, st.opt_text(4), st.text(5),
                               st.opt_text(6), st.int64(7)});
  }
}

// The count goes up inside the UPDATE, with no read before it. An id without a pending row changes
// nothing and still succeeds.
Status attempt(Db& db, std::string_view id, std::string_view error_text) {
  NUVEL_TRY(auto st, db.prepare("UPDATE feedback_outbox SET attempts = attempts + 1, last_error = ?2 "
                                "WHERE id = ?1 AND state = 'pending'"));
  return st.bind(1, id).bind(2, error_text).run();
}

Status settle(Db& db, std::string_view id, std::string_view state, const optional<string>& error_text,
              std::int64_t now) {
  // Compared exactly and before any SQL runs, so "Sent" or "pending" is refused and the row stays
  // as it was.
  if (state != "sent" && state != "failed") return error("not a final state: " + string(state));
  NUVEL_TRY(auto st, db.prepare("UPDATE feedback_outbox SET state = ?2, last_error = ?3, settled_at = ?4 "
                                "WHERE id = ?1 AND state = 'pending'"));
  return st.bind(1, id).bind(2, state).bind(3, error_text).bind(4, now).run();
}

}  // namespace nuvel::feedback
