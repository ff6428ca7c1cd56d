#pragma once
// A thin owner of one SQLCipher connection and its prepared statements. Errors are the engine's
// own texts; callers that must explain a failed write wrap them with save_error.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace nuvel::store {

struct StatementCache;

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_), cache_(std::move(o.cache_)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are 1-based, as in SQL.
  Statement& bind(int i, std::int64_t v);
  Statement& bind(int i, int v) { return bind(i, std::int64_t(v)); }
  Statement& bind(int i, double v);
  Statement& bind(int i, std::string_view v);
  Statement& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Statement& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  Statement& bind_blob(int i, std::span<const std::uint8_t> v);
  Statement& bind_null(int i);
  template <class T>
  Statement& bind(int i, const std::optional<T>& v) {
    return v ? bind(i, *v) : bind_null(i);
  }

  // True while a row is available; false when done.
  Result<bool> step();
  // Runs to completion, ignoring rows.
  Status run();
  void reset();

  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;
  std::vector<std::uint8_t> blob(int col) const;
  std::span<const std::uint8_t> blob_view(int col) const;  // valid until the next step

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  friend class Db;
  // Finalizes the statement, or gives it back to its connection's cache of idle statements.
  void release() noexcept;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
  std::shared_ptr<StatementCache> cache_;  // set when the statement came from the connection's cache
};

class Db {
 public:
  Db() = default;
  explicit Db(sqlite3* db);
  Db(Db&& o) noexcept
      : db_(std::exchange(o.db_, nullptr)), serial_(std::exchange(o.serial_, 0)), cache_(std::move(o.cache_)) {}
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Opens (creating if needed) with a raw 32-byte key; does not read the file yet.
  static Result<Db> open(const std::string& path, std::span<const std::uint8_t> raw_key);
  // Unkeyed, in-memory or plain file; for tests and tools.
  static Result<Db> open_plain(const std::string& path);

  Status exec(std::string_view sql);
  // Settings for a store connection once its key is known good.
  Status tune_for_store();
  // A statement prepared before on this connection is reused once given back: a keystroke's few
  // statements would otherwise be compiled again on every save.
  Result<Statement> prepare(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // The last error's primary result code and text.
  int error_code() const;
  std::string error_text() const;
  bool is_open() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }
  // This connection among every one the process made, closed ones included (0 once closed): a
  // handle's address can come again after a close, this number never does.
  std::uint64_t serial() const { return serial_; }
  void close();

 private:
  sqlite3* db_ = nullptr;
  std::uint64_t serial_ = 0;
  std::shared_ptr<StatementCache> cache_;
};

// BEGIN IMMEDIATE ... COMMIT; rolls back unless commit() was reached.
class Transaction {
 public:
  static Result<Transaction> begin(Db& db);
  Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Transaction(const Transaction&) = delete;
  ~Transaction();
  // A failed COMMIT is rolled back; `failure_code` (when given) receives its primary result code,
  // which the rollback would otherwise clear before save_error can read it.
  Status commit(int* failure_code = nullptr);

 private:
  explicit Transaction(Db* db) : db_(db) {}
  Db* db_ = nullptr;
};

}  // namespace nuvel::store
