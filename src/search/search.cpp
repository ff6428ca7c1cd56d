#include "search/search.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "search/words.hpp"
#include "store/json_text.hpp"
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

Result<TextRebuild> TextRebuild::from_json(const nlohmann::json& v) {
  NUVEL_TRY(auto id_v, member(v, "id", 0));
  NUVEL_TRY(auto text_v, member(v, "bodyText", 1));
  NUVEL_TRY(auto fold_v, member(v, "bodyFold", 2));
  NUVEL_TRY(auto id, string_field(*id_v, "id"));
  NUVEL_TRY(auto text, string_field(*text_v, "bodyText"));
  NUVEL_TRY(auto fold, string_field(*fold_v, "bodyFold"));
  return TextRebuild{std::move(id), std::move(text), std::move(fold)};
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

std::string SearchAnswer::to_json_text() const {
  std::string out = "{\"hits\":[";
  out.reserve(256 * hits.size() + 64 * stale_titles.size() + 32);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const auto& h = hits[i];
    if (i) out += ',';
    out += "{\"id\":";
    store::append_json_string(out, h.id);
    out += ",\"title\":";
    store::append_json_string(out, h.title);
    out += ",\"icon\":";
    store::append_json_string_or_null(out, h.icon);
    out += ",\"iconSymbol\":";
    store::append_json_string_or_null(out, h.icon_symbol);
    out += h.title_match ? ",\"titleMatch\":true" : ",\"titleMatch\":false";
    out += h.body_match ? ",\"bodyMatch\":true" : ",\"bodyMatch\":false";
    out += ",\"bodyText\":";
    store::append_json_string(out, h.body_text);
    out += h.text_before ? ",\"textBefore\":true" : ",\"textBefore\":false";
    out += h.text_after ? ",\"textAfter\":true}" : ",\"textAfter\":false}";
  }
  out += "],\"staleTitles\":[";
  for (std::size_t i = 0; i < stale_titles.size(); ++i) {
    const auto& s = stale_titles[i];
    if (i) out += ',';
    out += "{\"id\":";
    store::append_json_string(out, s.id);
    out += ",\"title\":";
    store::append_json_string_or_null(out, s.title);
    out += ",\"bodyText\":";
    store::append_json_string_or_null(out, s.body_text);
    out += '}';
  }
  out += "]}";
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

bool continuation(const std::string& s, std::size_t at) {
  return at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80;
}

// One read of the store for all of a search's statements: each statement on its own would take the
// file's lock and check it for changes again. Inside a caller's transaction there is nothing to do.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Db& db) : db_(db) {}
  // Both statements come from the connection's cache: parsing them is a fixed cost of every search.
  ~ReadSnapshot() {
    if (!open_) return;
    // Nothing was written: ending the read cannot lose anything.
    if (auto st = db_.prepare("COMMIT")) (void)st->run();
    if (!sqlite3_get_autocommit(db_.raw())) (void)db_.exec("COMMIT");
  }
  Status begin() {
    if (!sqlite3_get_autocommit(db_.raw())) return {};
    NUVEL_TRY(auto st, db_.prepare("BEGIN DEFERRED"));
    NUVEL_CHECK(st.run());
    open_ = true;
    return {};
  }

 private:
  Db& db_;
  bool open_ = false;
};

