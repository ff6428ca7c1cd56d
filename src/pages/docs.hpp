#pragma once
// Page rows: create, list, look up, save details, read times, stamp openings, list pages with
// content. Every function here expects the caller to hold the store lock for its whole run, and
// takes "now" from the caller so that the clock stays outside.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"
#include "pages/records.hpp"
#include "store/db.hpp"

namespace nuvel::pages {

struct NewDoc {
  std::string id;
  std::string workspace_id;
  std::optional<std::string> parent_id;
  std::string title;
  std::optional<std::string> icon;
  std::optional<std::string> icon_symbol;
  double order = 0;
  std::vector<std::uint8_t> crdt_state;
  std::optional<std::int64_t> created_at;
  std::optional<std::int64_t> updated_at;
  // Both or neither.
  std::optional<std::string> fold_title;
  std::optional<std::int64_t> fold_title_v;
};

// The search text a new page is created with: all four parts, or none.
struct SearchText {
  std::string body_text;
  std::int64_t body_text_v = 0;
  std::string body_fold;
  std::int64_t fold_version = 0;
};

// Gathers the four optional search-text arguments; a partial set is refused.
Result<std::optional<SearchText>> search_text_from(std::optional<std::string> body_text,
                                                   std::optional<std::int64_t> body_text_v,
                                                   std::optional<std::string> body_fold,
                                                   std::optional<std::int64_t> fold_version);

// The search index's write of a page's search text (the search module's; tests pass their own).
using SearchTextWriter = std::function<Status(store::Db&, std::string_view id, const SearchText&)>;

// Inserts one page row (works inside an open transaction). Checks both ids first.
Status insert_document(store::Db& db, const NewDoc& doc, std::int64_t now);

// docs_create: the row and its search text in one transaction.
Status create_doc(store::Db& db, const NewDoc& doc, const std::optional<SearchText>& search,
                  const SearchTextWriter& write_search_text, std::int64_t now);

// Live (trashed = false) or trashed pages of a workspace, in the store's order.
Result<std::vector<DocMetaRow>> query_docs(store::Db& db, std::string_view workspace_id, bool trashed);
// The same listing as JSON text (DocRowsWriter's form), written as the rows are read.
Result<std::string> query_docs_rows(store::Db& db, std::string_view workspace_id, bool trashed);
// The same listing by column (DocColumnsWriter's form), written as the rows are read. With `first`
// only that many rows, in the same order, and `total` the whole listing's count.
Result<std::string> query_docs_columns(store::Db& db, std::string_view workspace_id, bool trashed,
                                       std::optional<std::int64_t> first = std::nullopt);

// The workspaces' live page lists by column, made as the store opens, while the page is still
// starting: the page's first listing is then answered without reading the store on the thread
// that serves the page (at 50,000 pages the listing takes over 100 ms there, most of it cold
// reads). A list made ahead answers only while the store is the connection it was read from and
// nothing in it has changed since; the first listing takes its own and drops the others.
class ListsAhead {
 public:
  // Makes every workspace's list (query_docs_columns' text) until `budget` has passed. A list cut
  // short is not kept, though the pages it read stay in the store's cache. Answers the lists made.
  Result<std::size_t> make(store::Db& db, std::chrono::milliseconds budget);
  // The list made ahead for `workspace_id` while it still holds; every list made ahead is dropped.
  std::optional<std::string> take(store::Db& db, std::string_view workspace_id);

 private:
  struct Stamp {
    std::uint64_t connection = 0;
    std::int64_t changes = 0;
    std::int64_t data_version = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Result<Stamp> stamp_of(store::Db& db);

  std::mutex mutex_;
  // A list whose making began before a listing asked is of no use to anyone once it is made.
  std::uint64_t takes_ = 0;
  Stamp stamp_;
  std::unordered_map<std::string, std::string> lists_;
};

// Rows of the given ids, in chunks of at most LOOKUP_CHUNK bound ids; unknown ids are absent.
inline constexpr std::size_t LOOKUP_CHUNK = 500;
Result<std::vector<DocLookupRow>> lookup_docs(store::Db& db, std::span<const std::string> ids);

struct DocDetails {
  std::string id;
  std::optional<std::string> parent_id;
  std::string title;
  std::optional<std::string> icon;
  std::optional<std::string> icon_symbol;
  double order = 0;
  // Every key as docs_save_meta takes it; `icon` and `iconSymbol` accept a missing key or null.
  static Result<DocDetails> from_json(const nlohmann::json& j);
};

// docs_save_meta. Raises the page version to max(now, previous + 1) and records a "meta" debt for
// a live page without content. A failed write answers the save_error text.
Status save_meta(store::Db& db, const DocDetails& details, std::int64_t now);
// docs_save_meta with `rows`: all of them or none, in one transaction.
Status save_meta_many(store::Db& db, std::span<const DocDetails> rows, std::int64_t now);

Result<std::optional<DocInfo>> doc_info(store::Db& db, std::string_view id);

Status touch_opened(store::Db& db, std::string_view id, std::int64_t now);

Result<std::vector<DocWithContentRow>> docs_with_content(store::Db& db);

}  // namespace nuvel::pages
