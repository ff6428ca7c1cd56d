/*
 * Reads and writes the page rows in documents, with each page's content kept apart in doc_states.
 * The listings share two SELECTs whose columns are read by number, and differ in the form they
 * return. ListsAhead keeps finished listings behind a mutex and gives one out only if the store's
 * stamp still matches. Saving details also moves the page's version and its sync marks, for one
 * row or for a batch in one transaction.
 */
#include "pages/docs.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "commands/record_fields.hpp"
#include "pages/ids.hpp"
#include "store/store_errors.hpp"

namespace nuvel::pages {

namespace {

std::optional<std::string> opt_text(const store::Statement& st, int col) { return st.opt_text(col); }

}  // namespace

// Counts how many of the four are present: 0 answers an empty optional, 1 to 3 is an error, and
// only with 4 are the values dereferenced and moved out.
Result<std::optional<SearchText>> search_text_from(std::optional<std::string> body_text,
                                                   std::optional<std::int64_t> body_text_v,
                                                   std::optional<std::string> body_fold,
                                                   std::optional<std::int64_t> fold_version) {
  int given = int(body_text.has_value()) + int(body_text_v.has_value()) + int(body_fold.has_value()) +
              int(fold_version.has_value());
  if (given == 0) return std::optional<SearchText>{};
  if (given != 4) return error("search text, its fold and their versions must be given together");
  return std::optional<SearchText>(SearchText{std::move(*body_text), *body_text_v, std::move(*body_fold), *fold_version});
}

// Makes two inserts, the row and its content, without a transaction of its own; a caller that
// needs both or neither has to open one.
Status insert_document(store::Db& db, const NewDoc& doc, std::int64_t now) {
  NUVEL_CHECK(check_page_id(doc.id));
  NUVEL_CHECK(check_workspace_id(doc.workspace_id));
  if (doc.parent_id) NUVEL_CHECK(check_page_id(*doc.parent_id, "parent page id"));
  std::int64_t created_at = doc.created_at.value_or(now);
  // The version never lies before the creation: created_at 100 with updated_at 90 stores 100, with
  // 120 stores 120, and with none given stores 100.
  std::int64_t updated_at = doc.updated_at && *doc.updated_at >= created_at ? *doc.updated_at : created_at;
  NUVEL_TRY(auto st,
            db.prepare("INSERT INTO documents (id, workspace_id, parent_id, title, icon, icon_symbol, doc_order, "
                       "created_at, updated_at, deleted_at, fold_title, fold_title_v) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, NULL, ?10, ?11)"));
  st.bind(1, doc.id).bind(2, doc.workspace_id).bind(3, doc.parent_id).bind(4, doc.title).bind(5, doc.icon);
  st.bind(6, doc.icon_symbol).bind(7, doc.order).bind(8, created_at).bind(9, updated_at);
  st.bind(10, doc.fold_title).bind(11, doc.fold_title_v);
  NUVEL_CHECK(st.run());
  // The listings take a page as having content when doc_states has a row for it, so this insert
  // keeps a new page from being listed as one without content.
  NUVEL_TRY(auto state, db.prepare("INSERT INTO doc_states (doc_id, crdt_state) VALUES (?1, ?2)"));
  return state.bind(1, doc.id).bind_blob(2, doc.crdt_state).run();
}

// The writer gets the same connection, so its write belongs to the open transaction. A failure in
// any step returns before the commit.
Status create_doc(store::Db& db, const NewDoc& doc, const std::optional<SearchText>& search,
                  const SearchTextWriter& write_search_text, std::int64_t now) {
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  NUVEL_CHECK(insert_document(db, doc, now));
  if (search) NUVEL_CHECK(write_search_text(db, doc.id, *search));
  return tx.commit();
}

namespace {

// The rows are read by column number in query_docs, query_docs_rows and add_column_row, so both
// SELECTs must keep the same columns in the same order. Column 5 is 1 for a page without content.
const char* const LIVE_DOCS =
    "SELECT id, parent_id, title, icon, doc_order, id NOT IN (SELECT doc_id FROM doc_states), offline_available, "
    "icon_symbol FROM documents WHERE workspace_id = ?1 AND deleted_at IS NULL";
const char* const TRASHED_DOCS =
    "SELECT id, parent_id, title, icon, doc_order, id NOT IN (SELECT doc_id FROM doc_states), offline_available, "
    "icon_symbol FROM documents WHERE workspace_id = ?1 AND deleted_at IS NOT NULL";

// A text column as the statement holds it, valid until the next step.
std::optional<std::string_view> view_of(const store::Statement& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  // The text is asked for before its length, because SQLite may convert the value on the first
  // call and the byte count has to be that of the converted text.
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.raw(), col));
  return std::string_view(text ? text : "", std::size_t(sqlite3_column_bytes(st.raw(), col)));
}

