#include "search/search.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "store/store_errors.hpp"

namespace nuvel::search {

using store::Db;
using store::Statement;
using store::save_error;

namespace {

OrderedJson opt_json(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

Result<std::string> string_field(const nlohmann::json& v, const char* key) {
  if (!v.is_string()) return error(std::string("field ") + key + ": expected a string");
  return v.get<std::string>();
}

// One member of a record read either by key (object) or by position (array).
Result<const nlohmann::json*> member(const nlohmann::json& v, const char* key, std::size_t position) {
  if (v.is_object()) {
    auto it = v.find(key);
    if (it == v.end()) return error(std::string("missing field ") + key);
    return &*it;
  }
  if (v.is_array()) {
    if (position >= v.size()) return error(std::string("missing field ") + key);
    return &v[position];
  }
  return error("expected an object or an array");
}

Result<std::optional<FoldedText>> opt_folded(const nlohmann::json& v, const char* key) {
  if (v.is_null()) return std::optional<FoldedText>{};
  auto r = FoldedText::from_json(v);
  if (!r) return error(std::string("field ") + key + ": " + r.error_text());
  return std::optional<FoldedText>(std::move(r).value());
}

// Reads the stale-title rows after a statement was bound.
Result<std::vector<FoldDue>> read_due(Statement& st, bool with_body) {
  std::vector<FoldDue> out;
  for (;;) {
    NUVEL_TRY(bool row, st.step());
    if (!row) return out;
    FoldDue due{st.text(0), st.opt_text(1), std::nullopt};
    if (with_body) due.body_text = st.opt_text(2);
    out.push_back(std::move(due));
  }
}

// A deferred transaction whose commit failure keeps its result code for save_error.
class Batch {
 public:
  explicit Batch(Db& db) : db_(db) {}
  ~Batch() {
    if (open_) (void)db_.exec("ROLLBACK");  // a failed rollback leaves nothing more to undo
  }
  Status begin() {
    NUVEL_CHECK(db_.exec("BEGIN DEFERRED"));
    open_ = true;
    return {};
  }
  Status commit() {
    auto st = db_.exec("COMMIT");
    if (st) open_ = false;
    return st;
  }

 private:
  Db& db_;
  bool open_ = false;
};

}  // namespace

OrderedJson FoldDue::to_json() const {
  return OrderedJson{{"id", id}, {"title", opt_json(title)}, {"bodyText", opt_json(body_text)}};
}

Result<FoldedText> FoldedText::from_json(const nlohmann::json& v) {
  NUVEL_TRY(auto raw_v, member(v, "raw", 0));
  NUVEL_TRY(auto fold_v, member(v, "fold", 1));
  NUVEL_TRY(auto raw, string_field(*raw_v, "raw"));
  NUVEL_TRY(auto fold, string_field(*fold_v, "fold"));
  return FoldedText{std::move(raw), std::move(fold)};
}

Result<FoldWrite> FoldWrite::from_json(const nlohmann::json& v) {
  NUVEL_TRY(auto id_v, member(v, "id", 0));
  NUVEL_TRY(auto title_v, member(v, "title", 1));
  NUVEL_TRY(auto body_v, member(v, "bodyText", 2));
  NUVEL_TRY(auto id, string_field(*id_v, "id"));
  NUVEL_TRY(auto title, opt_folded(*title_v, "title"));
  NUVEL_TRY(auto body, opt_folded(*body_v, "bodyText"));
  return FoldWrite{std::move(id), std::move(title), std::move(body)};
}

OrderedJson SearchHit::to_json() const {
  return OrderedJson{{"id", id},
                     {"title", title},
                     {"icon", opt_json(icon)},
                     {"iconSymbol", opt_json(icon_symbol)},
                     {"titleMatch", title_match},
                     {"bodyMatch", body_match},
                     {"bodyText", body_text},
                     {"textBefore", text_before},
                     {"textAfter", text_after}};
}

OrderedJson SearchAnswer::to_json() const {
  OrderedJson out{{"hits", OrderedJson::array()}, {"staleTitles", OrderedJson::array()}};
  for (const auto& h : hits) out["hits"].push_back(h.to_json());
  for (const auto& s : stale_titles) out["staleTitles"].push_back(s.to_json());
  return out;
}

OrderedJson TitleMatches::to_json() const {
  OrderedJson out{{"ids", ids}, {"labels", OrderedJson::array()}, {"staleTitles", OrderedJson::array()}};
  for (bool b : labels) out["labels"].push_back(b);
  for (const auto& s : stale_titles) out["staleTitles"].push_back(s.to_json());
  return out;
}

Status check_version(std::int64_t version) {
  if (version < 1) return error("search text version must be 1 or more, got " + std::to_string(version));
  return {};
}

// Two seeks of idx_documents_fold_title: "IS NULL OR <" as one condition would read every page of
// the workspace, and its rows are large.
const char* const STALE_TITLES_SQL = R"(SELECT id, title FROM documents
         WHERE workspace_id = ?2 AND fold_title_v IS NULL AND deleted_at IS NULL AND title IS NOT NULL
         UNION ALL
         SELECT id, title FROM documents
         WHERE workspace_id = ?2 AND fold_title_v < ?1 AND deleted_at IS NULL AND title IS NOT NULL
         ORDER BY id)";

Result<std::vector<FoldDue>> stale_titles(Db& db, const std::string& workspace_id, std::int64_t fold_version) {
  NUVEL_CHECK(check_version(fold_version));
  NUVEL_TRY(auto st, db.prepare(STALE_TITLES_SQL));
  st.bind(1, fold_version).bind(2, workspace_id);
  return read_due(st, false);
}

namespace {

// Word characters as the index's tokenizer sees them, near enough to find a word's position in the
// raw text: ASCII letters and digits and every other character that is not a space, a joiner or
// common punctuation.
bool word_char(std::uint32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (c == 0xA0 || c == 0x060C || c == 0x061B || c == 0x061F || c == 0x06D4 || c == 0x3000) return false;
  if (c >= 0x066A && c <= 0x066D) return false;
  if (c >= 0x2000 && c <= 0x206F) return false;  // spaces, joiners, dashes, quotes
  return true;
}

// Decodes one UTF-8 character at `at`; a broken sequence counts as one byte of a word.
std::uint32_t next_char(const std::string& s, std::size_t& at) {
  auto b = static_cast<unsigned char>(s[at]);
  std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  if (len == 1 || at + len > s.size()) {
    ++at;
    return b < 0x80 ? b : 0xFFFD;
  }
  std::uint32_t c = b & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  at += len;
  return c;
}

struct WordSpan {
  std::size_t start, end;
};

// The words of `text` up to and including word `last`.
std::vector<WordSpan> words_until(const std::string& text, std::size_t last) {
  std::vector<WordSpan> words;
  std::size_t at = 0;
  bool in_word = false;
  while (at < text.size()) {
    std::size_t here = at;
    bool w = word_char(next_char(text, at));
    if (w && !in_word) {
      if (words.size() > last) break;
      words.push_back({here, at});
    }
    if (w) words.back().end = at;
    in_word = w;
  }
  return words;
}

std::size_t word_count(std::string_view text) {
  std::string s(text);
  return words_until(s, std::numeric_limits<std::size_t>::max() - 1).size();
}

bool continuation(const std::string& s, std::size_t at) {
  return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
}

// FTS5 function: the token offset of the first phrase instance in the body column, or -1.
void first_body_token(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int, sqlite3_value**) {
  int count = 0;
  if (api->xInstCount(fts, &count) != SQLITE_OK) return sqlite3_result_int(out, -1);
  int best = -1;
  for (int i = 0; i < count; ++i) {
    int phrase = 0, column = 0, offset = 0;
    if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK) break;
    if (column == 1 && (best < 0 || offset < best)) best = offset;
  }
  sqlite3_result_int(out, best);
}

Status register_first_body_token(Db& db) {
  fts5_api* api = nullptr;
  NUVEL_TRY(auto st, db.prepare("SELECT fts5(?1)"));
  sqlite3_bind_pointer(st.raw(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  NUVEL_CHECK(st.run());
  if (!api || api->iVersion < 2) return error("full-text search is not available");
  if (api->xCreateFunction(api, "nuvel_first_body_token", nullptr, first_body_token, nullptr) != SQLITE_OK)
    return error(db.error_text());
  return {};
}

}  // namespace

Excerpt excerpt_around(const std::string& text, std::size_t anchor) {
  auto words = words_until(text, anchor + EXCERPT_WORDS_AROUND + 1);
  Excerpt out;
  if (words.empty()) return out;
  std::size_t last = std::min(anchor + EXCERPT_WORDS_AROUND, words.size() - 1);
  anchor = std::min(anchor, last);
  std::size_t first = anchor > EXCERPT_WORDS_AROUND ? anchor - EXCERPT_WORDS_AROUND : 0;
  std::size_t from = first == 0 ? 0 : words[first].start;
  std::size_t to = last + 1 < words.size() ? words[last].end : text.size();
  // A run of long words is cut to the byte bound, keeping the anchor word in.
  if (to - from > EXCERPT_MAX_BYTES) {
    from = std::max(from, words[anchor].start > EXCERPT_MAX_BYTES / 3 ? words[anchor].start - EXCERPT_MAX_BYTES / 3 : 0);
    to = std::min(to, from + EXCERPT_MAX_BYTES);
    while (continuation(text, from)) ++from;
    while (to > from && continuation(text, to)) --to;
  }
  out.text = text.substr(from, to - from);
  out.before = from > 0;
  out.after = to < text.size();
  return out;
}

// The ranked statements read the index alone: the live pages of the workspace come from a covering
// index as one rowid set, and the page rows are read only for the hits answered. A unary plus keeps
// each set a filter instead of one index lookup per row, and ranks only the rows that pass them.
Result<SearchAnswer> search_pages(Db& db, const std::string& workspace_id, const TermGroups& query,
                                  std::int64_t fold_version, bool titles_only, std::int64_t limit) {
  SearchAnswer answer;
  NUVEL_TRY(answer.stale_titles, stale_titles(db, workspace_id, fold_version));
  std::string match = fts_match_query(query);
  if (match.empty()) return answer;
  std::string title_query = "title : (" + match + ")";
  // Title matches come first. Their set is the title query's own, which is small and cheap to rank,
  // so they are ranked by it; the rest, whose ranking costs as much as the raw ranked query, only
  // when the titles leave room.
  constexpr const char* LIVE = "+rowid IN (SELECT rowid FROM documents WHERE workspace_id = ?2 AND deleted_at IS NULL)";
  const std::string title_sql =
      std::string("SELECT rowid FROM documents_fts WHERE documents_fts MATCH ?3 AND ") + LIVE + " ORDER BY +rank LIMIT ?4";
  const std::string rest_sql = std::string(R"(SELECT rowid FROM documents_fts
             WHERE documents_fts MATCH ?1
               AND +rowid NOT IN (SELECT rowid FROM documents_fts WHERE documents_fts MATCH ?3)
               AND )") + LIVE + " ORDER BY +rank LIMIT ?4";
  std::vector<std::pair<std::int64_t, bool>> ranked;
  for (bool in_title : {true, false}) {
    if (!in_title && (titles_only || std::int64_t(ranked.size()) >= limit)) break;
    NUVEL_TRY(auto st, db.prepare(in_title ? title_sql : rest_sql));
    if (!in_title) st.bind(1, match);
    st.bind(2, workspace_id).bind(3, title_query).bind(4, limit - std::int64_t(ranked.size()));
    for (;;) {
      NUVEL_TRY(bool row, st.step());
      if (!row) break;
      ranked.emplace_back(st.int64(0), in_title);
    }
  }
  if (ranked.empty()) return answer;

  NUVEL_TRY(auto page, db.prepare(R"(SELECT id, title, icon, icon_symbol, body_text, fold_body
             FROM documents LEFT JOIN doc_texts ON doc_id = id WHERE documents.rowid = ?1)"));
  // One pass over the body matches gives every hit its first match: a statement per hit would
  // expand the query's prefixes once for each.
  std::string first_match_sql =
      "SELECT rowid, nuvel_first_body_token(documents_fts) FROM documents_fts WHERE documents_fts MATCH ?1 AND +rowid IN (";
  for (std::size_t i = 0; i < ranked.size(); ++i) first_match_sql += (i ? "," : "") + std::to_string(ranked[i].first);
  first_match_sql += ")";
  // The function is registered once per connection: the first statement that names it fails to prepare.
  auto first_match = db.prepare(first_match_sql);
  if (!first_match) {
    NUVEL_CHECK(register_first_body_token(db));
    first_match = db.prepare(first_match_sql);
  }
  NUVEL_TRY(auto body, std::move(first_match));
  body.bind(1, "body_text : (" + fts_any_word_query(query) + ")");
  std::map<std::int64_t, std::int64_t> first_tokens;  // rowid -> token offset; absent: the body did not match
  for (;;) {
    NUVEL_TRY(bool row, body.step());
    if (!row) break;
    first_tokens[body.int64(0)] = body.int64(1);
  }
  for (auto [rowid, in_title] : ranked) {
    page.reset();
    page.bind(1, rowid);
    NUVEL_TRY(bool found, page.step());
    if (!found) continue;
    SearchHit hit;
    hit.id = page.text(0);
    hit.title = page.is_null(1) ? "Untitled" : page.text(1);
    hit.icon = page.opt_text(2);
    hit.icon_symbol = page.opt_text(3);
    hit.title_match = in_title;
    std::string text = page.is_null(4) ? std::string() : page.text(4);
    std::optional<std::string> fold = page.opt_text(5);

    auto first_token = first_tokens.find(rowid);
    hit.body_match = first_token != first_tokens.end();
    std::size_t anchor = 0;
    if (hit.body_match && first_token->second >= 0) {
      auto token = std::size_t(first_token->second);
      // The fold's first line holds one token per word piece of the text, in order; an instance in
      // its second line (joined forms) has no place of its own, so the excerpt starts at the top.
      // Without a fold the index holds the text itself.
      auto line_end = fold ? fold->find('\n') : std::string::npos;
      if (line_end == std::string::npos || token < word_count(std::string_view(*fold).substr(0, line_end)))
        anchor = token;
    }
    auto piece = excerpt_around(text, anchor);
    hit.body_text = std::move(piece.text);
    hit.text_before = piece.before;
    hit.text_after = piece.after;
    answer.hits.push_back(std::move(hit));
  }
  return answer;
}

Result<TitleMatches> search_titles(Db& db, const std::string& workspace_id, const TermGroups& query,
                                   const std::vector<std::string>& labels, std::int64_t fold_version) {
  TitleMatches answer;
  NUVEL_TRY(answer.stale_titles, stale_titles(db, workspace_id, fold_version));
  answer.labels.assign(labels.size(), false);
  std::string match = fts_match_query(query);
  if (match.empty()) return answer;
  {
    NUVEL_TRY(auto st, db.prepare(R"(SELECT d.id
             FROM documents_fts f
             CROSS JOIN documents d ON d.rowid = f.rowid
             WHERE documents_fts MATCH ?1
               AND d.workspace_id = ?2
               AND d.deleted_at IS NULL)"));
    st.bind(1, "title : (" + match + ")").bind(2, workspace_id);
    for (;;) {
      NUVEL_TRY(bool row, st.step());
      if (!row) break;
      answer.ids.push_back(st.text(0));
    }
  }
  if (labels.empty()) return answer;

  // The labels are matched by the same tokenizer in a table private to this call.
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(":memory:", &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Db mem(raw);
  if (rc != SQLITE_OK) return error(raw ? mem.error_text() : std::string(sqlite3_errstr(rc)));
  NUVEL_CHECK(mem.exec("CREATE VIRTUAL TABLE labels USING fts5(title, tokenize='unicode61 remove_diacritics 2')"));
  {
    NUVEL_TRY(auto ins, mem.prepare("INSERT INTO labels(rowid, title) VALUES (?1, ?2)"));
    for (std::size_t i = 0; i < labels.size(); ++i) {
      ins.bind(1, std::int64_t(i)).bind(2, labels[i]);
      NUVEL_CHECK(ins.run());
      ins.reset();
    }
  }
  NUVEL_TRY(auto st, mem.prepare("SELECT rowid FROM labels WHERE labels MATCH ?1"));
  st.bind(1, match);
  for (;;) {
    NUVEL_TRY(bool row, st.step());
    if (!row) break;
    auto i = st.int64(0);
    if (i >= 0 && std::uint64_t(i) < labels.size()) answer.labels[std::size_t(i)] = true;
  }
  return answer;
}

Status write_search_text(Db& db, const std::string& id, const std::string& text, std::int64_t version,
                         const std::string& fold, std::int64_t fold_version) {
  NUVEL_CHECK(check_version(version));
  NUVEL_CHECK(check_version(fold_version));
  auto st = db.prepare(R"(UPDATE doc_texts SET body_text = ?2, body_text_v = ?3, fold_body = ?4, fold_body_v = ?5
         WHERE doc_id = ?1)");
  if (!st) return save_error(db, "saving the search text", st.error_text());
  st->bind(1, id).bind(2, text).bind(3, version).bind(4, fold).bind(5, fold_version);
  auto done = st->run();
  if (!done) return save_error(db, "saving the search text", done.error_text());
  return {};
}

Result<bool> rebuild_body_text(Db& db, const std::string& id, const std::string& text, std::int64_t version,
                               const std::string& fold, std::int64_t fold_version) {
  NUVEL_CHECK(check_version(version));
  NUVEL_CHECK(check_version(fold_version));
  NUVEL_TRY(auto st, db.prepare(R"(UPDATE doc_texts SET body_text = ?2, body_text_v = ?3, fold_body = ?4, fold_body_v = ?5
             WHERE doc_id = ?1 AND (body_text_v IS NULL OR body_text_v < ?3))"));
  st.bind(1, id).bind(2, text).bind(3, version).bind(4, fold).bind(5, fold_version);
  NUVEL_CHECK(st.run());
  return db.changes() > 0;
}

Result<std::vector<std::string>> body_text_pending(Db& db, std::int64_t version,
                                                   const std::optional<std::string>& after_id, std::int64_t limit) {
  NUVEL_CHECK(check_version(version));
  NUVEL_TRY(auto st, db.prepare(R"(SELECT id FROM documents LEFT JOIN doc_texts ON doc_id = id
             WHERE id IN (SELECT doc_id FROM doc_states)
               AND (body_text_v IS NULL OR body_text_v < ?1)
               AND (?2 IS NULL OR id > ?2)
             ORDER BY id
             LIMIT ?3)"));
  st.bind(1, version).bind(2, after_id).bind(3, limit);
  std::vector<std::string> out;
  for (;;) {
    NUVEL_TRY(bool row, st.step());
    if (!row) return out;
    out.push_back(st.text(0));
  }
}

Result<std::vector<FoldDue>> fold_pending(Db& db, std::int64_t fold_version, const std::optional<std::string>& after_id,
                                          std::int64_t limit) {
  NUVEL_CHECK(check_version(fold_version));
  NUVEL_TRY(auto st, db.prepare(R"(SELECT id,
                CASE WHEN title IS NOT NULL AND (fold_title_v IS NULL OR fold_title_v < ?1) THEN title END,
                CASE WHEN body_text IS NOT NULL AND (fold_body_v IS NULL OR fold_body_v < ?1) THEN body_text END
         FROM documents LEFT JOIN doc_texts ON doc_id = id
         WHERE ((title IS NOT NULL AND (fold_title_v IS NULL OR fold_title_v < ?1)) OR (body_text IS NOT NULL AND (fold_body_v IS NULL OR fold_body_v < ?1)))
           AND (?2 IS NULL OR id > ?2)
         ORDER BY id
         LIMIT ?3)"));
  st.bind(1, fold_version).bind(2, after_id).bind(3, limit);
  return read_due(st, true);
}

Result<std::uint64_t> write_folds(Db& db, const std::vector<FoldWrite>& writes, std::int64_t fold_version) {
  NUVEL_CHECK(check_version(fold_version));
  Batch batch(db);
  NUVEL_CHECK(batch.begin());
  auto fail = [&](const std::string& text) { return save_error(db, "saving the search index", text); };
  auto title_st = db.prepare(R"(UPDATE documents SET fold_title = ?3, fold_title_v = ?4
                     WHERE id = ?1 AND title IS ?2)");
  if (!title_st) return fail(title_st.error_text());
  auto body_st = db.prepare(R"(UPDATE doc_texts SET fold_body = ?3, fold_body_v = ?4
                     WHERE doc_id = ?1 AND body_text IS ?2)");
  if (!body_st) return fail(body_st.error_text());
  std::uint64_t count = 0;
  auto apply = [&](Statement& st, const std::string& id, const FoldedText& folded) -> Status {
    st.reset();
    st.bind(1, id).bind(2, folded.raw).bind(3, folded.fold).bind(4, fold_version);
    auto done = st.run();
    if (!done) return fail(done.error_text());
    count += std::uint64_t(db.changes());
    return {};
  };
  for (const auto& w : writes) {
    if (w.title) NUVEL_CHECK(apply(*title_st, w.id, *w.title));
    if (w.body_text) NUVEL_CHECK(apply(*body_st, w.id, *w.body_text));
  }
  auto committed = batch.commit();
  if (!committed) return fail(committed.error_text());
  return count;
}

Status fts_rebuild(Db& db) { return db.exec("INSERT INTO documents_fts(documents_fts) VALUES('rebuild');"); }

}  // namespace nuvel::search
