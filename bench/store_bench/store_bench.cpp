// The store against the same statements run straight on sqlite3, in the same process; the closing
// lines print each pair (store, floor, ratio), from the medians when run with repetitions.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/floor_report.h"
#include "pkg/db/database.h"

namespace {

using pc::db::DataBase;
using pc::model_struct::LocalChatLog;

// Must stay a multiple of kBatch. 100000 / 100 gives 1000 batches, and the store run indexes them
// by i / kBatch; a total of 100050 would still allocate 1000 and then index slot 1000, past the
// end.
constexpr int kInsertTotal = 100000;
// The raw insert binds kBatch * kColumnCount values in one statement, here 100 * 25 = 2500, which
// has to stay within SQLite's limit on parameters per statement.
constexpr int kBatch = 100;
constexpr int kPagingRows = 1000000;
// Tied to the spacing of 10000 passed to Fill: 100000 / 10000 = 10 matching rows, the exact count
// both search benchmarks check for.
constexpr int kSearchRows = 100000;

// The process id keeps concurrent runs apart. Whatever is at the path is deleted on each call and
// nothing is created, so don't ask for a name whose store is still in use.
std::filesystem::path BenchDir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / ("pc_store_bench_" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(d);
  return d;
}

// Every field follows from i, so both sides get equal data. SendTime and Seq both rise with i,
// which makes the paging order the order of i. SpaceId, ConvId and ConvType are not set here: code
// that binds the record to raw SQL must set them itself.
LocalChatLog Message(int i, const std::string& content) {
  LocalChatLog m;
  m.ClientMsgID = "cm-" + std::to_string(i);
  m.ServerMsgID = "sm-" + std::to_string(i);
  m.SendID = i % 2 ? "peer" : "me";
  m.RecvID = "group";
  m.SenderNickname = "nick";
  m.ContentType = 101;
  m.Content = content;
  m.Status = 2;
  m.Seq = i + 1;
  m.UiSeq = i + 1;
  m.SendTime = 1700000000000 + i;
  m.CreateTime = m.SendTime;
  m.AttachedInfo = R"({"isPrivateChat":false})";
  return m;
}

// Exits the process on failure, so callers use the returned store without checking it.
std::shared_ptr<DataBase> OpenStore(const std::filesystem::path& dir) {
  auto [db, err] = pc::db::NewDataBase(nullptr, "me", dir.string(), 3);
  if (err) {
    std::fprintf(stderr, "open failed: %s\n", pc::errs::Text(err).c_str());
    std::exit(1);
  }
  return db;
}

// A raw connection set up like the store's: WAL, synchronous=NORMAL, 5000 ms busy timeout.
struct Raw {
  // Owned here and closed by the destructor, so a Raw must not be copied: two copies would close
  // one handle.
  sqlite3* db = nullptr;
  explicit Raw(const std::string& path) {
    // A missing file is created, but without tables, and Prepare would then exit. Callers
    // therefore insert a row through the store first.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
  }
  ~Raw() { sqlite3_close_v2(db); }
  // The caller finalizes the returned statement. The persistent flag tells SQLite that it will be
  // kept and reused many times.
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
    return s;
  }
};

// The raw side names its columns and binds and reads them with plain sqlite3 calls, so it measures
// SQLite alone and not the layer under test.
constexpr const char* kColumns =
    "`client_msg_id`,`server_msg_id`,`space_id`,`conv_id`,`conv_type`,`send_id`,`recv_id`,`sender_platform_id`,"
    "`sender_nick_name`,`provider_id`,`object_key`,`msg_kind`,`session_type`,`msg_from`,`content_type`,`content`,"
    "`read_receipt`,`status`,`t_seq`,`ui_seq`,`send_time`,`create_time`,`attached_info`,`ex`,`local_ex`";
// Must equal the number of names in kColumns. InsertSql writes this many placeholders per row, and
// BindMessage and ScanRows go through the same columns in the same order, so a new column means
// changing all four.
constexpr int kColumnCount = 25;

