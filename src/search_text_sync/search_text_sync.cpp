/*
 * Takes search texts built elsewhere into doc_texts and reports which pages still have none. Each
 * incoming row is decoded whole, then offered to one guarded UPDATE that decides by itself whether
 * the row wins, so nothing is read beforehand. Both directions pass over pages with a row in
 * doc_states. A page that takes a text drops out of the next report.
 */
#include "search_text_sync/search_text_sync.hpp"

#include "commands/invocation.hpp"

namespace nuvel::search_text_sync {

using store::Db;

namespace {

template <class T>
Result<T> field(const nlohmann::json& v, const char* key) {
  auto it = v.find(key);
  if (it == v.end()) return error(std::string("missing field ") + key);
  auto r = commands::Decode<T>::run(*it);
  if (!r) return error(std::string("field ") + key + ": " + r.error_text());
  return r;
}

}  // namespace

Result<ServerText> ServerText::from_json(const nlohmann::json& v) {
  ServerText t;
  NUVEL_TRY(t.id, field<std::string>(v, "id"));
  NUVEL_TRY(t.text, field<std::string>(v, "text"));
  NUVEL_TRY(t.version, field<std::int64_t>(v, "version"));
  NUVEL_TRY(t.seq, field<std::int64_t>(v, "seq"));
  NUVEL_TRY(t.fold, field<std::string>(v, "fold"));
  NUVEL_TRY(t.fold_version, field<std::int64_t>(v, "foldVersion"));
  return t;
}

nlohmann::ordered_json Missing::to_json() const { return {{"count", count}, {"ids", ids}}; }

Result<std::uint64_t> apply(Db& db, const std::vector<ServerText>& rows) {
  NUVEL_TRY(auto tx, store::Transaction::begin(db));
  // A NULL sequence needs its own test, because comparing NULL with < is never true in SQL. With
  // sequence 5, format 1 stored, an incoming 5/2 or 6/1 is written, while 5/1 and 4/2 are not. An
  // id without a doc_texts row matches nothing and adds 0 to the count.
  NUVEL_TRY(auto st, db.prepare(R"(UPDATE doc_texts SET body_text = ?2, body_text_v = ?3, body_text_seq = ?4,
                                  fold_body = ?5, fold_body_v = ?6
              WHERE doc_id = ?1
                AND doc_id NOT IN (SELECT doc_id FROM doc_states)
                AND (body_text IS NULL
                     OR body_text_seq IS NULL
                     OR body_text_seq < ?4
                     OR (body_text_seq = ?4 AND coalesce(body_text_v, 0) < ?3)))"));
  std::uint64_t count = 0;
  for (const auto& row : rows) {
    if (row.version <= 0 || row.fold_version <= 0) continue;
    // The statement is shared by all rows, and SQLite refuses new bindings until a run statement
    // is reset.
    st.reset();
    st.bind(1, row.id).bind(2, row.text).bind(3, row.version).bind(4, row.seq).bind(5, row.fold).bind(6, row.fold_version);
    NUVEL_CHECK(st.run());
    count += std::uint64_t(db.changes());
  }
  NUVEL_CHECK(tx.commit());
  return count;
}

Result<Missing> missing(Db& db, const std::string& workspace, std::int64_t limit) {
  Missing out;
  {
    NUVEL_TRY(auto st, db.prepare(R"(SELECT count(*) FROM documents
          WHERE workspace_id = ?1 AND deleted_at IS NULL
            AND id NOT IN (SELECT doc_id FROM doc_states)
            AND NOT EXISTS (SELECT 1 FROM doc_texts WHERE doc_id = id AND body_text IS NOT NULL))"));
    st.bind(1, workspace);
    NUVEL_TRY(bool row, st.step());
    if (row) out.count = st.int64(0);
  }
  // The conditions must stay equal to those of the count above, which ignores the limit.
  NUVEL_TRY(auto st, db.prepare(R"(SELECT id FROM documents
          WHERE workspace_id = ?1 AND deleted_at IS NULL
            AND id NOT IN (SELECT doc_id FROM doc_states)
            AND NOT EXISTS (SELECT 1 FROM doc_texts WHERE doc_id = id AND body_text IS NOT NULL)
          ORDER BY id LIMIT ?2)"));
  // SQLite reads a negative LIMIT as no limit at all, so it is turned into 0 here.
  st.bind(1, workspace).bind(2, limit < 0 ? std::int64_t(0) : limit);
  for (;;) {
    NUVEL_TRY(bool row, st.step());
    if (!row) break;
    out.ids.push_back(st.text(0));
  }
  return out;
}

}  // namespace nuvel::search_text_sync
