#pragma once
// Pages other accounts share with the user live in shared spaces: one local workspace per owner
// workspace. The `shares` table says which root pages are shared, where they live, whose they are,
// with which role, and whether the share is ending. Pruning and settling keep a shared space in
// line with what the user may still see and do.
//
// Every function expects the caller to hold the store lock for its whole run. Failures answer the
// store's own text.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "store/db.hpp"

namespace nuvel::shares {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct Share {
  std::string root_id;
  std::string space;
  std::string space_cloud;
  std::string owner_id;
  std::optional<std::string> owner_name;
  std::optional<std::string> owner_email;
  std::string role;
  std::optional<std::string> title;
  std::optional<std::int64_t> shared_at;
  std::optional<std::string> ending;
  bool ending_unsent = false;

  // An object by key (the optional ones may be missing), or an array of the eleven values.
  static Result<Share> from_json(const Json& j);
};

struct Pruned {
  std::vector<std::string> dropped;
  bool unsent = false;
  std::int64_t remaining = 0;
};

void to_json(OrderedJson& j, const Share& s);
void to_json(OrderedJson& j, const Pruned& p);

// One transaction: new roots start live; a live root refreshes its owner name, owner e-mail, role
// and title; an ending root is left alone. All rows or none.
Status put(store::Db& db, const std::vector<Share>& rows);
// Every share, ending ones included, by share time (none first), then root.
Result<std::vector<Share>> list(store::Db& db);
// Marks a live share ending; the reason must be one of the four. True when a share changed.
Result<bool> mark_ending(store::Db& db, std::string_view root, std::string_view reason);
// Deletes an ending share; a live one is never forgotten. True when a share was deleted.
Result<bool> forget(store::Db& db, std::string_view root);

// Deletes every page of the shared space that no live share covers (down to 256 levels below a
// live root), with the rows hanging on them, in one transaction. Holds are not consulted.
Result<Pruned> prune_space(store::Db& db, std::string_view space);

// Throws away the unsent local change of a page in a shared space: its outbox rows go and it
// counts as in step at its version; when something was pending and the page is not held, its
// content is dropped too so that the cloud's is fetched again. False (nothing changed) outside
// shared spaces.
Result<bool> view_settle(store::Db& db, std::string_view doc_id);

}  // namespace nuvel::shares
