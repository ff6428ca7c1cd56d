#include "cloud_meta/cloud_meta.hpp"

#include <utility>

#include "commands/record_fields.hpp"
#include "pages/ids.hpp"

namespace nuvel::cloud_meta {

using commands::RecordFields;
using pages::check_page_id;
using pages::check_workspace_id;
using std::optional;
using std::string;
using store::Db;

namespace {

// The page version never moves. A page whose trash state or details are still owed to the cloud
// keeps them: its push lands after this row in the cloud's order, so it is the later writer.
// Content travels apart and never holds a row back. The title is written apart (TITLE), and only
// when it changes: its write makes the search index take the page out and put it back, and a
// pull of a move brings every sibling with its title as it was. Whether the row applied
// (inserted or overwritten) is the statement's count of changes.
constexpr const char* UPSERT = R"sql(
INSERT INTO documents (id, workspace_id, parent_id, title, icon, doc_order, created_at, updated_at,
                       deleted_at, cloud_meta_at, icon_symbol)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8, ?9, ?10)
ON CONFLICT (id) DO UPDATE SET
    workspace_id = excluded.workspace_id, parent_id = excluded.parent_id,
    icon = excluded.icon, icon_symbol = excluded.icon_symbol, doc_order = excluded.doc_order,
    deleted_at = excluded.deleted_at, cloud_meta_at = excluded.cloud_meta_at
WHERE documents.trash_owed IS NULL
  AND (documents.cloud_meta_at IS NULL OR excluded.cloud_meta_at IS NULL
       OR excluded.cloud_meta_at > documents.cloud_meta_at)
)sql";

// The stored page, read before the upsert: whether its title differs (the upsert leaves the title
// as it was), and whether its space and trash state stay. Those are indexed: a row that keeps them
// is written by DETAILS, which leaves the indexes alone, under the same merge rule.
constexpr const char* READ_STORED =
    "SELECT title IS NOT ?2, workspace_id IS ?3 AND deleted_at IS ?4 FROM documents WHERE id = ?1";

constexpr const char* DETAILS = R"sql(
UPDATE documents SET parent_id = ?3, icon = ?5, icon_symbol = ?10, doc_order = ?6, cloud_meta_at = ?9
WHERE id = ?1 AND trash_owed IS NULL AND (cloud_meta_at IS NULL OR ?9 IS NULL OR ?9 > cloud_meta_at)
)sql";

// DETAILS for a stored page that keeps its title, space and trash state, in one statement: the
// common row of a pull. Where it changes nothing the row takes the long way, which tells why.
constexpr const char* SAME_PLACE = R"sql(
UPDATE documents SET parent_id = ?3, icon = ?5, icon_symbol = ?10, doc_order = ?6, cloud_meta_at = ?9
WHERE id = ?1 AND title IS ?4 AND workspace_id IS ?2 AND deleted_at IS ?8
  AND trash_owed IS NULL AND (cloud_meta_at IS NULL OR ?9 IS NULL OR ?9 > cloud_meta_at)
)sql";

constexpr const char* TITLE = "UPDATE documents SET title = ?2 WHERE id = ?1";

constexpr const char* CREATED_AT =
    "UPDATE documents SET created_at = ?2 "
    "WHERE id = ?1 AND id NOT IN (SELECT doc_id FROM doc_states) AND created_at IS NOT ?2";

enum Step { UPSERT_ROW, WRITE_TITLE, WRITE_CREATED_AT, READ_ROW, WRITE_DETAILS, WRITE_SAME_PLACE };

// A batch's statements, each made on its first use and kept for the batch's other rows.
class Statements {
 public:
  explicit Statements(Db& db) : db_(db) {}
  Db& db() { return db_; }
  Result<store::Statement*> get(Step step) {
    static constexpr const char* SQL[] = {UPSERT, TITLE, CREATED_AT, READ_STORED, DETAILS, SAME_PLACE};
    auto& st = made_[step];
    if (!st.raw()) {
      NUVEL_TRY(auto made, db_.prepare(SQL[step]));
      st = std::move(made);
    }
    st.reset();
    return &st;
  }

 private:
  Db& db_;
  store::Statement made_[6];
};

struct Stored {
  bool retitle = false;  // stored, with another title
  bool stays = false;    // stored, in the same space and trash state
};