Result<fts5_api*> fts5_of(Db& db) {
  fts5_api* api = nullptr;
  NUVEL_TRY(auto st, db.prepare("SELECT fts5(?1)"));
  sqlite3_bind_pointer(st.raw(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  NUVEL_CHECK(st.run());
  if (!api || api->iVersion < 2) return error("full-text search is not available");
  return api;
}

// The index's bm25, reproduced: its constants, and its idf of a phrase found in `hits` of `rows` rows.
constexpr double BM25_K1 = 1.2;
constexpr double BM25_B = 0.75;

double bm25_idf(std::int64_t rows, std::int64_t hits) {
  double idf = std::log((double(rows - hits) + 0.5) / (double(hits) + 0.5));
  return idf <= 0.0 ? 1e-6 : idf;
}

// What a row's instances tell of it besides its rank.
struct MatchInfo {
  bool title = false;  // the whole query matches the title alone
  // Whether first_body is the body's first instance of any one term. Instances of a term whose
  // alternative does not match the row may go unreported; then it is not known.
  bool known = true;
  std::int64_t first_body = -1;  // token offset, -1 for none
};

struct Candidate {
  std::int64_t rowid;
  MatchInfo info;
  std::size_t freqs;  // where its terms' instance counts begin in the pass's list
  int tokens;         // its length
  double key;         // its score while the walk goes on: see RankPass
  double rank = 0;    // the index's own rank, minus the score, once every count is known
  int live = -1;      // unknown until asked
};

// The index's own order: bm25 (its rank), then rowid among equals.
bool ranks_before(const Candidate& a, const Candidate& b) {
  return a.rank < b.rank || (a.rank == b.rank && a.rowid < b.rowid);
}

bool keys_before(const Candidate& a, const Candidate& b) {
  return a.key > b.key || (a.key == b.key && a.rowid < b.rowid);
}

// Two keys this close may still come level once the idf multiplies them.
constexpr double KEY_MARGIN = 1e-12;

// One search's walk over the query's matches, fed row by row in rowid order by nuvel_rank_pass:
// each row's instances are walked once, for its match info and its terms' counts, and it is scored
// as bm25 scores it. Only the best `want` live rows of each part (title matches, the rest) are
// kept, and a row that could not reach the last of them even at its shortest (no longer than its
// last instance) is passed over without reading its length.
//
// bm25 counts each term's rows (its idf) first, by a walk over the index for each term. Terms the
// index reads alike (a word and its own fold often are) are counted once. A query of one term,
// or of one term repeated, has one idf, a factor common to every row: it is taken as 1 during the
// walk, whose rows are then the term's rows, and applied once they are counted.
//
// The walk may be over a query with fewer phrases than the terms of `shape` (see QueryWalk):
// `slot` gives each term's phrase in it, `same` each phrase's first one that the index reads alike.
class RankPass {
 public:
  using LiveCheck = std::function<Result<bool>(std::int64_t)>;
  RankPass(const TermGroups& shape, std::vector<std::size_t> slot, std::vector<std::size_t> same, bool titles_only,
           std::size_t want, LiveCheck is_live)
      : shape_(shape),
        slot_(std::move(slot)),
        same_(std::move(same)),
        titles_only_(titles_only),
        want_(want),
        is_live_(std::move(is_live)) {}

  const std::string& error() const { return error_; }

  bool row(const Fts5ExtensionApi* api, Fts5Context* fts) {
    if (!started_ && !start(api, fts)) return false;
    if (one_term_) ++hits_[0];
    // A phrase's instances come by column, so its first one says whether the title holds it: a
    // row that is no title match is passed over before the rest of its instances are read, where
    // title matches alone are asked for.
    const std::size_t phrases = hits_.size();
    for (std::size_t p = 0; p < phrases; ++p) {
      auto& at = at_[p];
      if (api->xPhraseFirst(fts, int(p), &at.iter, &at.column, &at.offset) != SQLITE_OK)
        return fail("nuvel_rank_pass: no instances");
      first_column_[p] = at.column;
    }
    MatchInfo info;
    info.title = true;
    std::size_t phrase = 0;
    for (const auto& group : shape_) {
      bool group_in_title = false;
      for (const auto& alternative : group) {
        bool in_title = true, reported = true;
        for (std::size_t i = 0; i < alternative.size(); ++i, ++phrase) {
          if (phrase >= slot_.size() || slot_[phrase] >= phrases)
            return fail("nuvel_rank_pass: the query does not have this shape");
          int column = first_column_[slot_[phrase]];
          in_title = in_title && column == 0;
          reported = reported && column >= 0;
        }
        group_in_title = group_in_title || in_title;
        if (alternative.size() > 1 && !reported) info.known = false;
      }
      info.title = info.title && group_in_title;
    }
    if (titles_only_ && !info.title) return true;

    const std::size_t first = freqs_.size();
    freqs_.resize(first + phrases);
    int last[2] = {-1, -1};  // the last instance's offset in the title and in the body
    for (std::size_t p = 0; p < phrases; ++p) {
      auto& at = at_[p];
      double count = 0;
      bool body_seen = false;
      for (; at.column >= 0; api->xPhraseNext(fts, &at.iter, &at.column, &at.offset)) {
        count += 1.0;
        if (at.column > 1) continue;
        last[at.column] = std::max(last[at.column], at.offset);
        if (at.column == 1 && !body_seen) {
          body_seen = true;
          if (info.first_body < 0 || at.offset < info.first_body) info.first_body = at.offset;
        }
      }
      freqs_[first + p] = count;
    }
    Part& part = info.title ? titles_ : rest_;
    if ((titles_only_ && !info.title) ||
        (part.bounded && score(first, double(last[0] + 1) + double(last[1] + 1)) < part.bound)) {
      freqs_.resize(first);
      return true;
    }
    int tokens = 0;
    if (api->xColumnSize(fts, -1, &tokens) != SQLITE_OK) return fail("nuvel_rank_pass: no row length");
    part.kept.push_back({api->xRowid(fts), info, first, tokens, score(first, double(tokens))});
    if (part.kept.size() >= part.next_prune) return prune(part);
    return true;
  }

  // The best `want` live rows, title matches first in rank order, then (unless titles only) the
  // rest where the titles leave room.
  Result<std::vector<Candidate>> finish() {
    std::vector<Candidate> out;
    if (!started_) return out;
    if (one_term_) idf_.assign(idf_.size(), bm25_idf(row_count_, hits_[0]));
    for (Part* part : {&titles_, &rest_}) {
      auto& kept = part->kept;
      for (auto& c : kept) c.rank = -1.0 * score(c.freqs, double(c.tokens));
      // Only as much is sorted as the walk reaches: it mostly stops within the first few dozen.
      auto sorted = kept.begin();
      for (auto at = kept.begin(); at != kept.end() && out.size() < want_; ++at) {
        if (at == sorted) {
          sorted = at + std::min<std::ptrdiff_t>(kept.end() - at, std::ptrdiff_t(std::max<std::size_t>(want_, 16)));
          std::partial_sort(at, sorted, kept.end(), ranks_before);
        }
        NUVEL_TRY(bool live, live_now(*at));
        if (live) out.push_back(*at);
      }
    }
    return out;
  }

 private:
  struct Part {
    std::vector<Candidate> kept;
    bool bounded = false;
    double bound = 0;
    std::size_t next_prune = 0;
  };

  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  Result<bool> live_now(Candidate& c) {
    if (c.live < 0) {
      NUVEL_TRY(bool live, is_live_(c.rowid));
      c.live = live ? 1 : 0;
    }
    return c.live == 1;
  }

  bool start(const Fts5ExtensionApi* api, Fts5Context* fts) {
    started_ = true;
    const auto phrases = std::size_t(std::max(api->xPhraseCount(fts), 0));
    hits_.assign(phrases, 0);
    first_column_.assign(phrases, -1);
    at_.assign(phrases, {});
    titles_.next_prune = rest_.next_prune = room_for(want_);
    sqlite3_int64 tokens = 0;
    if (api->xRowCount(fts, &row_count_) != SQLITE_OK || api->xColumnTotalSize(fts, -1, &tokens) != SQLITE_OK)
      return fail("nuvel_rank_pass: no index totals");
    avgdl_ = double(tokens) / double(row_count_);
    if (same_.size() != phrases) same_.clear();
    auto same_as = [&](std::size_t p) { return same_.empty() ? p : same_[p]; };
    one_term_ = phrases > 0;
    for (std::size_t p = 1; p < phrases; ++p) one_term_ = one_term_ && same_as(p) == 0;
    if (one_term_) {
      margin_ = KEY_MARGIN;
      idf_.assign(phrases, 1.0);
      return true;
    }
    for (std::size_t p = 0; p < phrases; ++p) {
      auto count = [](const Fts5ExtensionApi*, Fts5Context*, void* n) {
        ++*static_cast<std::int64_t*>(n);
        return SQLITE_OK;
      };
      if (same_as(p) != p)
        hits_[p] = hits_[same_as(p)];
      else if (api->xQueryPhrase(fts, int(p), &hits_[p], count) != SQLITE_OK)
        return fail("nuvel_rank_pass: could not count a term's rows");
      idf_.push_back(bm25_idf(row_count_, hits_[p]));
    }
    return true;
  }

  // A row's score, summed as bm25 sums it, were it `length` tokens long.
  double score(std::size_t freqs, double length) const {
    double score = 0.0;
    for (auto p : slot_) {
      double f = freqs_[freqs + p];
      score += idf_[p] * ((f * (BM25_K1 + 1.0)) / (f + BM25_K1 * (1 - BM25_B + BM25_B * length / avgdl_)));
    }
    return score;
  }

  // How many rows a part holds before it is cut back to `want` again.
  static std::size_t room_for(std::size_t want) { return want > (SIZE_MAX - 64) / 2 ? SIZE_MAX : 2 * want + 64; }

  // Keeps the part's best `want` live rows, and those just below the last of them that the idf
  // might bring level with it; later rows must reach the last one's key.
  bool prune(Part& part) {
    std::sort(part.kept.begin(), part.kept.end(), keys_before);
    std::vector<Candidate> kept;
    std::size_t live_count = 0;
    double last = 0;
    for (auto& c : part.kept) {
      if (live_count < want_) {
        auto live = live_now(c);
        if (!live) return fail(live.error_text());
        if (!*live) continue;
        kept.push_back(c);
        if (++live_count == want_) last = c.key;
      } else if (c.key < last && c.key >= last * (1 - margin_)) {
        kept.push_back(c);
      }
    }
    part.kept = std::move(kept);
    if (live_count == want_) {
      part.bounded = true;
      part.bound = last * (1 - margin_);
    }
    part.next_prune = std::max(2 * part.kept.size(), room_for(want_));
    return true;
  }

  const TermGroups& shape_;
  std::vector<std::size_t> slot_;
  std::vector<std::size_t> same_;
  bool titles_only_;
  std::size_t want_;
  LiveCheck is_live_;
  bool started_ = false;
  bool one_term_ = false;
  double margin_ = 0;  // how far below the bound a row is kept, for the idf still to come
  std::string error_;
  sqlite3_int64 row_count_ = 0;
  double avgdl_ = 0;
  std::vector<std::int64_t> hits_;  // rows holding each term
  std::vector<double> idf_;
  // Where the walk over each phrase's instances in the row stands.
  struct At {
    Fts5PhraseIter iter{};
    int column = -1, offset = 0;
  };
  std::vector<At> at_;
  std::vector<int> first_column_;
  std::vector<double> freqs_;
  Part titles_, rest_;
};

constexpr const char* RANK_PASS_POINTER = "nuvel_rank_pass";

// FTS5 function nuvel_rank_pass(documents_fts, pass): hands the row to the RankPass (a pointer).
void rank_pass(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* out, int argc, sqlite3_value** argv) {
  auto* pass = argc == 1 ? static_cast<RankPass*>(sqlite3_value_pointer(argv[0], RANK_PASS_POINTER)) : nullptr;
  if (!pass) return sqlite3_result_error(out, "nuvel_rank_pass: no search", -1);
  if (!pass->row(api, fts)) sqlite3_result_error(out, pass->error().c_str(), -1);
}

// Prepares a statement that calls the function above, registering it on the connection the first
// time: until then the statement fails to prepare.
Result<Statement> prepare_with_rank_pass(Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (st) return st;
  NUVEL_TRY(auto api, fts5_of(db));
  if (api->xCreateFunction(api, "nuvel_rank_pass", nullptr, rank_pass, nullptr) != SQLITE_OK)
    return error(db.error_text());
  return db.prepare(sql);
}

// FTS5 cuts longer tokens to this many bytes, in the text and in the query alike.
constexpr int MAX_TOKEN_BYTES = 32768;

// The index's tokenizer, made as the index makes it ('unicode61 remove_diacritics 2'), to find a
// hit's first match in its text without asking the index once more.
class Tokenizer {
 public:
  static Result<Tokenizer> open(fts5_api* api) {
    Tokenizer t;
    void* context = nullptr;
    if (api->xFindTokenizer(api, "unicode61", &context, &t.methods_) != SQLITE_OK)
      return error("full-text search has no unicode61 tokenizer");
    const char* args[] = {"remove_diacritics", "2"};
    if (t.methods_.xCreate(context, args, 2, &t.tokenizer_) != SQLITE_OK)
      return error("could not make the search tokenizer");
    return t;
  }
  Tokenizer(Tokenizer&& o) noexcept : methods_(o.methods_), tokenizer_(std::exchange(o.tokenizer_, nullptr)) {}
  Tokenizer& operator=(Tokenizer&&) = delete;
  ~Tokenizer() {
    if (tokenizer_) methods_.xDelete(tokenizer_);
  }

  // Calls take(token, start) for every token of `text` in order, with the byte where it starts,
  // until it answers false.
  template <class F>
  void each(std::string_view text, int flags, F&& take) const {
    auto call = [](void* context, int token_flags, const char* token, int bytes, int start, int) {
      if (token_flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;  // shares the position before it
      auto& f = *static_cast<std::remove_reference_t<F>*>(context);
      return f(std::string_view(token, std::size_t(std::min(bytes, MAX_TOKEN_BYTES))), std::size_t(start))
                 ? SQLITE_OK
                 : SQLITE_DONE;
    };
    (void)methods_.xTokenize(tokenizer_, &take, flags, text.data(), int(text.size()), call);
  }

  // The byte where the token at position `position` of a document's text starts.
  std::optional<std::size_t> start_of(std::string_view text, std::size_t position) const {
    // The tokenizer's ASCII tokens are the runs of letters and digits: they are counted here without
    // folding each one, and the tokenizer takes over from the last separator before other text.
    std::size_t count = 0, from = 0;
    bool in_token = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
      auto b = static_cast<unsigned char>(text[at]);
      if (b >= 0x80) break;
      bool token_char = (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
      if (token_char && !in_token) {
        if (count == position) return at;
        ++count;
        from = at;
      }
      if (!token_char) from = at + 1;
      in_token = token_char;
    }
    if (in_token) --count;  // the tokenizer reads that token again, whole
    std::optional<std::size_t> found;
    each(text.substr(from), FTS5_TOKENIZE_DOCUMENT, [&](std::string_view, std::size_t start) {
      if (count++ == position) found = from + start;
      return !found;
    });
    return found;
  }

 private:
  Tokenizer() = default;
  fts5_tokenizer methods_{};
  Fts5Tokenizer* tokenizer_ = nullptr;
};

// The first place in an indexed text where any of the terms occurs as the index matches it: the
// term's tokens one after the other, the last as the beginning of a token. Counted in tokens, as
// the index counts positions.
class FirstMatch {
 public:
  FirstMatch(const Tokenizer& tokenizer, const std::vector<std::string>& terms) : tokenizer_(tokenizer) {
    for (const auto& term : terms) {
      std::vector<std::string> tokens;
      tokenizer.each(term, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, [&](std::string_view t, std::size_t) {
        tokens.emplace_back(t);
        return true;
      });
      longest_ = std::max(longest_, tokens.size());
      if (!tokens.empty()) phrases_.push_back(std::move(tokens));
    }
  }

  std::optional<std::size_t> in(std::string_view text) const {
    std::optional<std::size_t> best;
    if (phrases_.empty()) return best;
    // The last `longest_` tokens, by position modulo their number.
    std::vector<std::string> recent(longest_);
    std::size_t count = 0;
    tokenizer_.each(text, FTS5_TOKENIZE_DOCUMENT, [&](std::string_view token, std::size_t) {
      recent[count % longest_].assign(token);
      ++count;
      for (const auto& phrase : phrases_) {
        if (phrase.size() > count) continue;
        std::size_t start = count - phrase.size();
        if (best && start >= *best) continue;
        bool found = true;
        for (std::size_t k = 0; found && k < phrase.size(); ++k) {
          const auto& seen = recent[(start + k) % longest_];
          found = k + 1 == phrase.size() ? seen.starts_with(phrase[k]) : seen == phrase[k];
        }
        if (found) best = start;
      }
      // Once no phrase can begin before the best start any more, the rest cannot change it.
      return !best || count < *best + longest_;
    });
    return best;
  }

 private:
  const Tokenizer& tokenizer_;
  std::vector<std::vector<std::string>> phrases_;
  std::size_t longest_ = 0;
};

// The word of a hit's text that holds the index's instance at token `position` of what the index
// holds: the fold, or the text itself where there is none. Nullopt where the fold does not line up
// with the text (it was made from a text that has changed since).
std::optional<std::size_t> word_of_instance(const Tokenizer& tokenizer, const std::string& text,
                                            const std::optional<std::string>& fold, std::size_t position,
                                            std::vector<WordSpan>* read) {
  std::string_view indexed = fold ? std::string_view(*fold) : std::string_view(text);
  auto at = tokenizer.start_of(indexed, position);
  if (!at) return std::nullopt;
  if (!fold) return word_at(text, *at, read);
  auto breaks = [&](std::size_t from, std::size_t to) {
    auto is_break = [](char c) { return c == ' ' || c == '\n'; };
    return std::size_t(
        std::count_if(indexed.begin() + std::ptrdiff_t(from), indexed.begin() + std::ptrdiff_t(to), is_break));
  };
  // A fold has at most one line break, before its joined forms; a text of more lines stored as
  // its own fold is read as parts alone.
  auto line_end = indexed.find('\n');
  if (line_end == std::string_view::npos || *at < line_end ||
      indexed.find('\n', line_end + 1) != std::string_view::npos)
    return word_of_part(text, breaks(0, *at), read);
  return word_of_join(text, breaks(line_end + 1, *at), read);
}

}  // namespace

namespace {

// As excerpt_around, with the text's first words already read.
Excerpt excerpt_after(const std::string& text, std::size_t anchor, std::vector<WordSpan> known) {
  auto words = first_words(text, anchor + EXCERPT_WORDS_AROUND + 2, std::move(known));
  Excerpt out;
  if (words.empty()) return out;
  std::size_t last = std::min(anchor + EXCERPT_WORDS_AROUND, words.size() - 1);
  anchor = std::min(anchor, last);
  std::size_t first = anchor > EXCERPT_WORDS_AROUND ? anchor - EXCERPT_WORDS_AROUND : 0;
  std::size_t from = first == 0 ? 0 : words[first].start;
  std::size_t to = last + 1 < words.size() ? words[last].end : text.size();
  // A run of long words is cut to the byte bound, keeping the anchor word in.
  if (to - from > EXCERPT_MAX_BYTES) {
    from =
        std::max(from, words[anchor].start > EXCERPT_MAX_BYTES / 3 ? words[anchor].start - EXCERPT_MAX_BYTES / 3 : 0);
    to = std::min(to, from + EXCERPT_MAX_BYTES);
    while (continuation(text, from)) ++from;
    while (to > from && continuation(text, to)) --to;
  }
  out.text = text.substr(from, to - from);
  out.before = from > 0;
  out.after = to < text.size();
  return out;
}

}  // namespace

Excerpt excerpt_around(const std::string& text, std::size_t anchor) { return excerpt_after(text, anchor, {}); }

// One pass over the index ranks the whole search (see RankPass) and marks each row: whether the
// title alone matches and where the body first does, so no second query ranks or marks them.
// Whether a page is live is read from the live-page index alone, and the page rows only for the
// hits answered.
const char* const RANK_PASS_SQL =
    "SELECT nuvel_rank_pass(documents_fts, ?2) FROM documents_fts WHERE documents_fts MATCH ?1";
const char* const LIVE_PAGE_SQL = R"(SELECT 1 FROM documents INDEXED BY idx_documents_live
         WHERE workspace_id = ?2 AND deleted_at IS NULL AND rowid = ?1)";
const char* const HIT_PAGE_SQL =
    "SELECT id, title, icon, icon_symbol, body_text, fold_body FROM documents LEFT JOIN doc_texts ON doc_id = id "
    "WHERE documents.rowid = ?1";

namespace {

// For each term of the groups in order, the first one that the index reads as the same phrase:
// the same tokens, the last as a prefix.
Result<std::vector<std::size_t>> same_phrases(Db& db, const TermGroups& shape) {
  NUVEL_TRY(auto api, fts5_of(db));
  NUVEL_TRY(auto tokenizer, Tokenizer::open(api));
  std::vector<std::vector<std::string>> phrases;
  std::vector<std::size_t> same;
  for (const auto& group : shape)
    for (const auto& alternative : group)
      for (const auto& term : alternative) {
        std::vector<std::string> tokens;
        tokenizer.each(term, FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, [&](std::string_view t, std::size_t) {
          tokens.emplace_back(t);
          return true;
        });
        auto earlier = std::find(phrases.begin(), phrases.end(), tokens);
        same.push_back(tokens.empty() || earlier == phrases.end() ? phrases.size()
                                                                  : std::size_t(earlier - phrases.begin()));
        phrases.push_back(std::move(tokens));
      }
  return same;
}

// The query the index walks for the groups `shape`. Where every alternative is one term, a phrase
// present in a matching row is always reported there, so a term the index reads as an earlier
// one of its group, or a group that repeats an earlier one, adds nothing to which rows match and
// bm25 counts it as that earlier one: it is left out of the walk, which then reads its doclist
// once instead of once per copy. `slot` maps each term of `shape`, in order, to its phrase in
// `groups`; `same` maps each phrase of `groups` to its first one that the index reads alike.
struct QueryWalk {
  TermGroups groups;
  std::vector<std::size_t> slot, same;
};

Result<QueryWalk> query_walk(Db& db, const TermGroups& shape) {
  NUVEL_TRY(auto same, same_phrases(db, shape));
  QueryWalk walk;
  bool one_term_each = std::all_of(shape.begin(), shape.end(), [](const TermGroup& g) {
    return std::all_of(g.begin(), g.end(), [](const Alternative& a) { return a.size() == 1; });
  });
  if (!one_term_each) {
    walk.groups = shape;
    for (std::size_t p = 0; p < same.size(); ++p) walk.slot.push_back(p);
    walk.same = std::move(same);
    return walk;
  }
  constexpr auto NONE = std::size_t(-1);
  std::vector<std::size_t> first_slot(same.size(), NONE);  // by a term's first alike
  std::vector<std::vector<std::size_t>> groups_kept;
  std::size_t term = 0;
  for (const auto& group : shape) {
    std::vector<std::size_t> alike;
    TermGroup kept;
    for (const auto& alternative : group) {
      auto first = same[term++];
      if (std::find(alike.begin(), alike.end(), first) != alike.end()) continue;
      alike.push_back(first);
      kept.push_back(alternative);
    }
    auto sorted = alike;
    std::sort(sorted.begin(), sorted.end());
    if (std::find(groups_kept.begin(), groups_kept.end(), sorted) != groups_kept.end()) continue;
    groups_kept.push_back(std::move(sorted));
    for (auto first : alike) {
      if (first_slot[first] == NONE) first_slot[first] = walk.same.size();
      walk.same.push_back(first_slot[first]);
    }
    walk.groups.push_back(std::move(kept));
  }
  for (auto first : same) walk.slot.push_back(first_slot[first]);
  return walk;
}

// The best `limit` live matches of the usable groups `shape`, title matches first, each part in rank order.
Result<std::vector<Candidate>> best_matches(Db& db, const std::string& workspace_id, const TermGroups& shape,
                                            bool titles_only, std::size_t limit) {
  NUVEL_TRY(auto live, db.prepare(LIVE_PAGE_SQL));
  NUVEL_TRY(auto walk, query_walk(db, shape));
  RankPass pass(shape, std::move(walk.slot), std::move(walk.same), titles_only, limit,
                [&](std::int64_t rowid) -> Result<bool> {
                  live.reset();
                  live.bind(1, rowid).bind(2, workspace_id);
                  return live.step();
                });
  NUVEL_TRY(auto st, prepare_with_rank_pass(db, RANK_PASS_SQL));
  st.bind(1, fts_match_query(walk.groups));
  sqlite3_bind_pointer(st.raw(), 2, &pass, RANK_PASS_POINTER, nullptr);
  for (;;) {
    auto row = st.step();
    if (!row) return error(pass.error().empty() ? row.error_text() : pass.error());
    if (!*row) break;
  }
  return pass.finish();
}

}  // namespace

Result<std::vector<RankedRow>> ranked_rows(Db& db, const std::string& workspace_id, const TermGroups& query,
                                           bool titles_only, std::int64_t limit) {
  ReadSnapshot snapshot(db);
  NUVEL_CHECK(snapshot.begin());
  const TermGroups shape = usable_groups(query);
  std::vector<RankedRow> out;
  if (shape.empty() || limit <= 0) return out;
  NUVEL_TRY(auto best, best_matches(db, workspace_id, shape, titles_only, std::size_t(limit)));
  for (const auto& c : best) out.push_back({c.rowid, c.rank, c.info.title});
  return out;
}

Result<SearchAnswer> search_pages(Db& db, const std::string& workspace_id, const TermGroups& query,
                                  std::int64_t fold_version, bool titles_only, std::int64_t limit) {
  SearchAnswer answer;
  ReadSnapshot snapshot(db);
  NUVEL_CHECK(snapshot.begin());
  NUVEL_TRY(answer.stale_titles, stale_titles(db, workspace_id, fold_version));
  const TermGroups shape = usable_groups(query);
  if (shape.empty() || limit <= 0) return answer;
  NUVEL_TRY(auto ranked, best_matches(db, workspace_id, shape, titles_only, std::size_t(limit)));
  if (ranked.empty()) return answer;

  // The body matches when it holds any one term: the body query is every term joined by OR. Where
  // the index could not tell the first of them, the hit's text is read as the index reads it.
  std::optional<Tokenizer> tokenizer;
  std::optional<FirstMatch> first_match;
  auto tokenizer_made = [&]() -> Result<const Tokenizer*> {
    if (!tokenizer) {
      NUVEL_TRY(auto api, fts5_of(db));
      NUVEL_TRY(auto made, Tokenizer::open(api));
      tokenizer.emplace(std::move(made));
    }
    return &*tokenizer;
  };
  auto first_in_text = [&](std::string_view indexed) -> Result<std::optional<std::size_t>> {
    if (!first_match) {
      NUVEL_TRY(auto made, tokenizer_made());
      std::vector<std::string> terms;
      for (const auto& group : shape)
        for (const auto& alternative : group) terms.insert(terms.end(), alternative.begin(), alternative.end());
      first_match.emplace(*made, terms);
    }
    return first_match->in(indexed);
  };

  NUVEL_TRY(auto page, db.prepare(HIT_PAGE_SQL));
  for (const auto& c : ranked) {
    page.reset();
    page.bind(1, c.rowid);
    NUVEL_TRY(bool found, page.step());
    if (!found) continue;
    SearchHit hit;
    hit.id = page.text(0);
    hit.title = page.is_null(1) ? "Untitled" : page.text(1);
    hit.icon = page.opt_text(2);
    hit.icon_symbol = page.opt_text(3);
    hit.title_match = c.info.title;
    std::string text = page.is_null(4) ? std::string() : page.text(4);
    std::optional<std::string> fold = page.opt_text(5);

    std::optional<std::size_t> first_token;
    if (c.info.known) {
      if (c.info.first_body >= 0) first_token = std::size_t(c.info.first_body);
    } else {
      // The index holds the fold, or the text itself where there is none.
      NUVEL_TRY(first_token, first_in_text(fold ? *fold : text));
    }
    hit.body_match = first_token.has_value();
    std::size_t anchor = 0;
    std::vector<WordSpan> read;  // the words passed on the way to the anchor, not read again
    read.reserve(512);
    if (first_token) {
      NUVEL_TRY(auto made, tokenizer_made());
      anchor = word_of_instance(*made, text, fold, *first_token, &read).value_or(0);
    }
    auto piece = excerpt_after(text, anchor, std::move(read));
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

Result<std::uint64_t> rebuild_body_texts(Db& db, const std::vector<TextRebuild>& rows, std::int64_t version,
                                         std::int64_t fold_version) {
  NUVEL_CHECK(check_version(version));
  NUVEL_CHECK(check_version(fold_version));
  Batch batch(db);
  NUVEL_CHECK(batch.begin());
  auto fail = [&](const std::string& text) { return save_error(db, "saving the search text", text); };
  auto st = db.prepare(R"(UPDATE doc_texts SET body_text = ?2, body_text_v = ?3, fold_body = ?4, fold_body_v = ?5
             WHERE doc_id = ?1 AND (body_text_v IS NULL OR body_text_v < ?3))");
  if (!st) return fail(st.error_text());
  std::uint64_t count = 0;
  for (const auto& row : rows) {
    st->reset();
    st->bind(1, row.id).bind(2, row.text).bind(3, version).bind(4, row.fold).bind(5, fold_version);
    auto done = st->run();
    if (!done) return fail(done.error_text());
    count += std::uint64_t(db.changes());
  }
  auto committed = batch.commit();
  if (!committed) return fail(committed.error_text());
  return count;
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
