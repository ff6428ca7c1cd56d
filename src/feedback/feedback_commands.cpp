// The feedback outbox commands: decode, lock the store, call the store function, answer.
#include <optional>
#include <string>

#include "commands/table.hpp"
#include "feedback/feedback.hpp"
#include "pages/ids.hpp"
#include "store/states.hpp"

namespace nuvel::commands {
// An item may also come as an array of its values, so the record reads itself.
template <>
struct Decode<feedback::FeedbackItem, void> {
  static Result<feedback::FeedbackItem> run(const Json& v) { return feedback::FeedbackItem::from_json(v); }
};
}  // namespace nuvel::commands

namespace nuvel::feedback {
namespace {

using commands::Answer;
using std::optional;
using std::string;

NUVEL_COMMAND(feedback_outbox_add) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto item, in.arg<FeedbackItem>("item"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(add(*lock, item));
  return Answer::null();
}

NUVEL_COMMAND(feedback_outbox_pending) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto items, pending(*lock));
  return Answer::ordered(items);
}

NUVEL_COMMAND(feedback_outbox_attempt) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<string>("id"));
  NUVEL_TRY(auto error_text, in.arg<string>("error"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(attempt(*lock, id, error_text));
  return Answer::null();
}

NUVEL_COMMAND(feedback_outbox_settle) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<string>("id"));
  NUVEL_TRY(auto state, in.arg<string>("state"));
  NUVEL_TRY(auto error_text, in.arg<optional<string>>("error"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(settle(*lock, id, state, error_text, pages::now_ms()));
  return Answer::null();
}

}  // namespace
}  // namespace nuvel::feedback