// SQLITE_TRANSIENT makes SQLite take its own copy, so v may change or go away before the statement
// is stepped.
void BindText(sqlite3_stmt* s, int idx, const std::string& v) {
  sqlite3_bind_text(s, idx, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// idx is the first parameter to fill and is left one past the last, so successive calls fill
// successive tuples: starting at 1, the first message takes 1 to 25 and the second 26 to 50.
void BindMessage(sqlite3_stmt* s, int& idx, const LocalChatLog& m) {
  BindText(s, idx++, m.ClientMsgID);
  BindText(s, idx++, m.ServerMsgID);
  BindText(s, idx++, m.SpaceId);
  BindText(s, idx++, m.ConvId);
  sqlite3_bind_int64(s, idx++, m.ConvType);
  BindText(s, idx++, m.SendID);
  BindText(s, idx++, m.RecvID);
  sqlite3_bind_int64(s, idx++, m.SenderPlatformID);
  BindText(s, idx++, m.SenderNickname);
  BindText(s, idx++, m.ProviderId);
  BindText(s, idx++, m.ObjectKey);
  sqlite3_bind_int64(s, idx++, m.MsgKind);
  sqlite3_bind_int64(s, idx++, m.SessionType);
  sqlite3_bind_int64(s, idx++, m.MsgFrom);
  sqlite3_bind_int64(s, idx++, m.ContentType);
  BindText(s, idx++, m.Content);
  sqlite3_bind_int64(s, idx++, m.ReadReceipt ? 1 : 0);
  sqlite3_bind_int64(s, idx++, m.Status);
  sqlite3_bind_int64(s, idx++, m.Seq);
  sqlite3_bind_int64(s, idx++, m.UiSeq);
  sqlite3_bind_int64(s, idx++, m.SendTime);
  sqlite3_bind_int64(s, idx++, m.CreateTime);
  BindText(s, idx++, m.AttachedInfo);
  BindText(s, idx++, m.Ex);
  BindText(s, idx++, m.LocalEx);
}

std::string ColumnText(sqlite3_stmt* s, int i) {
  // The text is fetched before its byte count, because fetching it may convert the value and the
  // count must describe the converted form. An SQL NULL gives a null pointer and becomes an empty
  // string.
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, sqlite3_column_bytes(s, i)) : std::string();
}

// Reads every column into the same record the store fills.
void ScanRows(sqlite3_stmt* s, std::vector<LocalChatLog>& out) {
  // Any result but a row ends the loop, an error included, so callers check the row count. They
  // also reset the statement.
  while (sqlite3_step(s) == SQLITE_ROW) {
    auto& m = out.emplace_back();
    // Result columns count from 0, whereas bound parameters count from 1.
    int i = 0;
    m.ClientMsgID = ColumnText(s, i++);
    m.ServerMsgID = ColumnText(s, i++);
    m.SpaceId = ColumnText(s, i++);
    m.ConvId = ColumnText(s, i++);
    m.ConvType = sqlite3_column_int(s, i++);
    m.SendID = ColumnText(s, i++);
    m.RecvID = ColumnText(s, i++);
    m.SenderPlatformID = sqlite3_column_int(s, i++);
    m.SenderNickname = ColumnText(s, i++);
    m.ProviderId = ColumnText(s, i++);
    m.ObjectKey = ColumnText(s, i++);
    m.MsgKind = sqlite3_column_int(s, i++);
    m.SessionType = sqlite3_column_int(s, i++);
    m.MsgFrom = sqlite3_column_int(s, i++);
    m.ContentType = sqlite3_column_int(s, i++);
    m.Content = ColumnText(s, i++);
    m.ReadReceipt = sqlite3_column_int64(s, i++) != 0;
    m.Status = sqlite3_column_int(s, i++);
    m.Seq = sqlite3_column_int64(s, i++);
    m.UiSeq = sqlite3_column_int64(s, i++);
    m.SendTime = sqlite3_column_int64(s, i++);
    m.CreateTime = sqlite3_column_int64(s, i++);
    m.AttachedInfo = ColumnText(s, i++);
    m.Ex = ColumnText(s, i++);
    m.LocalEx = ColumnText(s, i++);
  }
}

// Builds one statement with a tuple of placeholders per row: for 2 rows, VALUES (?,...),(?,...).
// The table name is fixed to conversation type 101, the type the store calls pass.
std::string InsertSql(int rows) {
  std::string tuple = "(";
  for (int i = 0; i < kColumnCount; ++i) tuple += i ? ",?" : "?";
  tuple += ")";
  std::string sql = std::string("INSERT INTO `msg_conv_type_101` (") + kColumns + ") VALUES ";
  for (int i = 0; i < rows; ++i) sql += (i ? "," : "") + tuple;
  return sql;
}

// Fills one conversation straight through sqlite3 in one transaction (setup only).
void Fill(const std::string& path, const std::string& conv, int rows, int rareEvery) {
  Raw raw(path);
  auto* s = raw.Prepare(InsertSql(1));
  // Without the surrounding transaction each row would be committed on its own, which would make a
  // million-row setup far slower.
  sqlite3_exec(raw.db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 0; i < rows; ++i) {
    // A rareEvery of 0 means no needle rows, and testing it first also avoids a modulo by zero.
    // With 10000 and 100000 rows, the needles are at 0, 10000, ... 90000.
    auto m = Message(i, rareEvery && i % rareEvery == 0 ? "find the needle here" : "an ordinary message text");
    m.SpaceId = "main";
    m.ConvId = conv;
    m.ConvType = 101;
    // BindMessage advances idx, so it has to start again at 1 for each row.
    int idx = 1;
    BindMessage(s, idx, m);
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(s);
}

// ---- insert 100,000 in batches of 100 --------------------------------------------------------

void BM_Insert_Store(benchmark::State& state) {
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new directory per iteration, so each one starts from an empty store and the same message
    // ids can be inserted again.
    auto db = OpenStore(BenchDir("insert_store_" + std::to_string(next)));
    std::vector<std::vector<LocalChatLog>> batches(kInsertTotal / kBatch);
    for (int i = 0; i < kInsertTotal; ++i) batches[i / kBatch].push_back(Message(i, "an ordinary message text"));
    state.ResumeTiming();
    for (auto& b : batches) {
      if (auto err = db->BatchInsertMessageList(nullptr, 101, "conv", b)) state.SkipWithError("insert failed");
    }
    state.PauseTiming();
    (void)db->Close(nullptr);
    ++next;
    // The timer has to be running when the loop ends, since the library stops it itself.
    state.ResumeTiming();
  }
}

void BM_Insert_Raw(benchmark::State& state) {
  int next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string path;
    {
      auto db = OpenStore(BenchDir("insert_raw_" + std::to_string(next)));
      // Index -1 gives the id cm--1, which can't collide with the messages 0 to 99999 inserted
      // below.
      LocalChatLog first = Message(-1, "x");
      (void)db->InsertMessage(nullptr, 101, "conv", first);  // the same table and indexes
      path = db->dbPath();
      (void)db->Close(nullptr);
    }
    std::vector<LocalChatLog> all;
    for (int i = 0; i < kInsertTotal; ++i) {
      all.push_back(Message(i, "an ordinary message text"));
      // The store receives the conversation and its type as arguments; the raw insert has to carry
      // them in the record.
      all.back().SpaceId = "main";
      all.back().ConvId = "conv";
      all.back().ConvType = 101;
    }
    Raw raw(path);
    auto* s = raw.Prepare(InsertSql(kBatch));
    state.ResumeTiming();
    for (int at = 0; at < kInsertTotal; at += kBatch) {
      // Set once per batch, not per message: idx runs on from 1 to 2501 across the 100 messages.
      int idx = 1;
      for (int r = at; r < at + kBatch; ++r) BindMessage(s, idx, all[r]);
      // No transaction is open, so each step commits its own 100 rows, 1000 commits per iteration.
      if (sqlite3_step(s) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(s);
    }
    state.PauseTiming();
    sqlite3_finalize(s);
    ++next;
    state.ResumeTiming();
  }
}

// ---- page 50 from the middle of 1,000,000 -----------------------------------------------------

struct PagingFixture {
  std::shared_ptr<DataBase> db;
  std::string path;
  LocalChatLog mid;
  // Built on the first call and then shared by the paging and search benchmarks. Each calls it
  // before its loop, so filling 1,100,000 rows is never timed.
  static PagingFixture& Get() {
    static PagingFixture f = [] {
      PagingFixture f;
      f.db = OpenStore(BenchDir("paging"));
      // Goes into a conversation of its own, so the table exists before Fill prepares its insert
      // and the row counts of "big" and "search" stay exact.
      LocalChatLog seed = Message(-1, "x");
      (void)f.db->InsertMessage(nullptr, 101, "other", seed);
      f.path = f.db->dbPath();
      Fill(f.path, "big", kPagingRows, 0);
      Fill(f.path, "search", kSearchRows, 10000);
      // Only the cursor fields are used: SendTime 1700000500000, Seq 500001 and id cm-500000. Half
      // a million older rows lie behind it, so a full page is always there.
      f.mid = Message(kPagingRows / 2, "");
      return f;
    }();
    return f;
  }
};

void BM_Page_Store(benchmark::State& state) {
  auto& f = PagingFixture::Get();
  for (auto _ : state) {
    auto rows = f.db->GetMessageList(nullptr, 101, "big", 50, f.mid.SendTime, f.mid.Seq, f.mid.ClientMsgID, false);
    if (!rows || rows->size() != 50) state.SkipWithError("paging failed");
    benchmark::DoNotOptimize(rows);
  }
}

void BM_Page_Raw(benchmark::State& state) {
  auto& f = PagingFixture::Get();
  Raw raw(f.path);
  // The row comparison goes field by field in the order of the ORDER BY, so rows with equal times
  // are neither skipped nor repeated between pages. It is strict: the page holds rows 499999 down
  // to 499950, without the cursor row.
  auto* s = raw.Prepare(std::string("SELECT ") + kColumns +
                        " FROM `msg_conv_type_101` WHERE space_id = ? AND conv_id = ? AND "
                        "(send_time, t_seq, client_msg_id) < (?, ?, ?) "
                        "ORDER BY send_time DESC, t_seq DESC, client_msg_id DESC LIMIT 50");
  for (auto _ : state) {
    sqlite3_bind_text(s, 1, "main", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, "big", -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, f.mid.SendTime);
    sqlite3_bind_int64(s, 4, f.mid.Seq);
    sqlite3_bind_text(s, 5, f.mid.ClientMsgID.c_str(), -1, SQLITE_STATIC);
    std::vector<LocalChatLog> rows;
    ScanRows(s, rows);
    // Needed before the next round, as SQLite refuses to bind to a statement that has been stepped
    // and not reset.
    sqlite3_reset(s);
    if (rows.size() != 50) state.SkipWithError("paging failed");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(s);
}

// ---- keyword search over 100,000 ------------------------------------------------------------

void BM_Search_Store(benchmark::State& state) {
  auto& f = PagingFixture::Get();
  for (auto _ : state) {
    // Only 10 rows match, so the limit of 20 is never reached and can't end the search early.
    auto rows = f.db->SearchMessageByKeyword(nullptr, {101}, {}, {"needle"}, 0, 101, "search", 0, INT64_MAX, 0, 20);
    if (!rows || rows->size() != 10) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(rows);
  }
}

void BM_Search_Raw(benchmark::State& state) {
  auto& f = PagingFixture::Get();
  Raw raw(f.path);
  // The filters on time, status and content type let every filled row through (status 2 is within
  // 3), so the LIKE alone decides. Its pattern starts with a wildcard, so each text has to be
  // examined.
  auto* s = raw.Prepare(std::string("SELECT ") + kColumns +
                        " FROM `msg_conv_type_101` WHERE space_id = ? AND conv_id = ? AND send_time BETWEEN ? AND ? "
                        "AND status <= ? AND content_type IN (?) AND content LIKE ? ESCAPE '\\' "
                        "ORDER BY send_time DESC LIMIT 20");
  for (auto _ : state) {
    sqlite3_bind_text(s, 1, "main", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, "search", -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, 0);
    sqlite3_bind_int64(s, 4, INT64_MAX);
    sqlite3_bind_int64(s, 5, 3);
    sqlite3_bind_int64(s, 6, 101);
    sqlite3_bind_text(s, 7, "%needle%", -1, SQLITE_STATIC);
    std::vector<LocalChatLog> rows;
    ScanRows(s, rows);
    sqlite3_reset(s);
    if (rows.size() != 10) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(s);
}

// The fixed count becomes part of the benchmark's name, and main looks the pair up as
// "/iterations:3"; change both together.
BENCHMARK(BM_Insert_Store)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Insert_Raw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Page_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Page_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Search_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search_Raw)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The result is kept so that the directory can be removed before returning. Each row gives a
  // label, the measured benchmark and its floor, by their full registered names.
  const int rc = pc_bench::RunWithFloors(
      argc, argv,
      {
          {"insert 100k in 100s", "BM_Insert_Store/iterations:3", "BM_Insert_Raw/iterations:3"},
          {"history page of 50", "BM_Page_Store", "BM_Page_Raw"},
          {"keyword search", "BM_Search_Store", "BM_Search_Raw"},
          {"folder page of 20", "BM_FolderPage_Store", "BM_FolderPage_Raw"},
          {"tab first page + rows", "BM_FolderTabFirstPage_Store", "BM_FolderTabFirstPage_Raw"},
          {"tab 500 older pages", "BM_FolderTabScroll500_Store", "BM_FolderTabScroll500_Raw"},
          {"tab 3 unread counts", "BM_FolderTabUnread_Store", "BM_FolderTabUnread_Raw"},
          {"500 pages no space idx", "BM_FolderTabScroll500_NoSpaceIndex", "BM_FolderTabScroll500_Raw"},
          {"unread no space idx", "BM_FolderTabUnread_NoSpaceIndex", "BM_FolderTabUnread_Raw"},
          {"conversation list 10k", "BM_ConvListAll_Store", "BM_ConvListAll_Raw"},
          {"list 10k / ordered raw", "BM_ConvListAll_Store", "BM_ConvListAll_RawSorted"},
          {"keyed read, store/raw", "BM_ConvKeyedRead_Store", "BM_ConvKeyedRead_Raw"},
          {"unique id / keyed read", "BM_ConvByUniqueId", "BM_ConvKeyedRead_Store"},
          {"unique id / raw keyed", "BM_ConvByUniqueId", "BM_ConvKeyedRead_Raw"},
          {"old scan / keyed read", "BM_ConvByUniqueId_OldScan", "BM_ConvKeyedRead_Store"},
      });
  // The parent of every path BenchDir returns, so the two expressions must stay the same.
  std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                              ("pc_store_bench_" + std::to_string(::getpid())));
  return rc;
}
