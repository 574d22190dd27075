/*
 * Opens and closes one account's SQLite file, brings its schema up to date, and decides which
 * space and which clock the store's operations use. NewDataBase builds the record, lets initDB
 * prepare the file, the connections and the tables, and then loads the table names into the cache.
 * Schema work runs inside initDB under both exclusive locks, so it uses private helpers that take
 * a connection instead of the public methods that lock. The SQL logger, space resolver and clock
 * are process-wide hooks shared by every record.
 */
#include "pkg/db/database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "pkg/db/model_struct/all_tables.h"
#include "pkg/db/sqlite/model.h"
#include "vylog/vylog.h"

namespace pc::db {
namespace {

constexpr int kReadConnections = 2;

// Process-wide callbacks, read and written under mu. Readers copy the function while locked and
// call the copy after unlocking, so a callback that takes long or calls one of the setters cannot
// block on this non-recursive mutex.
struct Hooks {
  std::mutex mu;
  SqlHookFactory sqlHook;
  BoundSpaceResolver boundSpace;
  AdjustedClock clock;
};
Hooks& hooks() {
  static auto* h = new Hooks();  // never destroyed: engine threads still store rows while the process exits
  return *h;
}

// Answers an empty string both when no resolver is set and when the resolver gives only blanks, so
// callers need a single test for "nothing bound".
std::string ResolvedBoundSpace(Ctx ctx) {
  BoundSpaceResolver r;
  {
    std::lock_guard g(hooks().mu);
    r = hooks().boundSpace;
  }
  return r ? TrimSpace(r(ctx)) : std::string();
}

// Creates the missing directories of `dir`, each readable by the owner only.
Error MakePrivateDirs(const std::filesystem::path& dir) {
  std::error_code ec;
  // The recursion stops at the first ancestor that exists, or at the empty parent of a relative
  // path. With /a present and /a/b/c wanted, it climbs to /a, then makes /a/b and after it /a/b/c.
  if (dir.empty() || std::filesystem::exists(dir, ec)) return nullptr;
  if (auto err = MakePrivateDirs(dir.parent_path())) return err;
  // EEXIST counts as success because another thread or process may create the directory between
  // the check above and this call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return errs::NewWrapped("mkdir failed", {"dir", dir.string(), "errno", errno});
  return nullptr;
}

// The database file exists with owner-only access before SQLite opens it; SQLite gives its WAL
// and shared-memory files the same mode.
Error PreparePrivateFile(const std::string& path) {
  // The mode given here applies only to a file being created; the fchmod below is for one that is
  // already there. Without O_TRUNC an existing database keeps its contents.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errs::NewWrapped("create db file failed", {"path", path, "errno", errno});
  ::fchmod(fd, 0600);
  ::close(fd);
  return nullptr;
}

}  // namespace

void SetSqlHookFactory(SqlHookFactory factory) {
  std::lock_guard g(hooks().mu);
  hooks().sqlHook = std::move(factory);
}
// The resolver is looked up on each use, so a new one also affects databases already open. The SQL
// hook differs: initDB takes it once per opening.
void SetBoundSpaceResolver(BoundSpaceResolver resolver) {
  std::lock_guard g(hooks().mu);
  hooks().boundSpace = std::move(resolver);
}
void SetAdjustedClock(AdjustedClock clock) {
  std::lock_guard g(hooks().mu);
  hooks().clock = std::move(clock);
}

// ---- TableChecker ---------------------------------------------------------------------------

void TableChecker::InitTableCache(const std::vector<std::string>& names) {
  std::unique_lock g(mu_);
  for (const auto& n : names) tableCache_.insert(n);
}
bool TableChecker::HasTable(const std::string& name) const {
  std::shared_lock g(mu_);
  return tableCache_.count(name) > 0;
}
void TableChecker::UpdateTable(const std::string& name) {
  std::unique_lock g(mu_);
  tableCache_.insert(name);
}

// ---- opening --------------------------------------------------------------------------------

DataBase::DataBase(std::string loginUserID, std::string dbDir)
    : loginUserID_(std::move(loginUserID)), dbDir_(std::move(dbDir)), spaceId_(kMainSpace) {}

DataBase::~DataBase() = default;

std::pair<std::shared_ptr<DataBase>, Error> NewDataBase(Ctx ctx, const std::string& loginUserID,
                                                       const std::string& dbDir, int logLevel) {
  auto db = std::make_shared<DataBase>(loginUserID, dbDir);
  db->SetSpaceId(kMainSpace);
  if (auto err = db->initDB(ctx, logLevel)) return {db, errs::WrapMsg(err, "initDB failed " + dbDir)};
  // Has to follow initDB: the names then include the tables made by the migration, and the store
  // lock, which is not re-entrant, is free again for reading().
  auto tables = db->GetExistTables(ctx);
  if (!tables) return {db, errs::Wrap(tables.error())};
  db->tableChecker_.InitTableCache(*tables);
  return {db, nullptr};
}

Error DataBase::initDB(Ctx ctx, int logLevel) {
  if (loginUserID_.empty()) return errs::New("no uid");
  std::unique_lock lock(mRWMutex_);
  std::unique_lock open(openMu_);
  std::error_code ec;
  // A dbDir of /data/u1 gives /data/u1/Ombrix_v32.db; a relative dbDir is resolved against the
  // working directory at this moment.
  auto path = std::filesystem::absolute(std::filesystem::path(dbDir_ + "/Ombrix_" + "v32" + ".db"), ec);
  if (ec) return errs::New(ec.message());
  dbPath_ = path.string();
  vylog::Info(ctx, "sqlite", {"path", dbPath_});
  if (auto err = MakePrivateDirs(path.parent_path())) return errs::WrapMsg(err, "open db failed " + dbPath_);
  if (auto err = PreparePrivateFile(dbPath_)) return errs::WrapMsg(err, "open db failed " + dbPath_);

  sqlite::OpenOptions opts;
  SqlHookFactory factory;
  {
    std::lock_guard g(hooks().mu);
    factory = hooks().sqlHook;
  }
  // Levels above 5 log everything and the rest stay silent: 6 becomes 4, 5 becomes 1.
  if (factory) opts.hook = factory(SqlLogConfig{logLevel > 5 ? 4 : 1, false, std::chrono::milliseconds(200)});
  auto pool = sqlite::Pool::Open(dbPath_, kReadConnections, opts);
  if (!pool) return errs::WrapMsg(pool.error(), "open db failed " + dbPath_);
  vylog::Debug(ctx, "open db success", {"dbFileName", dbPath_});
  conn_ = std::move(*pool);
  // A version remembered from an earlier connection says nothing about this one, so the unread
  // sums must be built anew.
  unreadTallyVersion_.reset();

  // Leased straight from the pool, since writing() would wait for the store lock that this
  // function already holds.
  auto w = conn_->Writer();
  // One transaction: a schema step that fails leaves the file as it was.
  return sqlite::InTransaction(*w, [&](sqlite::Conn& c) -> Error {
    // The version table must exist before the migration reads it; otherwise the read would fail
    // with an error other than "not found" and stop the opening.
    if (auto err = sqlite::MakeTable(c, LocalAppSDKVersion::Meta().def)) return err;
    return versionDataMigrate(ctx, c);
  });
}

// Every model table is brought in line on every open, so a file written by any earlier version
// ends with every table and column of this one. Version row and fresh-file marker go in together.
Error DataBase::versionDataMigrate(Ctx ctx, sqlite::Conn& c) {
  auto stored = getAppSDKVersion(c);
  bool fresh = false;
  if (!stored) {
    // Only a missing version row marks the file as fresh. Any other read error ends the migration,
    // so a failing read is not mistaken for a new file.
    if (!sqlite::IsNotFound(errs::Unwrap(stored.error()))) return stored.error();
    fresh = true;
  }
  for (const auto* def : model_struct::ModelTables()) {
    if (auto err = sqlite::MakeTable(c, *def)) return err;
  }
  if (auto err = indexChatLogTables(c)) return err;
  if (fresh) {
    return sqlite::InTransaction(c, [&](sqlite::Conn& tx) -> Error {
      if (auto err = setAppSDKVersion(tx, LocalAppSDKVersion{std::string(kSdkVersion), false})) return err;
      return insertSelfCmdFreshMarker(ctx, tx);
    });
  }
  // Reached only when a row was found, so stored holds a value. The test is for equality, not
  // order: a file carrying a later version number is also set to this one.
  if (stored->Version == kSdkVersion) return nullptr;
  return setAppSDKVersion(c, LocalAppSDKVersion{std::string(kSdkVersion), false});
}

Error DataBase::insertSelfCmdFreshMarker(Ctx, sqlite::Conn& c) {
  if (loginUserID_.empty()) return nullptr;
  LocalVersionSync marker;
  marker.Table = "self_cmd_sync";
  marker.EntityID = loginUserID_;
  marker.VersionID = "device_fresh";
  return sqlite::Insert(c, LocalVersionSync::Meta(), LocalVersionSync::TableName(), marker);
}

Result<LocalAppSDKVersion> DataBase::getAppSDKVersion(sqlite::Conn& c) {
  auto row = sqlite::First(c, LocalAppSDKVersion::Meta(), LocalAppSDKVersion::TableName(), {});
  if (!row) {
    // Turns the SQLite layer's "not found" into the shared error value, wrapped, which is why
    // versionDataMigrate unwraps before testing.
    if (sqlite::IsNotFound(row.error())) return std::unexpected(errs::Wrap(errs::ErrRecordNotFound()));
    return std::unexpected(errs::Wrap(row.error()));
  }
  return row;
}

Error DataBase::setAppSDKVersion(sqlite::Conn& c, const LocalAppSDKVersion& version) {
  const auto& m = LocalAppSDKVersion::Meta();
  auto first = sqlite::First(c, m, LocalAppSDKVersion::TableName(), {}, "`version`");
  if (!first) {
    if (!sqlite::IsNotFound(first.error())) return errs::Wrap(first.error());
    return errs::Wrap(sqlite::Insert(c, m, LocalAppSDKVersion::TableName(), version));
  }
  // The condition uses the version just read, not the given one, because the row still holds the
  // old text and would not match the new.
  auto n = sqlite::UpdateNonZero(c, m, LocalAppSDKVersion::TableName(), version,
                                 sqlite::Where().And("`version` = ?", {first->Version}));
  return n ? nullptr : errs::Wrap(n.error());
}

// Outside the opening sequence these take the store lock like every operation, so Close never
// frees a connection they use.
Result<LocalAppSDKVersion> DataBase::GetAppSDKVersion(Ctx ctx) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  return getAppSDKVersion(*r);
}