// Counted from the workspace's indexes alone, without reading a page row.
Result<std::int64_t> count_docs(store::Db& db, std::string_view workspace_id, bool trashed) {
  NUVEL_TRY(auto count, db.prepare(trashed ? "SELECT count(*) FROM documents WHERE workspace_id = ?1 AND "
                                             "deleted_at IS NOT NULL"
                                           : "SELECT count(*) FROM documents WHERE workspace_id = ?1 AND "
                                             "deleted_at IS NULL"));
  count.bind(1, workspace_id);
  NUVEL_TRY(bool counted, count.step());
  return counted ? count.int64(0) : 0;
}

// The statement's row (LIVE_DOCS' or TRASHED_DOCS' columns) added to a listing by column.
void add_column_row(DocColumnsWriter& writer, const store::Statement& st) {
  writer.add(view_of(st, 0).value_or(""), view_of(st, 1), view_of(st, 2).value_or("Untitled"), view_of(st, 3),
             view_of(st, 7), st.is_null(4) ? 0.0 : st.real(4), st.int64(5) != 0, st.int64(6) != 0);
}

}  // namespace

Result<std::vector<DocMetaRow>> query_docs(store::Db& db, std::string_view workspace_id, bool trashed) {
  NUVEL_CHECK(check_workspace_id(workspace_id));
  NUVEL_TRY(auto st, db.prepare(trashed ? TRASHED_DOCS : LIVE_DOCS));
  st.bind(1, workspace_id);
  std::vector<DocMetaRow> rows;
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) break;
    rows.push_back(DocMetaRow{st.text(0), opt_text(st, 1), st.is_null(2) ? "Untitled" : st.text(2), opt_text(st, 3),
                              opt_text(st, 7), st.is_null(4) ? 0.0 : st.real(4), st.int64(5) != 0, st.int64(6) != 0});
  }
  return rows;
}

Result<std::string> query_docs_rows(store::Db& db, std::string_view workspace_id, bool trashed) {
  NUVEL_CHECK(check_workspace_id(workspace_id));
  // The text is sized for the rows at once: grown as it is written, its copies cost more than the rows.
  NUVEL_TRY(auto rows, count_docs(db, workspace_id, trashed));
  NUVEL_TRY(auto st, db.prepare(trashed ? TRASHED_DOCS : LIVE_DOCS));
  st.bind(1, workspace_id);
  DocRowsWriter writer{std::size_t(rows)};
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) break;
    writer.add(view_of(st, 0).value_or(""), view_of(st, 1), view_of(st, 2).value_or("Untitled"), view_of(st, 3),
               view_of(st, 7), st.is_null(4) ? 0.0 : st.real(4), st.int64(5) != 0, st.int64(6) != 0);
  }
  return writer.finish();
}

Result<std::string> query_docs_columns(store::Db& db, std::string_view workspace_id, bool trashed,
                                       std::optional<std::int64_t> first) {
  NUVEL_CHECK(check_workspace_id(workspace_id));
  // SQLite takes a negative LIMIT as no limit, so a negative count would list everything.
  if (first && *first < 0) return error("the number of rows to list must not be negative");
  std::optional<std::int64_t> total;
  // The whole count is needed only beside a cut listing: with 5 pages and first = 2, two rows are
  // written and total is 5; with first = 0, no row and still 5.
  if (first) {
    NUVEL_TRY(auto counted, count_docs(db, workspace_id, trashed));
    total = counted;
  }
  NUVEL_TRY(auto st, db.prepare(std::string(trashed ? TRASHED_DOCS : LIVE_DOCS) + (first ? " LIMIT ?2" : "")));
  st.bind(1, workspace_id);
  if (first) st.bind(2, *first);
  DocColumnsWriter writer;
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) break;
    add_column_row(writer, st);
  }
  return writer.finish(total);
}

