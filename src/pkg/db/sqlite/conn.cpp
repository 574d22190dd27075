/*
 * Runs SQL on one SQLite connection and keeps compiled statements for reuse. Exec and Query take a
 * Stmt from Prepare, bind and step it, then report to the hook; when a cached Stmt ends, Release
 * passes it to Return, which frees its entry and trims. The list lru_ owns the cached statements,
 * while cache_ and byHandle_ index it by text and handle, so these and cachedBytes_ must change
 * together. An interrupter is asked before statements start and while they run, and its reason
 * replaces SQLite's error. A Stmt must end before its Conn, because Release calls back into it.
 */
#include "pkg/db/sqlite/conn.h"

#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <utility>

namespace pc::sqlite {

int Row::Count() const { return sqlite3_column_count(s_); }
bool Row::IsNull(int i) const { return sqlite3_column_type(s_, i) == SQLITE_NULL; }
bool Row::IsBlob(int i) const { return sqlite3_column_type(s_, i) == SQLITE_BLOB; }
int64_t Row::Int(int i) const { return sqlite3_column_int64(s_, i); }
double Row::Real(int i) const { return sqlite3_column_double(s_, i); }
std::string Row::Text(int i) const {
  // The text is fetched before its size, since this call may convert the value and the byte count
  // must be that of the converted form. Using the count keeps embedded zero bytes.
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s_, i));
  return p ? std::string(p, sqlite3_column_bytes(s_, i)) : std::string();
}
std::string Row::Bytes(int i) const {
  auto p = static_cast<const char*>(sqlite3_column_blob(s_, i));
  // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both read as empty;
  // IsNull tells them apart.
  return p ? std::string(p, sqlite3_column_bytes(s_, i)) : std::string();
}
// The view points into memory held by the statement and must not outlive it.
std::string_view Row::Name(int i) const {
  auto p = sqlite3_column_name(s_, i);
  return p ? std::string_view(p) : std::string_view();
}

Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    // The statement held so far goes back or is finalised first, otherwise its handle would be
    // lost. The source is left empty, so its destructor does nothing.
    Release();
    s_ = std::exchange(o.s_, nullptr);
    conn_ = std::exchange(o.conn_, nullptr);
    cached_ = std::exchange(o.cached_, false);
  }
  return *this;
}

void Stmt::Release() {
  if (!s_) return;
  if (cached_) {
    // Reset comes before Return, which may finalise the statement or make it available to the next
    // Prepare. Clearing the bindings frees the bound copies and keeps old values from reaching the
    // next user.
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    conn_->Return(s_);
  } else {
    sqlite3_finalize(s_);
  }
  s_ = nullptr;
  conn_ = nullptr;
  cached_ = false;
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
  return rc == SQLITE_OK ? nullptr : ErrorOf(rc, conn_->handle());
}

errs::Error Stmt::BindText(int index, std::string_view text) {
  int rc = sqlite3_bind_text(s_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return rc == SQLITE_OK ? nullptr : ErrorOf(rc, conn_->handle());
}

errs::Error Stmt::BindInt(int index, int64_t v) {
  int rc = sqlite3_bind_int64(s_, index, v);
  return rc == SQLITE_OK ? nullptr : ErrorOf(rc, conn_->handle());
}

errs::Error Stmt::Bind(const Values& args) {
  // A parameter left unbound would silently count as NULL, so a mismatch is refused before
  // anything is bound.
  if (static_cast<int>(args.size()) != sqlite3_bind_parameter_count(s_)) {
    return errs::New("wrong number of bound values", {"want", sqlite3_bind_parameter_count(s_), "got", args.size()});
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // SQLite numbers parameters from 1, the vector from 0.
    if (auto err = BindAt(static_cast<int>(i + 1), args[i])) return err;
  }
  return nullptr;
}

void Stmt::Reset() { sqlite3_reset(s_); }

std::expected<bool, errs::Error> Stmt::Step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(conn_->StepError(rc));
}

