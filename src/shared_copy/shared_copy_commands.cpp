// docs_create_many: decode, lock the store for the whole command, write the copy, answer.
#include <string>
#include <vector>

#include "commands/table.hpp"
#include "shared_copy/shared_copy.hpp"
#include "store/states.hpp"

namespace nuvel::commands {
// The copy's records may also come as arrays of their values, so they read themselves.
template <>
struct Decode<shared_copy::NewPage, void> {
  static Result<shared_copy::NewPage> run(const Json& v) { return shared_copy::NewPage::from_json(v); }
};
template <>
struct Decode<shared_copy::NewPicture, void> {
  static Result<shared_copy::NewPicture> run(const Json& v) { return shared_copy::NewPicture::from_json(v); }
};
}  // namespace nuvel::commands

namespace nuvel::shared_copy {
namespace {

using commands::Answer;

NUVEL_COMMAND(docs_create_many) {
  NUVEL_TRY(auto db, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<std::string>("workspaceId"));
  NUVEL_TRY(auto pages, in.arg<std::vector<NewPage>>("pages"));
  NUVEL_TRY(auto pictures, in.arg<std::vector<NewPicture>>("pictures"));
  // An import writes batch after batch: a page being opened reads between them.
  NUVEL_TRY(auto lock, db->lock_after_reads());
  NUVEL_TRY(std::uint64_t created, create_many(*lock, workspace_id, pages, pictures));
  return Answer::json(created);
}

}  // namespace
}  // namespace nuvel::shared_copy