Result<Stored> read_stored(Statements& statements, const CloudMetaRow& row) {
  NUVEL_TRY(auto st, statements.get(READ_ROW));
  st->bind(1, row.id).bind(2, row.title).bind(3, row.workspace_id).bind(4, row.deleted_at);
  NUVEL_TRY(bool found, st->step());
  Stored stored;
  if (found) stored = {st->int64(0) != 0, st->int64(1) != 0};
  st->reset();
  return stored;
}

Status check_row(const CloudMetaRow& row) {
  NUVEL_CHECK(check_page_id(row.id));
  NUVEL_CHECK(check_workspace_id(row.workspace_id));
  if (row.parent_id) NUVEL_CHECK(check_page_id(*row.parent_id, "parent page id"));
  return {};
}

// Whether the row applied through SAME_PLACE; false leaves the store as it was.
Result<bool> applied_in_place(Statements& statements, const CloudMetaRow& row) {
  NUVEL_CHECK(check_row(row));
  NUVEL_TRY(auto st, statements.get(WRITE_SAME_PLACE));
  st->bind(1, row.id).bind(2, row.workspace_id).bind(3, row.parent_id).bind(4, row.title).bind(5, row.icon);
  st->bind(6, row.order).bind(8, row.deleted_at).bind(9, row.cloud_meta_at).bind(10, row.icon_symbol);
  NUVEL_CHECK(st->run());
  return statements.db().changes() > 0;
}

Result<bool> apply_row(Statements& statements, const CloudMetaRow& row, std::int64_t now, const Stored& stored) {
  NUVEL_CHECK(check_row(row));
  const bool retitle = stored.retitle;
  bool applied = false;
  {
    NUVEL_TRY(auto st, statements.get(stored.stays ? WRITE_DETAILS : UPSERT_ROW));
    st->bind(1, row.id).bind(2, row.workspace_id).bind(3, row.parent_id).bind(4, row.title).bind(5, row.icon);
    st->bind(6, row.order).bind(7, now).bind(8, row.deleted_at).bind(9, row.cloud_meta_at).bind(10, row.icon_symbol);
    NUVEL_CHECK(st->run());
    applied = statements.db().changes() > 0;
  }
  if (applied && retitle) {
    NUVEL_TRY(auto st, statements.get(WRITE_TITLE));
    NUVEL_CHECK(st->bind(1, row.id).bind(2, row.title).run());
  }
  // A content-less page can only have come from the cloud, so the cloud's creation time is its own.
  if (row.created_at) {
    NUVEL_TRY(auto st, statements.get(WRITE_CREATED_AT));
    NUVEL_CHECK(st->bind(1, row.id).bind(2, *row.created_at).run());
  }
  return applied;
}

// A named savepoint: released on success, rolled back to (and released) otherwise.
class Savepoint {
 public:
  static Result<Savepoint> open(Db& db) {
    NUVEL_CHECK(db.exec("SAVEPOINT cloud_meta_row"));
    return Savepoint(db);
  }
  Savepoint(Savepoint&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  ~Savepoint() { (void)undo(); }  // nothing more to undo when this fails
  Status release() {
    NUVEL_CHECK(db_->exec("RELEASE cloud_meta_row"));
    db_ = nullptr;
    return {};
  }
  Status undo() {
    if (!db_) return {};
    Db* db = std::exchange(db_, nullptr);
    NUVEL_CHECK(db->exec("ROLLBACK TO cloud_meta_row"));
    return db->exec("RELEASE cloud_meta_row");
  }

 private:
  explicit Savepoint(Db& db) : db_(&db) {}
  Db* db_;
};

Result<std::vector<string>> ids_of(store::Statement& st) {
  std::vector<string> ids;
  for (;;) {
    NUVEL_TRY(bool more, st.step());
    if (!more) return ids;
    ids.push_back(st.text(0));
  }
}

}  // namespace