Result<ListsAhead::Stamp> ListsAhead::stamp_of(store::Db& db) {
  // Changes through this connection, and commits through any other (its data version).
  NUVEL_TRY(auto st, db.prepare("PRAGMA data_version"));
  NUVEL_TRY(bool read, st.step());
  if (!read) return error("the store did not tell its data version");
  // Each part covers what the others miss: data_version does not move for commits of its own
  // connection, the change count sees only that connection's changes, and the serial tells apart
  // two connections whose counters happen to agree.
  return Stamp{db.serial(), sqlite3_total_changes64(db.raw()), st.int64(0)};
}

// Notes the take count, collects the workspace ids, stamps the store, then reads one list per
// workspace. The mutex is held only to read the count and to store the result, so a take does not
// wait for the reading.
Result<std::size_t> ListsAhead::make(store::Db& db, std::chrono::milliseconds budget) {
  const auto until = std::chrono::steady_clock::now() + budget;
  std::uint64_t takes = 0;
  {
    std::lock_guard lock(mutex_);
    takes = takes_;
  }
  std::vector<std::string> workspaces;
  {
    NUVEL_TRY(auto st, db.prepare("SELECT DISTINCT workspace_id FROM documents WHERE workspace_id IS NOT NULL"));
    for (;;) {
      NUVEL_TRY(bool more, st.step());
      if (!more) break;
      workspaces.push_back(st.text(0));
    }
  }
  // Stamped before the lists are read: a change made during the reading then leaves an older
  // stamp, and take refuses the lists.
  NUVEL_TRY(auto stamp, stamp_of(db));
  NUVEL_TRY(auto st, db.prepare(LIVE_DOCS));
  std::unordered_map<std::string, std::string> lists;
  std::int64_t rows = 0;
  bool spent = false;
  for (const auto& workspace : workspaces) {
    if (spent) break;
    if (!check_workspace_id(workspace).ok()) continue;
    st.reset();
    st.bind(1, workspace);
    DocColumnsWriter writer;
    for (;;) {
      NUVEL_TRY(bool more, st.step());
      if (!more) break;
      add_column_row(writer, st);
      // The clock is read only at every 1024th row, counted across workspaces. A store of 1000
      // live rows is thus listed whole even with a budget of 0, while one of 5000 can stop at row
      // 1024, 2048 and so on.
      spent = ++rows % 1024 == 0 && std::chrono::steady_clock::now() >= until;
      if (spent) break;
    }
    // A cut list would look like a complete one, so it is dropped; the lists finished before it
    // are kept.
    if (!spent) lists.emplace(workspace, writer.finish(std::nullopt));
  }
  std::lock_guard lock(mutex_);
  if (takes_ != takes) return std::size_t(0);
  stamp_ = stamp;
  lists_ = std::move(lists);
  return lists_.size();
}

std::optional<std::string> ListsAhead::take(store::Db& db, std::string_view workspace_id) {
  std::unordered_map<std::string, std::string> lists;
  Stamp stamp;
  {
    std::lock_guard lock(mutex_);
    // Counted even when there is nothing to give, since a make still running compares this number
    // before it stores its lists.
    ++takes_;
    if (lists_.empty()) return std::nullopt;
    // The swap empties lists_ under the mutex, so whatever the stamp says below, no list is given
    // out twice.
    lists.swap(lists_);
    stamp = stamp_;
  }
  auto now = stamp_of(db);
  if (!now || !(*now == stamp)) return std::nullopt;
  auto found = lists.find(std::string(workspace_id));
  if (found == lists.end()) return std::nullopt;
  return std::move(found->second);
}

