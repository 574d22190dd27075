// One SQLite connection: RAII statements, a bounded cache of prepared statements, the SQL hook and
// the interruption of running statements.
// A connection is used by one task at a time (see Pool); it is opened in serialised mode anyway.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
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

// What stops a connection's statements early. It is asked before each statement starts and, while
// one runs, every few thousand virtual-machine steps, always on the task that runs the statement.
class Interrupter {
 public:
  virtual ~Interrupter() = default;
  // Cheap: polled while statements run.
  virtual bool Interrupted() const = 0;
  // The error that a statement stopped by this answers.
  virtual errs::Error Reason() const = 0;
};

class Conn;

// A prepared statement. Cached ones go back to their connection's cache (reset, bindings cleared)
// when this ends; uncached ones are finalised.
class Stmt {
 public:
  Stmt() = default;
  Stmt(Stmt&& o) noexcept { *this = std::move(o); }
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { Release(); }

  errs::Error Bind(const Values& args);
  errs::Error BindAt(int index, const Value& v);  // 1-based
  // Without building a Value first (rows of a batch bind many of them).
  errs::Error BindText(int index, std::string_view text);
  errs::Error BindInt(int index, int64_t v);
  // true: a row is ready; false: done.
  std::expected<bool, errs::Error> Step();
  // Back to its first step, bindings kept: the next Bind may follow.
  void Reset();
  Row CurrentRow() const { return Row(s_); }
  sqlite3_stmt* get() const { return s_; }

 private:
  friend class Conn;
  Stmt(sqlite3_stmt* s, Conn* conn, bool cached) : s_(s), conn_(conn), cached_(cached) {}
  void Release();
  sqlite3_stmt* s_ = nullptr;
  Conn* conn_ = nullptr;
  bool cached_ = false;  // false: owned, finalised on release
};

using RowFn = std::function<errs::Error(const Row&)>;

// Bounds of each connection's statement cache. Statement texts vary (IN lists, column sets,
// keyword counts), so the cache keeps the most recently used few and never a large one: a
// statement near the variable limit holds tens of MB by itself.
struct StatementCacheLimits {
  size_t maxEntries = 48;
  size_t maxBytes = 3u << 20;           // all cached statements of one connection together
  size_t maxStatementBytes = 512u << 10;  // a larger statement is finalised after its one use
};

class Conn {
 public:
  static std::expected<std::unique_ptr<Conn>, errs::Error> Open(const std::string& path, const OpenOptions& opts);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Statements without parameters, possibly several (schema and pragmas); not cached.
  errs::Error ExecScript(const std::string& sql);
  // A prepared statement, from the cache when it holds the text.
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
  // Heap held by this connection's live prepared statements (SQLite's own count).
  size_t StatementMemory() const;
  const StatementCacheLimits& cacheLimits() const { return limits_; }
  void SetCacheLimits(const StatementCacheLimits& limits);
  // Finalises every cached statement that is not in use.
  void ClearCache();

  // Watches statements with `i` until it is replaced or cleared (null); the caller keeps `i` alive.
  void SetInterrupter(const Interrupter* i);
  // The interrupter's reason when it has fired; none otherwise.
  errs::Error InterruptReason() const;
  // Lets a rollback run while the interrupter has fired; the previous watch comes back at its end.
  class Unstoppable {
   public:
    explicit Unstoppable(Conn& c) : c_(c), saved_(c.interrupter_) { c_.SetInterrupter(nullptr); }
    ~Unstoppable() { c_.SetInterrupter(saved_); }
    Unstoppable(const Unstoppable&) = delete;
    Unstoppable& operator=(const Unstoppable&) = delete;

   private:
    Conn& c_;
    const Interrupter* saved_;
  };

  // The error of a failed step: the interrupter's reason when it stopped the statement.
  errs::Error StepError(int rc) const;

  // Serialises the tasks that use this connection.
  std::mutex& mutex() { return mu_; }

 private:
  friend class Stmt;
  explicit Conn(sqlite3* db) : db_(db) {}
  void Report(const std::string& sql, std::chrono::steady_clock::time_point start, int64_t rows,
              const errs::Error& err, bool traceAlways) const;
  // A cached statement comes back; the cache is trimmed to its bounds.
  void Return(sqlite3_stmt* s);
  void Trim();
  static int OnProgress(void* self);

  struct Cached {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    size_t bytes = 0;
    bool inUse = false;
  };
  sqlite3* db_ = nullptr;
  SqlHookPtr hook_;
  // Most recently used first; the index points into the list (stable positions).
  std::list<Cached> lru_;
  std::unordered_map<std::string_view, std::list<Cached>::iterator> cache_;
  std::unordered_map<sqlite3_stmt*, std::list<Cached>::iterator> byHandle_;
  size_t cachedBytes_ = 0;
  StatementCacheLimits limits_;
  const Interrupter* interrupter_ = nullptr;
  std::mutex mu_;
};

}  // namespace pc::sqlite