Result<CloudMetaRow> CloudMetaRow::from_json(const Json& j) {
  RecordFields f(j, 10);
  NUVEL_CHECK(f.shape());
  CloudMetaRow r;
  NUVEL_TRY(r.id, f.get<string>("id", 0));
  NUVEL_TRY(r.workspace_id, f.get<string>("workspaceId", 1));
  NUVEL_TRY(r.parent_id, f.get<optional<string>>("parentId", 2));
  NUVEL_TRY(r.title, f.get<string>("title", 3));
  NUVEL_TRY(r.icon, f.get<optional<string>>("icon", 4));
  NUVEL_TRY(r.icon_symbol, f.get<optional<string>>("iconSymbol", 5));
  NUVEL_TRY(r.order, f.get<double>("order", 6));
  NUVEL_TRY(r.deleted_at, f.get<optional<std::int64_t>>("deletedAt", 7));
  NUVEL_TRY(r.cloud_meta_at, f.get<optional<std::int64_t>>("cloudMetaAt", 8));
  NUVEL_TRY(r.created_at, f.get<optional<std::int64_t>>("createdAt", 9));
  return r;
}

void to_json(OrderedJson& j, const CloudMetaOutcome& o) {
  j = OrderedJson::object();
  j["applied"] = o.applied;
  j["error"] = o.error ? OrderedJson(*o.error) : OrderedJson(nullptr);
}

void to_json(OrderedJson& j, const Dropped& d) {
  j = OrderedJson::object();
  j["dropped"] = d.dropped;
  j["unpushed"] = d.unpushed;
}

// One row is a batch of one, so a single pull takes the same ways as a batch's rows.
Result<bool> upsert(Db& db, const CloudMetaRow& row, std::int64_t now) {
  NUVEL_TRY(auto outcomes, upsert_batch(db, {row}, now));
  if (outcomes[0].error) return error(std::move(*outcomes[0].error));
  return outcomes[0].applied;
}

Result<std::vector<CloudMetaOutcome>> upsert_batch(Db& db, const std::vector<CloudMetaRow>& rows, std::int64_t now) {
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  std::vector<CloudMetaOutcome> out;
  out.reserve(rows.size());
  Statements statements(db);
  for (const auto& row : rows) {
    if (!row.created_at) {
      auto done = applied_in_place(statements, row);
      if (!done) {
        out.push_back({false, done.error_text()});
        continue;
      }
      if (*done) {
        out.push_back({true, std::nullopt});
        continue;
      }
    }
    auto stored = read_stored(statements, row);
    if (!stored) {
      out.push_back({false, stored.error_text()});
      continue;
    }
    // A row of one write needs no savepoint: a failing statement is undone whole.
    if (!stored->retitle && !row.created_at) {
      auto applied = apply_row(statements, row, now, *stored);
      out.push_back(applied ? CloudMetaOutcome{*applied, std::nullopt} : CloudMetaOutcome{false, applied.error_text()});
      continue;
    }
    NUVEL_TRY(auto sp, Savepoint::open(db));
    auto applied = apply_row(statements, row, now, *stored);
    if (applied) {
      NUVEL_CHECK(sp.release());
      out.push_back({*applied, std::nullopt});
    } else {
      NUVEL_CHECK(sp.undo());
      out.push_back({false, applied.error_text()});
    }
  }
  NUVEL_CHECK(tx.commit());
  return out;
}

Result<Dropped> drop_gone(Db& db, std::string_view id) {
  NUVEL_CHECK(check_page_id(id));
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  bool unpushed = false;
  {
    NUVEL_TRY(auto st, db.prepare("SELECT deleted_at IS NULL AND id IN (SELECT doc_id FROM doc_states) "
                                  "AND (cloud_synced_at IS NULL OR cloud_synced_at <> updated_at) "
                                  "FROM documents WHERE id = ?1"));
    st.bind(1, id);
    NUVEL_TRY(bool row, st.step());
    if (!row) return Dropped{};  // the transaction rolls back untouched
    unpushed = st.int64(0) != 0;
  }
  // The delete triggers clear the page's update log, outbox rows and search entry.
  for (const char* sql : {"DELETE FROM versions WHERE document_id = ?1", "DELETE FROM documents WHERE id = ?1"}) {
    NUVEL_TRY(auto st, db.prepare(sql));
    NUVEL_CHECK(st.bind(1, id).run());
  }
  NUVEL_CHECK(tx.commit());
  return Dropped{true, unpushed};
}

Result<std::vector<string>> list_unsynced(Db& db) {
  NUVEL_TRY(auto st, db.prepare("SELECT id FROM documents WHERE id IN (SELECT doc_id FROM doc_states) "
                                "AND (cloud_synced_at IS NULL OR cloud_synced_at <> updated_at) ORDER BY id"));
  return ids_of(st);
}

}  // namespace nuvel::cloud_meta