// All ids are checked before the first query, so one malformed id fails the whole call. 1200 ids
// are asked in chunks of 500, 500 and 200. The rows do not follow the order of ids, and a repeated
// id yields one row for each chunk it appears in, not one for each mention.
Result<std::vector<DocLookupRow>> lookup_docs(store::Db& db, std::span<const std::string> ids) {
  for (const auto& id : ids) NUVEL_CHECK(check_page_id(id));
  std::vector<DocLookupRow> rows;
  for (std::size_t start = 0; start < ids.size(); start += LOOKUP_CHUNK) {
    auto chunk = ids.subspan(start, std::min(LOOKUP_CHUNK, ids.size() - start));
    std::string sql =
        "SELECT id, workspace_id, title, icon, deleted_at IS NOT NULL, icon_symbol FROM documents WHERE id IN (";
    for (std::size_t i = 0; i < chunk.size(); ++i) sql += i ? ",?" : "?";
    sql += ")";
    NUVEL_TRY(auto st, db.prepare(sql));
    for (std::size_t i = 0; i < chunk.size(); ++i) st.bind(int(i + 1), chunk[i]);
    for (;;) {
      NUVEL_TRY(bool more, st.step());
      if (!more) break;
      rows.push_back(DocLookupRow{st.text(0), st.is_null(1) ? std::string() : st.text(1),
                                  st.is_null(2) ? "Untitled" : st.text(2), opt_text(st, 3), opt_text(st, 5),
                                  st.int64(4) != 0});
    }
  }
  return rows;
}

Result<DocDetails> DocDetails::from_json(const nlohmann::json& j) {
  commands::RecordFields f(j, 6);
  NUVEL_CHECK(f.shape());
  DocDetails d;
  NUVEL_TRY(d.id, f.get<std::string>("id", 0));
  NUVEL_TRY(d.parent_id, f.get<std::optional<std::string>>("parentId", 1));
  NUVEL_TRY(d.title, f.get<std::string>("title", 2));
  NUVEL_TRY(d.icon, f.get<std::optional<std::string>>("icon", 3));
  NUVEL_TRY(d.icon_symbol, f.get<std::optional<std::string>>("iconSymbol", 4));
  NUVEL_TRY(d.order, f.get<double>("order", 5));
  return d;
}

namespace {

constexpr const char* SAVE_META_STAGE = "saving a document's details";

Status check_details(const DocDetails& d) {
  NUVEL_CHECK(check_page_id(d.id));
  if (d.parent_id) NUVEL_CHECK(check_page_id(*d.parent_id, "parent page id"));
  return {};
}

// The version only ever grows, so a clock that stands still or goes back cannot make a changed
// page look like the version the cloud confirmed. Details travel apart from the content: content
// the cloud had stays confirmed at the new version, and the details are owed as "meta" until a
// push of exactly these details is confirmed.
constexpr const char* SAVE_META_SET =
    "parent_id = ?2, icon = ?4, icon_symbol = ?5, doc_order = ?6, updated_at = max(?7, updated_at + 1), "
    "cloud_synced_at = CASE WHEN cloud_synced_at IS NOT NULL AND cloud_synced_at = updated_at "
    "THEN max(?7, updated_at + 1) ELSE cloud_synced_at END, "
    "trash_owed = CASE WHEN deleted_at IS NULL AND (trash_owed IS NULL OR trash_owed <> "
    "'trash') THEN 'meta' ELSE trash_owed END";

Result<store::Statement> prepare_save(store::Db& db, const std::string& sql) {
  auto st = db.prepare(sql);
  if (!st) return store::save_error(db, SAVE_META_STAGE, st.error_text());
  return st;
}

// The parameter numbers are shared: 1 to 7 must mean the same in SAVE_META_SET and in both
// statements built around it. The reset lets one statement serve row after row.
void bind_details(store::Statement& st, const DocDetails& d, std::int64_t now) {
  st.reset();
  st.bind(1, d.id).bind(2, d.parent_id).bind(3, d.title).bind(4, d.icon).bind(5, d.icon_symbol).bind(6, d.order);
  st.bind(7, now);
}

// Whether the row's title differs from the one sent (false for an unknown id). A statement that
// is done is not stepped again: that would run it once more.
Result<bool> run_returning(store::Statement& st) {
  NUVEL_TRY(bool found, st.step());
  if (!found) return false;
  bool differs = st.int64(0) != 0;
  NUVEL_CHECK(st.run());
  return differs;
}

}  // namespace

// In an UPDATE every right-hand side sees the old row, so version and sync mark can get the same
// new number. With updated_at 100, cloud_synced_at 100 and now 90, both become 101; with
// cloud_synced_at 95 it stays 95 and only updated_at moves to 101. An unknown id changes nothing
// and is no error.
Status save_meta(store::Db& db, const DocDetails& d, std::int64_t now) {
  NUVEL_CHECK(check_details(d));
  NUVEL_TRY(auto st,
            prepare_save(db, std::string("UPDATE documents SET title = ?3, ") + SAVE_META_SET + " WHERE id = ?1"));
  bind_details(st, d, now);
  auto run = st.run();
  if (!run) return store::save_error(db, SAVE_META_STAGE, run.error_text());
  return {};
}

