// Search commands: each holds the store lock for all of its statements. The search text and its
// folds are written in the background, so a page being opened reads before them.
#include "commands/table.hpp"
#include "search/search.hpp"
#include "store/states.hpp"

namespace nuvel::commands {
// Fold writes and text rebuilds may also come as arrays of their values in key order, so the records read themselves.
template <>
struct Decode<search::FoldWrite, void> {
  // The record's own reader takes the object form and the array form alike. It answers a Result,
  // so a record with a missing key refuses the argument it came in instead of reaching the store.
  static Result<search::FoldWrite> run(const Json& v) { return search::FoldWrite::from_json(v); }
};
template <>
struct Decode<search::TextRebuild, void> {
  static Result<search::TextRebuild> run(const Json& v) { return search::TextRebuild::from_json(v); }
};
}  // namespace nuvel::commands

namespace nuvel::search {

using commands::Answer;
using Lines = std::vector<std::string>;

// Replaces the page's search text whatever version is stored, unlike docs_rebuild_body_text. The
// arguments are decoded before the lock is taken, so a bad call does not hold up other users of
// the store.
NUVEL_COMMAND(docs_set_body_text) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<std::string>("id"));
  NUVEL_TRY(auto text, in.arg<std::string>("bodyText"));
  NUVEL_TRY(auto version, in.arg<std::int64_t>("version"));
  NUVEL_TRY(auto fold, in.arg<std::string>("bodyFold"));
  NUVEL_TRY(auto fold_version, in.arg<std::int64_t>("foldVersion"));
  NUVEL_TRY(auto db, store->lock_after_reads());
  // A version below 1 ends the command here with the message of check_version as its answer; an
  // unknown id still answers null.
  NUVEL_CHECK(write_search_text(*db, id, text, version, fold, fold_version));
  return Answer::null();
}

// Answers whether a row changed. With version 1 stored and version 1 asked it answers false and
// leaves the text alone; version 2 would write.
NUVEL_COMMAND(docs_rebuild_body_text) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto id, in.arg<std::string>("id"));
  NUVEL_TRY(auto text, in.arg<std::string>("bodyText"));
  NUVEL_TRY(auto version, in.arg<std::int64_t>("version"));
  NUVEL_TRY(auto fold, in.arg<std::string>("bodyFold"));
  NUVEL_TRY(auto fold_version, in.arg<std::int64_t>("foldVersion"));
  NUVEL_TRY(auto db, store->lock_after_reads());
  NUVEL_TRY(bool written, rebuild_body_text(*db, id, text, version, fold, fold_version));
  return Answer::json(written);
}

// One lock and one transaction serve the whole batch, so a failing row undoes the rows before it.
// The answer counts changed rows, which may be fewer than the rows sent.
NUVEL_COMMAND(docs_rebuild_body_texts) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto rows, in.arg<std::vector<TextRebuild>>("rows"));
  NUVEL_TRY(auto version, in.arg<std::int64_t>("version"));
  NUVEL_TRY(auto fold_version, in.arg<std::int64_t>("foldVersion"));
  NUVEL_TRY(auto db, store->lock_after_reads());
  NUVEL_TRY(std::uint64_t count, rebuild_body_texts(*db, rows, version, fold_version));
  return Answer::json(count);
}

// Pages by id: a caller passes the last id it got as `afterId` to go on. It only reads, so it
// takes the plain lock.
NUVEL_COMMAND(docs_body_text_pending) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto version, in.arg<std::int64_t>("version"));
  NUVEL_TRY(auto after_id, in.arg<std::optional<std::string>>("afterId"));
  NUVEL_TRY(auto limit, in.arg<std::int64_t>("limit"));
  NUVEL_TRY(auto db, store->db.lock());
  NUVEL_TRY(Lines ids, body_text_pending(*db, version, after_id, limit));
  return Answer::json(ids);
}

// Absent or null `titlesOnly` means false, and the number of hits stays at SEARCH_HIT_LIMIT
// because no limit is passed on.
NUVEL_COMMAND(docs_search) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<std::string>("workspaceId"));
  NUVEL_TRY(auto query, in.arg<TermGroups>("query"));
  NUVEL_TRY(auto fold_version, in.arg<std::int64_t>("foldVersion"));
  NUVEL_TRY(auto titles_only, in.arg<std::optional<bool>>("titlesOnly"));
  NUVEL_TRY(auto db, store->db.lock());
  NUVEL_TRY(auto answer, search_pages(*db, workspace_id, query, fold_version, titles_only.value_or(false)));
  // The text is already JSON in key order, so it is handed over as it is.
  return Answer(Answer::Kind::Json, answer.to_json_text(), {});
}

NUVEL_COMMAND(docs_search_titles) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto workspace_id, in.arg<std::string>("workspaceId"));
  NUVEL_TRY(auto query, in.arg<TermGroups>("query"));
  NUVEL_TRY(auto labels, in.arg<Lines>("labels"));
  NUVEL_TRY(auto fold_version, in.arg<std::int64_t>("foldVersion"));
  NUVEL_TRY(auto db, store->db.lock());
  NUVEL_TRY(auto answer, search_titles(*db, workspace_id, query, labels, fold_version));
  // The ordered document keeps ids, labels and staleTitles in that order in the answer.
  return Answer::ordered(answer.to_json());
}

NUVEL_COMMAND(docs_fold_pending) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto fold_version, in.arg<std::int64_t>("foldVersion"));
  NUVEL_TRY(auto after_id, in.arg<std::optional<std::string>>("afterId"));
  NUVEL_TRY(auto limit, in.arg<std::int64_t>("limit"));
  NUVEL_TRY(auto db, store->db.lock());
  NUVEL_TRY(auto due, fold_pending(*db, fold_version, after_id, limit));
  // Starts as an array, since a default-made document is null and a call with nothing due would
  // then answer null instead of [].
  OrderedJson out = OrderedJson::array();
  for (const auto& d : due) out.push_back(d.to_json());
  return Answer::ordered(out);
}

NUVEL_COMMAND(docs_write_folds) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto writes, in.arg<std::vector<FoldWrite>>("writes"));
  NUVEL_TRY(auto fold_version, in.arg<std::int64_t>("foldVersion"));
  NUVEL_TRY(auto db, store->lock_after_reads());
  // Counts fold columns, not pages: one page with both a title fold and a text fold written adds
  // 2.
  NUVEL_TRY(std::uint64_t count, write_folds(*db, writes, fold_version));
  return Answer::json(count);
}

NUVEL_COMMAND(docs_fts_rebuild) {
  NUVEL_TRY(auto store, in.state<store::YDocDb>("db"));
  NUVEL_TRY(auto db, store->db.lock());
  // The lock is held until the command returns, so no other command searches a half-built index.
  NUVEL_CHECK(fts_rebuild(*db));
  return Answer::null();
}

}  // namespace nuvel::search