Error DataBase::SetAppSDKVersion(Ctx ctx, const LocalAppSDKVersion& version) {
  auto w = writing(ctx);
  if (!w) return NotOpen();
  return setAppSDKVersion(*w, version);
}

Result<std::vector<std::string>> DataBase::GetExistTables(Ctx ctx) {
  auto r = reading(ctx);
  if (!r) return std::unexpected(NotOpen());
  std::vector<std::string> names;
  auto err = r->Query("SELECT name FROM sqlite_master WHERE type='table'", {}, [&](const sqlite::Row& row) -> Error {
    names.push_back(row.Text(0));
    return nullptr;
  });
  if (err) return std::unexpected(errs::Wrap(err));
  return names;
}

// Waits for every running operation (each holds the store lock, or the opening lock beside the
// writer); a record that never opened, or is closed already, has nothing to close.
Error DataBase::Close(Ctx) {
  std::unique_lock lock(mRWMutex_);
  std::unique_lock open(openMu_);
  if (!conn_) return nullptr;
  auto err = conn_->Close();
  // The pool is dropped even when closing reports an error, so later operations answer NotOpen and
  // a second Close returns without error.
  conn_.reset();
  unreadTallyVersion_.reset();
  return err;
}

Error DataBase::InitDB(Ctx, const std::string&, const std::string&) { return errs::New("implement me"); }