// A write of the title makes the search index take the page out and put it back, and once a
// transaction has touched the index, each statement after writes out what it holds; a move sends
// every sibling with its title unchanged. So each row's details go first without the title, the
// statement answering whether the row's title differs; then only those rows, and every row of an
// id sent more than once, get their title written, in the order given. The two writes touch
// different columns, so the rows end as one statement a row with the title left them.
Status save_meta_many(store::Db& db, std::span<const DocDetails> rows, std::int64_t now) {
  for (const auto& d : rows) NUVEL_CHECK(check_details(d));
  auto tx = store::Transaction::begin(db);
  if (!tx) return store::save_error(db, SAVE_META_STAGE, tx.error_text());
  std::vector<char> titled(rows.size(), 0);
  {
    // RETURNING compares with the stored title, since this statement leaves the title alone; IS
    // NOT also gives a plain answer when that title is NULL.
    NUVEL_TRY(auto st, prepare_save(db, std::string("UPDATE documents SET ") + SAVE_META_SET +
                                            " WHERE id = ?1 RETURNING title IS NOT ?3"));
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      bind_details(st, rows[i], now);
      auto differs = run_returning(st);
      if (!differs) return store::save_error(db, SAVE_META_STAGE, differs.error_text());
      titled[i] = *differs;
      auto [at, fresh] = first.try_emplace(rows[i].id, i);
      // Each row was compared with the title in the store, not with what an earlier row will
      // write. If the store has A and the batch sends B and then A for one id, the second row
      // alone looks unchanged, and writing only B would leave the wrong title.
      if (!fresh) titled[i] = titled[at->second] = 1;  // every row of a repeated id, the first too
    }
  }
  if (std::find(titled.begin(), titled.end(), 1) != titled.end()) {
    // The title is compared again at write time, so a repeated row whose title is already in place
    // writes nothing.
    NUVEL_TRY(auto st, prepare_save(db, "UPDATE documents SET title = ?2 WHERE id = ?1 AND title IS NOT ?2"));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!titled[i]) continue;
      st.reset();
      auto run = st.bind(1, rows[i].id).bind(2, rows[i].title).run();
      if (!run) return store::save_error(db, SAVE_META_STAGE, run.error_text());
    }
  }
  int code = 0;
  auto committed = tx->commit(&code);
  if (!committed) return error(store::save_error(SAVE_META_STAGE, code, committed.error_text()));
  return {};
}

Result<std::optional<DocInfo>> doc_info(store::Db& db, std::string_view id) {
  NUVEL_CHECK(check_page_id(id));
  NUVEL_TRY(auto st, db.prepare("SELECT created_at, updated_at FROM documents WHERE id = ?1"));
  st.bind(1, id);
  NUVEL_TRY(bool found, st.step());
  if (!found) return std::optional<DocInfo>{};
  return std::optional<DocInfo>(DocInfo{st.opt_int64(0), st.int64(1)});
}

Status touch_opened(store::Db& db, std::string_view id, std::int64_t now) {
  NUVEL_CHECK(check_page_id(id));
  // Leaves updated_at alone: a raised version would no longer equal cloud_synced_at, and the page
  // would look changed just for being opened.
  NUVEL_TRY(auto st, db.prepare("UPDATE documents SET last_opened_at = ?2 WHERE id = ?1"));
  st.bind(1, id).bind(2, now);
  return st.run();
}

Result<std::vector<DocWithContentRow>> docs_with_content(store::Db& db) {
  // There is no filter on deleted_at, so trashed pages with content are listed too; content
  // without a page row is left out by the join.
  NUVEL_TRY(auto st, db.prepare("SELECT d.id, d.workspace_id FROM documents d JOIN doc_states s ON s.doc_id = d.id"));
  std::vector<DocWithContentRow> rows;
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) break;
    rows.push_back(DocWithContentRow{st.text(0), st.opt_text(1)});
  }
  return rows;
}

}  // namespace nuvel::pages
