#include "store/db.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace nuvel::store {

// The idle statements of one connection, by their SQL text. Used only by the thread that holds the
// connection; it outlives the connection's close for statements still out, which are then finalized.
struct StatementCache {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  // Texts built per call (lists of placeholders) would fill it without end: once full it starts over,
  // and the statements in use come back at their next use.
  static constexpr std::size_t MAX_IDLE = 128;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>, Hash, std::equal_to<>> idle;
  std::size_t idle_count = 0;
  bool open = true;

  sqlite3_stmt* take(std::string_view sql) {
    auto at = idle.find(sql);
    if (at == idle.end() || at->second.empty()) return nullptr;
    sqlite3_stmt* stmt = at->second.back();
    at->second.pop_back();
    --idle_count;
    return stmt;
  }
  void finalize_all() {
    for (auto& [sql, list] : idle)
      for (sqlite3_stmt* stmt : list) sqlite3_finalize(stmt);
    idle.clear();
    idle_count = 0;
  }
};

namespace {
Error sqlite_error(sqlite3* db, int rc) {
  return error(db ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(rc)));
}
}  // namespace

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    release();
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = o.db_;
    cache_ = std::move(o.cache_);
  }
  return *this;
}
Statement::~Statement() { release(); }

void Statement::release() noexcept {
  sqlite3_stmt* stmt = std::exchange(stmt_, nullptr);
  std::shared_ptr<StatementCache> cache = std::move(cache_);
  if (!stmt) return;
  if (!cache || !cache->open) {
    sqlite3_finalize(stmt);
    return;
  }
  // A statement goes back as a fresh one would come: no row held, no value bound.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (cache->idle_count >= StatementCache::MAX_IDLE) cache->finalize_all();
  try {
    cache->idle[sqlite3_sql(stmt)].push_back(stmt);
    ++cache->idle_count;
  } catch (...) {
    sqlite3_finalize(stmt);
  }
}

Statement& Statement::bind(int i, std::int64_t v) {
  sqlite3_bind_int64(stmt_, i, v);
  return *this;
}
Statement& Statement::bind(int i, double v) {
  sqlite3_bind_double(stmt_, i, v);
  return *this;
}
Statement& Statement::bind(int i, std::string_view v) {
  sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}
Statement& Statement::bind_blob(int i, std::span<const std::uint8_t> v) {
  // A zero-length blob stays a blob, not NULL.
  static const std::uint8_t empty = 0;
  sqlite3_bind_blob64(stmt_, i, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT);
  return *this;
}
Statement& Statement::bind_null(int i) {
  sqlite3_bind_null(stmt_, i);
  return *this;
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqlite_error(db_, rc);
}

Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::move(r).take_error();
    if (!*r) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Statement::text(int col) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  return p ? std::string(p, sqlite3_column_bytes(stmt_, col)) : std::string();
}
std::optional<std::string> Statement::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}
std::optional<std::int64_t> Statement::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}
std::span<const std::uint8_t> Statement::blob_view(int col) const {
  auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::span<const std::uint8_t>(p, n) : std::span<const std::uint8_t>();
}
std::vector<std::uint8_t> Statement::blob(int col) const {
  auto v = blob_view(col);
  return {v.begin(), v.end()};
}

Db::Db(sqlite3* db) : db_(db) {
  static std::atomic<std::uint64_t> made{0};
  if (db_) {
    serial_ = ++made;
    cache_ = std::make_shared<StatementCache>();
  }
}

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
    serial_ = std::exchange(o.serial_, 0);
    cache_ = std::move(o.cache_);
  }
  return *this;
}
Db::~Db() { close(); }

void Db::close() {
  if (cache_) {
    cache_->open = false;
    cache_->finalize_all();
    cache_.reset();
  }
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  serial_ = 0;
}

Result<Db> Db::open_plain(const std::string& path) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) return sqlite_error(raw, rc);
  sqlite3_extended_result_codes(raw, 0);
  return db;
}

Result<Db> Db::open(const std::string& path, std::span<const std::uint8_t> raw_key) {
  if (raw_key.size() != 32) return error("the database key must be 32 bytes");
  NUVEL_TRY(Db db, open_plain(path));
  static const char* HEX = "0123456789abcdef";
  std::string pragma = "PRAGMA key = \"x'";
  for (auto b : raw_key) {
    pragma += HEX[b >> 4];
    pragma += HEX[b & 15];
  }
  pragma += "'\"";
  int rc = sqlite3_exec(db.raw(), pragma.c_str(), nullptr, nullptr, nullptr);
  // Scrub the hex copy of the key before it leaves scope.
  std::fill(pragma.begin(), pragma.end(), '\0');
  if (rc != SQLITE_OK) return sqlite_error(db.raw(), rc);
  return db;
}

Status Db::tune_for_store() {
  // A large store's search index outgrows SQLite's default 2 MB cache, and every page read again is
  // decrypted again; the cache grows only as far as pages are read.
  return exec("PRAGMA cache_size = -65536");
}

Status Db::exec(std::string_view sql) {
  std::string s(sql);
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return error(std::move(text));
  }
  return {};
}

Result<Statement> Db::prepare(std::string_view sql) {
  if (cache_) {
    if (sqlite3_stmt* kept = cache_->take(sql)) {
      Statement st(kept, db_);
      st.cache_ = cache_;
      return st;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return sqlite_error(db_, rc);
  Statement st(stmt, db_);
  // Kept for reuse only when the text is exactly the statement made, so that the text it is found by
  // again is the one it is given back under.
  if (cache_ && stmt && tail == sql.data() + sql.size() && sql == sqlite3_sql(stmt)) st.cache_ = cache_;
  return st;
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Db::changes() const { return sqlite3_changes64(db_); }
int Db::error_code() const { return sqlite3_errcode(db_) & 0xff; }
std::string Db::error_text() const { return sqlite3_errmsg(db_); }

Result<Transaction> Transaction::begin(Db& db) {
  NUVEL_CHECK(db.exec("BEGIN IMMEDIATE"));
  return Transaction(&db);
}

Transaction::~Transaction() {
  if (db_) (void)db_->exec("ROLLBACK");  // a failed rollback leaves nothing more to undo
}

Status Transaction::commit(int* failure_code) {
  Db* db = std::exchange(db_, nullptr);
  auto st = db->exec("COMMIT");
  if (!st && failure_code) *failure_code = db->error_code();
  if (!st) (void)db->exec("ROLLBACK");
  return st;
}

}  // namespace nuvel::store