// ---- space rules ----------------------------------------------------------------------------

void DataBase::SetSpaceId(const std::string& spaceId) {
  // Blank input selects the main space: "  " is kept as "main", " s1 " as "s1".
  std::string s = TrimSpace(spaceId);
  std::lock_guard g(spaceMu_);
  spaceId_ = s.empty() ? kMainSpace : s;
}

std::string DataBase::StoredSpace() const {
  std::lock_guard g(spaceMu_);
  return TrimSpace(spaceId_);
}

std::string DataBase::CurrentSpace() const {
  std::string s = StoredSpace();
  return s.empty() ? kMainSpace : s;
}

std::string DataBase::LoginUserId() const { return TrimSpace(loginUserID_); }

// A space bound to the request wins over the record's own: bound "s2" with stored "s1" gives "s2",
// and a blank binding gives "s1".
std::string DataBase::spaceOf(Ctx ctx) const {
  std::string bound = ResolvedBoundSpace(ctx);
  return bound.empty() ? StoredSpace() : bound;
}

sqlite::Where DataBase::spaceDB(Ctx ctx) const { return sqlite::Where().And("space_id = ?", {spaceOf(ctx)}); }

// Memos (type 200) go to "main" whatever space they carry. Another type keeps a space it already
// has and gets the statement's space only when its own is blank, so a row naming "s2" stays there
// even if the call runs in "s1".
void DataBase::stampConv(Ctx ctx, LocalConversation* conv) const {
  if (!conv) return;
  if (conv->ConvType == kMemoConvType) {
    conv->SpaceId = kMainSpace;
  } else if (TrimSpace(conv->SpaceId).empty()) {
    conv->SpaceId = spaceOf(ctx);
  }
}

void DataBase::stampRelation(Ctx ctx, LocalRelationAccount* account) const {
  if (account && TrimSpace(account->SpaceId).empty()) account->SpaceId = spaceOf(ctx);
}

// The record's own clock comes first, then the process-wide one, then the system clock. The shared
// clock is copied under the lock and called outside it.
int64_t DataBase::nowMs() const {
  if (clock_) return clock_();
  AdjustedClock c;
  {
    std::lock_guard g(hooks().mu);
    c = hooks().clock;
  }
  if (c) return c();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Unread counts follow from the sequence columns; nothing is stored.
Error DataBase::IncrConversationUnreadCount(Ctx, const std::string&, int32_t) { return nullptr; }
Error DataBase::DecrConversationUnreadCount(Ctx, const std::string&, int32_t, int64_t) { return nullptr; }

}  // namespace pc::db
