#pragma once
// Full-text and title search over the page index, and the bookkeeping of search text and folds.
// Every function here expects the caller to hold the store lock for all of its statements.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "search/query.hpp"
#include "store/db.hpp"

namespace nuvel::search {

using OrderedJson = nlohmann::ordered_json;

// A page whose fold is due: the raw text in the field whose fold is due, null in the other.
struct FoldDue {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> body_text;
  OrderedJson to_json() const;
};

// A fold together with the text it was made from.
struct FoldedText {
  std::string raw;
  std::string fold;
  // An object {raw, fold} or an array [raw, fold]; every key present.
  static Result<FoldedText> from_json(const nlohmann::json& v);
};

struct FoldWrite {
  std::string id;
  std::optional<FoldedText> title;
  std::optional<FoldedText> body_text;
  // An object {id, title, bodyText} or an array of the three; every key present, null for no fold.
  static Result<FoldWrite> from_json(const nlohmann::json& v);
};

// A page's search text rebuilt from its content, with its fold.
struct TextRebuild {
  std::string id;
  std::string text;
  std::string fold;
  // An object {id, bodyText, bodyFold} or an array of the three; every key present.
  static Result<TextRebuild> from_json(const nlohmann::json& v);
};

struct SearchHit {
  std::string id;
  std::string title;  // "Untitled" for a page without one
  std::optional<std::string> icon;
  std::optional<std::string> icon_symbol;
  bool title_match = false;
  bool body_match = false;
  // A bounded piece of the raw search text around its first match (its head when the body did not
  // match); empty when the page has none. The flags say whether the text goes on before and after it.
  std::string body_text;
  bool text_before = false;
  bool text_after = false;
  OrderedJson to_json() const;
};

// How many hits a search answers at most, and how much search text each carries.
inline constexpr std::int64_t SEARCH_HIT_LIMIT = 50;
inline constexpr std::size_t EXCERPT_WORDS_AROUND = 30;
inline constexpr std::size_t EXCERPT_MAX_BYTES = 1500;

// The excerpt of `text` a hit carries: about EXCERPT_WORDS_AROUND words either side of word `anchor`
// (words as the page's fold reads them, search/words.hpp), at most EXCERPT_MAX_BYTES, cut at
// character boundaries.
struct Excerpt {
  std::string text;
  bool before = false;
  bool after = false;
};
Excerpt excerpt_around(const std::string& text, std::size_t anchor);

struct SearchAnswer {
  std::vector<SearchHit> hits;
  std::vector<FoldDue> stale_titles;
  OrderedJson to_json() const;
  // The same record written straight to text, as to_json().dump() with invalid UTF-8 replaced
  // gives it, without building the document first.
  std::string to_json_text() const;
};

struct TitleMatches {
  std::vector<std::string> ids;
  std::vector<bool> labels;
  std::vector<FoldDue> stale_titles;
  OrderedJson to_json() const;
};

// "search text version must be 1 or more, got N" for a version below 1.
Status check_version(std::int64_t version);

// The statement of stale_titles (?1 the fold version, ?2 the workspace), for the tests' plan check.
extern const char* const STALE_TITLES_SQL;
// The workspace's live pages whose title fold is missing or older than `fold_version`, by id.
Result<std::vector<FoldDue>> stale_titles(store::Db& db, const std::string& workspace_id, std::int64_t fold_version);

// docs_search: the best `limit` live pages of the workspace matching the groups: title matches first,
// then the rest, each in rank order. With `titles_only`, title matches alone.
Result<SearchAnswer> search_pages(store::Db& db, const std::string& workspace_id, const TermGroups& query,
                                  std::int64_t fold_version, bool titles_only = false,
                                  std::int64_t limit = SEARCH_HIT_LIMIT);

// A match as search_pages ranks it: the index's row, its rank (the index's bm25 of the whole query,
// best first) and whether the title alone matches.
struct RankedRow {
  std::int64_t rowid;
  double rank;
  bool title_match;
};
// The rows search_pages answers, in its order, before their pages are read.
Result<std::vector<RankedRow>> ranked_rows(store::Db& db, const std::string& workspace_id, const TermGroups& query,
                                           bool titles_only = false, std::int64_t limit = SEARCH_HIT_LIMIT);

// docs_search_titles: ids of live pages whose indexed title matches, and which labels match.
Result<TitleMatches> search_titles(store::Db& db, const std::string& workspace_id, const TermGroups& query,
                                   const std::vector<std::string>& labels, std::int64_t fold_version);

// Replaces a page's search text and its fold. A store failure answers the save_error text of
// "saving the search text"; an unknown id writes nothing and is no error.
Status write_search_text(store::Db& db, const std::string& id, const std::string& text, std::int64_t version,
                         const std::string& fold, std::int64_t fold_version);

// Writes only when the stored text is missing or older than `version`; true when a row changed.
Result<bool> rebuild_body_text(store::Db& db, const std::string& id, const std::string& text, std::int64_t version,
                               const std::string& fold, std::int64_t fold_version);

// rebuild_body_text for every row in one transaction, all or none: answers how many rows changed.
Result<std::uint64_t> rebuild_body_texts(store::Db& db, const std::vector<TextRebuild>& rows, std::int64_t version,
                                         std::int64_t fold_version);

// Pages with content here whose search text is missing or older, by id after `after_id`.
// A negative limit means no limit.
Result<std::vector<std::string>> body_text_pending(store::Db& db, std::int64_t version,
                                                   const std::optional<std::string>& after_id, std::int64_t limit);

// Pages whose title or body fold is due, by id after `after_id`.
Result<std::vector<FoldDue>> fold_pending(store::Db& db, std::int64_t fold_version,
                                          const std::optional<std::string>& after_id, std::int64_t limit);

// Stores each fold only where its raw text still equals the page's; one transaction. Answers the
// number of fold columns written. Failures answer the save_error text of "saving the search index".
Result<std::uint64_t> write_folds(store::Db& db, const std::vector<FoldWrite>& writes, std::int64_t fold_version);

// Rebuilds the whole index from the page rows.
Status fts_rebuild(store::Db& db);

}  // namespace nuvel::search
