// The shares commands, pruning and settling: decode, lock the store for the whole command, call
// the store function, answer.
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "shares/shares.hpp"
#include "store/states.hpp"

namespace nuvel::commands {
// A share may also come as an array of its values, so the record reads itself.
template <>
struct Decode<shares::Share, void> {
  static Result<shares::Share> run(const Json& v) { return shares::Share::from_json(v); }
};
}  // namespace nuvel::commands

namespace nuvel::shares {
namespace {

using commands::Answer;
using std::string;

NUVEL_COMMAND(shares_put) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto rows, in.arg<std::vector<Share>>("rows"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_CHECK(put(*lock, rows));
  return Answer::null();
}

NUVEL_COMMAND(shares_list) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto rows, list(*lock));
  return Answer::ordered(rows);
}

NUVEL_COMMAND(shares_mark_ending) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto root, in.arg<string>("root"));
  NUVEL_TRY(auto reason, in.arg<string>("reason"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(bool changed, mark_ending(*lock, root, reason));
  return Answer::json(changed);
}

NUVEL_COMMAND(shares_forget) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto root, in.arg<string>("root"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(bool deleted, forget(*lock, root));
  return Answer::json(deleted);
}

NUVEL_COMMAND(shared_space_prune) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto space, in.arg<string>("space"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(auto pruned, prune_space(*lock, space));
  return Answer::ordered(pruned);
}

NUVEL_COMMAND(shared_view_settle) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto doc, in.arg<string>("doc"));
  NUVEL_TRY(auto lock, db->db.lock());
  NUVEL_TRY(bool settled, view_settle(*lock, doc));
  return Answer::json(settled);
}

}  // namespace
}  // namespace nuvel::shares
