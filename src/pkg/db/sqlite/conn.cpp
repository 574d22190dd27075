#include "pkg/db/sqlite/conn.h"

#include <sqlite3.h>

#include <chrono>

namespace pc::sqlite {

int Row::Count() const { return sqlite3_column_count(s_); }
bool Row::IsNull(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
bool Row::IsBlob(int i) const { return sqlite3_column_type(s_, i) == SQLITE_BLOB; }
int64_t Row::Int(int i) const { return sqlite3_column_int64(s_, i); }
double Row::Real(int i) const { return sqlite3_column_double(s_, i); }
std::string Row::Text(int i) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
  return p ? std::string(p, sqlite3_column_bytes(s_, i)) : std::string();
}
std::string Row::Bytes(int i) const {
  auto p = static_cast<const char*>(sqlite3_column_blob(s_, i));
  return p ? std::string(p, sqlite3_column_bytes(s_, i)) : std::string();
}
std::string_view Row::Name(int i) const {
  auto p = sqlite3_column_name(s_, i);
  return p ? std::string_view(p) : std::string_view();
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    Release();
    s_ = o.s_;
    db_ = o.db_;
    inUse_ = o.inUse_;
    o.s_ = nullptr;
    o.inUse_ = nullptr;
  }
  return *this;
}

void Stmt::Release() {
  if (!s_) return;
  if (inUse_) {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    *inUse_ = false;
  } else {
    sqlite3_finalize(s_);
  }
  s_ = nullptr;
  inUse_ = nullptr;
}

errs::Error Stmt::BindAt(int index, const Value& v) {
  int rc = std::visit(
      [&](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(s_, index);
        else if constexpr (std::is_same_v<T, int64_t>) return sqlite3_bind_int64(s_, index, x);
        else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(s_, index, x);
        else if constexpr (std::is_same_v<T, std::string>)
          return sqlite3_bind_text(s_, index, x.data(), static_cast<int>(x.size()), SQLITE_TRANSIENT);
        else return sqlite3_bind_blob(s_, index, x.bytes.data(), static_cast<int>(x.bytes.size()), SQLITE_TRANSIENT);
      },
      v);
  return rc == SQLITE_OK ? nullptr : ErrorOf(rc, db_);
}

errs::Error Stmt::Bind(const Values& args) {
  if (static_cast<int>(args.size()) != sqlite3_bind_parameter_count(s_)) {
    return errs::New("wrong number of bound values", {"want", sqlite3_bind_parameter_count(s_), "got", args.size()});
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (auto err = BindAt(static_cast<int>(i + 1), args[i])) return err;
  }
  return nullptr;
}

std::expected<bool, errs::Error> Stmt::Step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(ErrorOf(rc, db_));
}

std::expected<std::unique_ptr<Conn>, errs::Error> Conn::Open(const std::string& path, const OpenOptions& opts) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (opts.create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    auto err = ErrorOf(rc, db);
    sqlite3_close_v2(db);
    return std::unexpected(err);
  }
  std::unique_ptr<Conn> c(new Conn(db));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, opts.busyTimeoutMs);
  c->hook_ = opts.hook;
  std::string pragmas = "PRAGMA foreign_keys=OFF;";
  if (opts.wal && !opts.queryOnly) pragmas += "PRAGMA journal_mode=WAL;";
  if (opts.wal) pragmas += "PRAGMA synchronous=NORMAL;";
  if (opts.queryOnly) pragmas += "PRAGMA query_only=1;";
  if (auto err = c->ExecScript(pragmas)) return std::unexpected(err);
  return c;
}

Conn::~Conn() {
  ClearCache();
  sqlite3_close_v2(db_);
}

void Conn::ClearCache() {
  for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.stmt);
  cache_.clear();
}

errs::Error Conn::ExecScript(const std::string& sql) {
  auto start = std::chrono::steady_clock::now();
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  errs::Error err;
  if (rc != SQLITE_OK) {
    err = std::make_shared<const SqliteError>(rc & 0xff, sqlite3_extended_errcode(db_), msg ? msg : sqlite3_errstr(rc));
  }
  sqlite3_free(msg);
  Report(sql, start, -1, err, false);
  return err;
}

std::expected<Stmt, errs::Error> Conn::Prepare(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end() && !*it->second.inUse) {
    *it->second.inUse = true;
    return Stmt(it->second.stmt, db_, it->second.inUse.get());
  }
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(ErrorOf(rc, db_));
  if (!s) return std::unexpected(errs::New("empty statement"));
  if (it != cache_.end()) return Stmt(s, db_, nullptr);  // the cached one is busy (nested use): a private copy
  auto [pos, _] = cache_.emplace(sql, Cached{});
  pos->second.stmt = s;
  *pos->second.inUse = true;
  return Stmt(s, db_, pos->second.inUse.get());
}

void Conn::Report(const std::string& sql, std::chrono::steady_clock::time_point start, int64_t rows,
                  const errs::Error& err, bool traceAlways) const {
  if (!hook_) return;
  StatementTrace t;
  t.sql = sql;
  t.elapsed = std::chrono::steady_clock::now() - start;
  t.rows = rows;
  t.err = err;
  t.traceAlways = traceAlways;
  hook_->OnStatement(t);
}

errs::Error Conn::Exec(const std::string& sql, const Values& args, int64_t* changes, bool traceAlways) {
  std::chrono::steady_clock::time_point start;
  if (hook_) start = std::chrono::steady_clock::now();
  errs::Error err;
  int64_t n = -1;
  if (auto st = Prepare(sql); !st) {
    err = st.error();
  } else if (!(err = st->Bind(args))) {
    for (;;) {
      auto r = st->Step();
      if (!r) { err = r.error(); break; }
      if (!*r) break;
    }
    if (!err) n = sqlite3_changes64(db_);
  }
  if (changes) *changes = err ? 0 : n;
  Report(sql, start, n, err, traceAlways);
  return err;
}

errs::Error Conn::Query(const std::string& sql, const Values& args, const RowFn& onRow, bool traceAlways) {
  std::chrono::steady_clock::time_point start;
  if (hook_) start = std::chrono::steady_clock::now();
  errs::Error err;
  int64_t n = 0;
  if (auto st = Prepare(sql); !st) {
    err = st.error();
  } else if (!(err = st->Bind(args))) {
    Row row(st->get());
    for (;;) {
      auto r = st->Step();
      if (!r) { err = r.error(); break; }
      if (!*r) break;
      ++n;
      if ((err = onRow(row))) break;
    }
  }
  Report(sql, start, err ? -1 : n, err, traceAlways);
  return err;
}

int Conn::VariableLimit() const { return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1); }
bool Conn::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
int64_t Conn::Changes() const { return sqlite3_changes64(db_); }

}  // namespace pc::sqlite
