// One SQLite connection: RAII statements, a cache of prepared statements, and the SQL hook.
// A connection is used by one task at a time (see Pool); it is opened in serialised mode anyway.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pkg/db/sqlite/sql_hook.h"
#include "pkg/db/sqlite/sqlite_error.h"
#include "pkg/db/sqlite/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pc::sqlite {

struct OpenOptions {
  bool create = true;
  bool queryOnly = false;  // a read connection: writes are refused by SQLite itself
  bool wal = true;         // WAL journal with synchronous=NORMAL
  int busyTimeoutMs = 5000;
  SqlHookPtr hook;
};

// For a private in-memory database (":memory:"): no WAL.
inline OpenOptions MemoryOptions() {
  OpenOptions o;
  o.wal = false;
  return o;
}

// A read-only view of the current result row.
class Row {
 public:
  explicit Row(sqlite3_stmt* s) : s_(s) {}
  int Count() const;
  bool IsNull(int i) const;
  bool IsBlob(int i) const;
  int64_t Int(int i) const;
  double Real(int i) const;
  std::string Text(int i) const;
  std::string Bytes(int i) const;
  std::string_view Name(int i) const;

 private:
  sqlite3_stmt* s_;
};

// A prepared statement. Cached ones go back to the cache (reset, bindings cleared) when this ends;
// uncached ones are finalised.
class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3_stmt* s, sqlite3* db, bool* inUse) : s_(s), db_(db), inUse_(inUse) {}
  Stmt(Stmt&& o) noexcept { *this = std::move(o); }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { Release(); }

  errs::Error Bind(const Values& args);
  errs::Error BindAt(int index, const Value& v);  // 1-based
  // true: a row is ready; false: done.
  std::expected<bool, errs::Error> Step();
  Row CurrentRow() const { return Row(s_); }
  sqlite3_stmt* get() const { return s_; }

 private:
  void Release();
  sqlite3_stmt* s_ = nullptr;
  sqlite3* db_ = nullptr;
  bool* inUse_ = nullptr;  // null: owned, finalised on release
};

using RowFn = std::function<errs::Error(const Row&)>;

class Conn {
 public:
  static std::expected<std::unique_ptr<Conn>, errs::Error> Open(const std::string& path, const OpenOptions& opts);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Statements without parameters, possibly several (schema and pragmas); not cached.
  errs::Error ExecScript(const std::string& sql);
  // A prepared statement from the cache (prepared on first use).
  std::expected<Stmt, errs::Error> Prepare(const std::string& sql);
  // Runs a statement that returns no rows; `changes` receives the rows it changed.
  errs::Error Exec(const std::string& sql, const Values& args = {}, int64_t* changes = nullptr, bool traceAlways = false);
  // Runs a query and calls onRow for each row; an error from onRow stops and is returned.
  errs::Error Query(const std::string& sql, const Values& args, const RowFn& onRow, bool traceAlways = false);

  // The most bound values one statement may carry.
  int VariableLimit() const;
  bool InTransaction() const;
  int64_t Changes() const;
  sqlite3* handle() const { return db_; }
  void SetHook(SqlHookPtr hook) { hook_ = std::move(hook); }
  const SqlHookPtr& hook() const { return hook_; }
  size_t CachedStatements() const { return cache_.size(); }
  // Finalises every cached statement (before closing, or after a schema change).
  void ClearCache();

  // Serialises the tasks that use this connection.
  std::mutex& mutex() { return mu_; }

 private:
  explicit Conn(sqlite3* db) : db_(db) {}
  void Report(const std::string& sql, std::chrono::steady_clock::time_point start, int64_t rows,
              const errs::Error& err, bool traceAlways) const;

  struct Cached {
    sqlite3_stmt* stmt = nullptr;
    std::unique_ptr<bool> inUse = std::make_unique<bool>(false);
  };
  sqlite3* db_ = nullptr;
  SqlHookPtr hook_;
  std::unordered_map<std::string, Cached> cache_;
  std::mutex mu_;
};

}  // namespace pc::sqlite