namespace {

// SQLite counts its heap under one process-wide mutex on every allocation unless told not to; the
// store reads no such count, and with several tasks reading at once (a search across conversations)
// that mutex is where they queue. Only possible before SQLite starts: when the process started it
// already, its setting stays.
void SkipGlobalHeapCount() {
  static std::once_flag once;
  // The result is ignored on purpose: once SQLite has started, the call is refused and changes
  // nothing. It has to run before the first open, which starts SQLite.
  std::call_once(once, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

std::expected<std::unique_ptr<Conn>, errs::Error> Conn::Open(const std::string& path, const OpenOptions& opts) {
  SkipGlobalHeapCount();
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (opts.create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The error is built before the close, because the message belongs to the handle. SQLite
    // usually returns a handle even when opening fails, and it must be closed too.
    auto err = ErrorOf(rc, db);
    sqlite3_close_v2(db);
    return std::unexpected(err);
  }
  std::unique_ptr<Conn> c(new Conn(db));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, opts.busyTimeoutMs);
  c->hook_ = opts.hook;
  std::string pragmas = "PRAGMA foreign_keys=OFF;";
  // Switching the journal mode can write to the file, so a query-only connection leaves that to a
  // writing one.
  if (opts.wal && !opts.queryOnly) pragmas += "PRAGMA journal_mode=WAL;";
  if (opts.wal) pragmas += "PRAGMA synchronous=NORMAL;";
  if (opts.queryOnly) pragmas += "PRAGMA query_only=1;";
  if (auto err = c->ExecScript(pragmas)) return std::unexpected(err);
  return c;
}

Conn::~Conn() {
  // Cached statements are finalised first; sqlite3_close_v2 puts off the real close while other
  // statements of this connection remain.
  for (auto& c : lru_) sqlite3_finalize(c.stmt);
  sqlite3_close_v2(db_);
}

void Conn::ClearCache() {
  for (auto it = lru_.begin(); it != lru_.end();) {
    if (it->inUse) {
      ++it;
      continue;
    }
    // The index goes first: its key is a view of the text stored in the list entry erased below.
    cache_.erase(it->sql);
    byHandle_.erase(it->stmt);
    cachedBytes_ -= it->bytes;
    sqlite3_finalize(it->stmt);
    it = lru_.erase(it);
  }
}

void Conn::SetCacheLimits(const StatementCacheLimits& limits) {
  limits_ = limits;
  // Lower limits apply at once to idle statements; those in use are looked at again when they
  // return.
  Trim();
}

size_t Conn::StatementMemory() const {
  int current = 0, highwater = 0;
  // Counts private statements as well as cached ones, so it can exceed cachedBytes_.
  sqlite3_db_status(db_, SQLITE_DBSTATUS_STMT_USED, &current, &highwater, 0);
  return static_cast<size_t>(current);
}

// Least recently used first; statements in use stay until they come back.
void Conn::Trim() {
  auto over = [&] { return lru_.size() > limits_.maxEntries || cachedBytes_ > limits_.maxBytes; };
  // Walks from the old end to the front and stops once both bounds hold. erase gives the following
  // entry, so the next decrement lands on the one before the erased entry.
  for (auto it = lru_.end(); it != lru_.begin() && over();) {
    --it;
    if (it->inUse) continue;
    cache_.erase(it->sql);
    byHandle_.erase(it->stmt);
    cachedBytes_ -= it->bytes;
    sqlite3_finalize(it->stmt);
    it = lru_.erase(it);
  }
}

void Conn::Return(sqlite3_stmt* s) {
  auto it = byHandle_.find(s);
  if (it == byHandle_.end()) {
    sqlite3_finalize(s);
    return;
  }
  // Marked idle before trimming, so the returning statement itself can be evicted.
  it->second->inUse = false;
  Trim();
}

// A thousand virtual-machine steps take a few microseconds: a fired interrupter stops a statement
// at once.
constexpr int kProgressSteps = 1000;

int Conn::OnProgress(void* self) {
  const auto* i = static_cast<Conn*>(self)->interrupter_;
  // A nonzero answer makes SQLite end the running statement with SQLITE_INTERRUPT.
  return i && i->Interrupted() ? 1 : 0;
}

void Conn::SetInterrupter(const Interrupter* i) {
  if (i == interrupter_) return;
  interrupter_ = i;
  // Without an interrupter the handler is removed, so statements run without polling.
  sqlite3_progress_handler(db_, i ? kProgressSteps : 0, i ? &Conn::OnProgress : nullptr, i ? this : nullptr);
}

errs::Error Conn::InterruptReason() const {
  if (!interrupter_ || !interrupter_->Interrupted()) return nullptr;
  auto reason = interrupter_->Reason();
  // A fired interrupter without a reason still yields an error, as nullptr would read as not
  // interrupted.
  return reason ? reason : errs::New("interrupted");
}

errs::Error Conn::StepError(int rc) const {
  // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xff is 5, SQLITE_BUSY.
  if ((rc & 0xff) == SQLITE_INTERRUPT) {
    if (auto reason = InterruptReason()) return reason;
  }
  return ErrorOf(rc, db_);
}

errs::Error Conn::ExecScript(const std::string& sql) {
  if (auto reason = InterruptReason()) return reason;
  auto start = std::chrono::steady_clock::now();
  char* msg = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  errs::Error err;
  if (rc != SQLITE_OK) {
    // An interrupt that did not come from the interrupter has no reason here and falls through to
    // the SQLite error.
    err = (rc & 0xff) == SQLITE_INTERRUPT ? InterruptReason() : nullptr;
    if (!err) {
      err = std::make_shared<const SqliteError>(rc & 0xff, sqlite3_extended_errcode(db_),
                                                msg ? msg : sqlite3_errstr(rc));
    }
  }
  // sqlite3_exec allocates the message, so it is freed here, after the error has been built from
  // it.
  sqlite3_free(msg);
  Report(sql, start, -1, err, false);
  return err;
}

std::expected<Stmt, errs::Error> Conn::Prepare(const std::string& sql) {
  if (auto reason = InterruptReason()) return std::unexpected(reason);
  auto found = cache_.find(sql);
  if (found != cache_.end() && !found->second->inUse) {
    auto it = found->second;
    it->inUse = true;
    // splice moves the entry to the front without invalidating iterators, so both indexes stay
    // correct.
    lru_.splice(lru_.begin(), lru_, it);
    return Stmt(it->stmt, this, true);
  }
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(StepError(rc));
  // SQLite succeeds with no statement when the text holds only blanks or comments.
  if (!s) return std::unexpected(errs::New("empty statement"));
  // The cached one is busy (nested use) or the statement is too large to keep: a private copy.
  const size_t bytes = static_cast<size_t>(sqlite3_stmt_status(s, SQLITE_STMTSTATUS_MEMUSED, 0));
  if (found != cache_.end() || bytes > limits_.maxStatementBytes || limits_.maxEntries == 0)
    return Stmt(s, this, false);
  // Entered as in use, so the Trim below can evict others but not the statement about to be
  // returned.
  lru_.push_front(Cached{sql, s, bytes, true});
  // The key views the text inside the list entry, not the caller's `sql`, which may end sooner.
  cache_.emplace(lru_.front().sql, lru_.begin());
  byHandle_.emplace(s, lru_.begin());
  cachedBytes_ += bytes;
  Trim();
  return Stmt(s, this, true);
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
      // Steps to the end, discarding rows if the statement yields some; the change count is read
      // only after success.
      auto r = st->Step();
      if (!r) { err = r.error(); break; }
      if (!*r) break;
    }
    if (!err) n = sqlite3_changes64(db_);
  }
  if (changes) *changes = err ? 0 : n;
  // By now the Stmt has been released, so its cache entry is free while the hook runs.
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
    // One Row serves the whole loop, because it reads whatever row the statement currently stands
    // on.
    Row row(st->get());
    for (;;) {
      auto r = st->Step();
      if (!r) { err = r.error(); break; }
      if (!*r) break;
      ++n;
      // An error from onRow ends the query, and the trace then carries -1 instead of the row
      // count.
      if ((err = onRow(row))) break;
    }
  }
  Report(sql, start, err ? -1 : n, err, traceAlways);
  return err;
}

// A new limit of -1 only reads the current one.
int Conn::VariableLimit() const { return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1); }
// Autocommit is off between BEGIN and the commit or rollback.
bool Conn::InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
int64_t Conn::Changes() const { return sqlite3_changes64(db_); }

}  // namespace pc::sqlite
