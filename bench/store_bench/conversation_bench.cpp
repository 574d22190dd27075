// The conversations table at 10,000 rows: the first page of the list, the whole list beside a
// plain read of the same rows, the unread totals per space, and one lookup by unique conversation
// identifier beside a keyed read of the row and beside the scan of the space's keys it replaced.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "pkg/constant/constant.h"
#include "pkg/db/database.h"

namespace {

using pc::db::DataBase;
using pc::model_struct::LocalConversation;

constexpr int kConversations = 10000;
constexpr int kSpaces = 10;

struct ConvFixture {
  std::shared_ptr<DataBase> db;
  std::string lastUniqueId;  // a row near the end of the space

  static ConvFixture& Get() {
    static ConvFixture f = [] {
      ConvFixture f;
      auto dir = std::filesystem::temp_directory_path() / ("pc_store_bench_" + std::to_string(::getpid())) / "conv";
      std::filesystem::remove_all(dir);
      auto [db, err] = pc::db::NewDataBase(nullptr, "me", dir.string(), 3);
      if (err) {
        std::fprintf(stderr, "open failed: %s\n", pc::errs::Text(err).c_str());
        std::exit(1);
      }
      f.db = db;
      std::vector<LocalConversation> rows;
      rows.reserve(kConversations);
      for (int i = 0; i < kConversations; ++i) {
        LocalConversation c;
        c.SpaceId = "main";  // the listed space holds every row; the totals span the others too
        c.ConvId = "peer-" + std::to_string(i);
        c.ConvType = i % 3 ? 100 : 101;
        c.ShowName = "Conversation " + std::to_string(i);
        c.LastMsgSendTime = 1700000000000 + (i * 7919) % kConversations;
        c.IsPinned = i % 97 == 0 ? 1 : 0;
        c.MaxUiSeq = 100 + i % 50;
        c.ReadUiSeq = 100;
        c.RecvOpt = i % 11 == 0 ? 2 : 0;
        rows.push_back(std::move(c));
      }
      for (int i = 0; i < kConversations; i += 3) {  // a third of them again in the other spaces
        auto c = rows[i];
        c.SpaceId = "space-" + std::to_string(i % kSpaces);
        rows.push_back(std::move(c));
      }
      if (auto e = f.db->BatchInsertConversationList(nullptr, rows)) {
        std::fprintf(stderr, "insert failed: %s\n", pc::errs::Text(e).c_str());
        std::exit(1);
      }
      f.lastUniqueId = pc::constant::ConvUniqueId("main", "me", "peer-9998", 100);
      return f;
    }();
    return f;
  }
};

// ---- plain sqlite3: the floors and the old scan -----------------------------------------------

constexpr const char* kConvColumns =
    "space_id, conv_id, conv_type, show_name, origin_name, avatar, hash_share, max_ui_seq, last_msg_id, "
    "last_msg_send_time, last_message, max_t_seq, sys_clear_ui_seq, sys_clear_t_seq, self_clear_ui_seq, "
    "self_clear_t_seq, read_ui_seq, del_ui_seq, join_ui_seq, join_t_seq, is_pinned, hide_time, recv_opt, status, "
    "screenshot, at_user_seq, at_all_seq, mark_unread, baseline_version, order_version, ext_prop, local_join_time, "
    "local_draft_text, local_draft_text_time, local_ex";

std::string Text(sqlite3_stmt* s, int i) {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  return p ? std::string(p, sqlite3_column_bytes(s, i)) : std::string();
}

// Every column of a row of kConvColumns into the record the store fills.
LocalConversation ReadConversation(sqlite3_stmt* s) {
  LocalConversation c;
  int i = 0;
  c.SpaceId = Text(s, i++);
  c.ConvId = Text(s, i++);
  c.ConvType = sqlite3_column_int(s, i++);
  c.ShowName = Text(s, i++);
  c.OriginName = Text(s, i++);
  c.Avatar = Text(s, i++);
  c.HashShare = Text(s, i++);
  c.MaxUiSeq = sqlite3_column_int64(s, i++);
  c.LastMsgId = Text(s, i++);
  c.LastMsgSendTime = sqlite3_column_int64(s, i++);
  c.LastMessage = Text(s, i++);
  c.MaxTSeq = sqlite3_column_int64(s, i++);
  c.SysClearUiSeq = sqlite3_column_int64(s, i++);
  c.SysClearTSeq = sqlite3_column_int64(s, i++);
  c.SelfClearUiSeq = sqlite3_column_int64(s, i++);
  c.SelfClearTSeq = sqlite3_column_int64(s, i++);
  c.ReadUiSeq = sqlite3_column_int64(s, i++);
  c.DelUiSeq = sqlite3_column_int64(s, i++);
  c.JoinUiSeq = sqlite3_column_int64(s, i++);
  c.JoinTSeq = sqlite3_column_int64(s, i++);
  c.IsPinned = sqlite3_column_int(s, i++);
  c.HideTime = sqlite3_column_int64(s, i++);
  c.RecvOpt = sqlite3_column_int(s, i++);
  c.Status = sqlite3_column_int(s, i++);
  c.Screenshot = sqlite3_column_int(s, i++);
  c.AtUserSeq = sqlite3_column_int64(s, i++);
  c.AtAllSeq = sqlite3_column_int64(s, i++);
  c.MarkUnread = sqlite3_column_int(s, i++) != 0;
  c.BaselineVersion = sqlite3_column_int64(s, i++);
  c.OrderVersion = sqlite3_column_int64(s, i++);
  c.ExtProp = Text(s, i++);
  c.LocalJoinTime = sqlite3_column_int64(s, i++);
  c.LocalDraftText = Text(s, i++);
  c.LocalDraftTextTime = sqlite3_column_int64(s, i++);
  c.LocalEx = Text(s, i++);
  return c;
}

// A read connection of its own on the store's file, with statements prepared once.
struct RawConn {
  sqlite3* db = nullptr;
  std::vector<sqlite3_stmt*> statements;
  explicit RawConn(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
  }
  ~RawConn() {
    for (auto* s : statements) sqlite3_finalize(s);
    sqlite3_close_v2(db);
  }
  sqlite3_stmt* Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
    statements.push_back(s);
    return s;
  }
};

// The rows of the list, read with the index of the space in its order: what any list of them costs
// before it is put in list order.
void BM_ConvListAll_Raw(benchmark::State& state) {
  auto& f = ConvFixture::Get();
  RawConn raw(f.db->dbPath());
  auto* s = raw.Prepare(std::string("SELECT ") + kConvColumns +
                        " FROM local_conversations_v2 WHERE space_id = ? AND conv_type != ?");
  for (auto _ : state) {
    sqlite3_bind_text(s, 1, "main", -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, 999);
    std::vector<LocalConversation> rows;
    while (sqlite3_step(s) == SQLITE_ROW) rows.push_back(ReadConversation(s));
    sqlite3_reset(s);
    if (rows.size() != kConversations) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
}

// The same rows in list order, with the store's ORDER BY run on plain sqlite3. The order costs a
// sort of the rows: read in the order of the index on last_msg_send_time (pinned ones moved to the
// front after), or as two such ordered parts, the list took longer than with the sort, and so it
// did with an index on the space and that column.
void BM_ConvListAll_RawSorted(benchmark::State& state) {
  auto& f = ConvFixture::Get();
  RawConn raw(f.db->dbPath());
  auto* s = raw.Prepare(std::string("SELECT ") + kConvColumns +
                        " FROM local_conversations_v2 WHERE space_id = ? AND conv_type != ? ORDER BY "
                        "case when is_pinned=1 then 0 else 1 end,last_msg_send_time DESC,conv_id,conv_type");
  for (auto _ : state) {
    sqlite3_bind_text(s, 1, "main", -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, 999);
    std::vector<LocalConversation> rows;
    while (sqlite3_step(s) == SQLITE_ROW) rows.push_back(ReadConversation(s));
    sqlite3_reset(s);
    if (rows.size() != kConversations) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
}

void BM_ConvListAll_Store(benchmark::State& state) {
  auto& f = ConvFixture::Get();
  for (auto _ : state) {
    auto rows = f.db->GetAllConversationListDB(nullptr);
    if (!rows || rows->size() != kConversations) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
}

// One row by its key, every column: the floor of any lookup of one conversation.
void BM_ConvKeyedRead_Raw(benchmark::State& state) {
  auto& f = ConvFixture::Get();
  RawConn raw(f.db->dbPath());
  auto* s = raw.Prepare(std::string("SELECT ") + kConvColumns +
                        " FROM local_conversations_v2 WHERE space_id = ? AND conv_id = ? AND conv_type = ?");
  for (auto _ : state) {
    sqlite3_bind_text(s, 1, "main", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, "peer-9998", -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, 100);
    std::optional<LocalConversation> row;
    if (sqlite3_step(s) == SQLITE_ROW) row = ReadConversation(s);
    sqlite3_reset(s);
    if (!row) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(row);
  }
}

// The same read through the store.
void BM_ConvKeyedRead_Store(benchmark::State& state) {
  auto& f = ConvFixture::Get();
  for (auto _ : state) {
    auto row = f.db->GetConversation(nullptr, "peer-9998", 100);
    if (!row) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(row);
  }
}

// The lookup as it was: every key of the space compared with the id (to the end of the space),
// then the row read by the key found. Plain sqlite3, so it shows the scan's cost alone.
void BM_ConvByUniqueId_OldScan(benchmark::State& state) {
  auto& f = ConvFixture::Get();
  RawConn raw(f.db->dbPath());
  auto* keys = raw.Prepare("SELECT space_id, conv_id, conv_type FROM local_conversations_v2 WHERE space_id = ?");
  auto* one = raw.Prepare(std::string("SELECT ") + kConvColumns +
                          " FROM local_conversations_v2 WHERE space_id = ? AND conv_id = ? AND conv_type = ?");
  for (auto _ : state) {
    sqlite3_bind_text(keys, 1, "main", -1, SQLITE_STATIC);
    std::optional<pc::model_struct::LocalConvKey> found;
    LocalConversation key;
    while (sqlite3_step(keys) == SQLITE_ROW) {
      if (found) continue;
      key.SpaceId = Text(keys, 0);
      key.ConvId = Text(keys, 1);
      key.ConvType = sqlite3_column_int(keys, 2);
      if (f.lastUniqueId.find(key.ConvId) == std::string::npos) continue;
      if (key.MatchesLookupId(f.lastUniqueId, "me")) found = pc::model_struct::LocalConvKey{key.ConvId, key.ConvType};
    }
    sqlite3_reset(keys);
    std::optional<LocalConversation> row;
    if (found) {
      sqlite3_bind_text(one, 1, "main", -1, SQLITE_STATIC);
      sqlite3_bind_text(one, 2, found->ConvId.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(one, 3, found->ConvType);
      if (sqlite3_step(one) == SQLITE_ROW) row = ReadConversation(one);
      sqlite3_reset(one);
    }
    if (!row || row->ConvId != "peer-9998") state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(row);
  }
}

void BM_ConvList_First20(benchmark::State& state) {
  auto& f = ConvFixture::Get();
  for (auto _ : state) {
    auto rows = f.db->GetConversationListSplitDB(nullptr, 0, 20);
    if (!rows || rows->size() != 20) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
}

void BM_ConvUnreadBySpace(benchmark::State& state) {
  auto& f = ConvFixture::Get();
  for (auto _ : state) {
    auto sums = f.db->SumCountableUnreadBySpace(nullptr);
    if (!sums || sums->size() != kSpaces + 1) state.SkipWithError("sum failed");
    benchmark::DoNotOptimize(sums);
  }
}

void BM_ConvByUniqueId(benchmark::State& state) {
  auto& f = ConvFixture::Get();
  for (auto _ : state) {
    auto row = f.db->GetConversationByUniqueId(nullptr, f.lastUniqueId);
    if (!row || row->ConvId != "peer-9998") state.SkipWithError("lookup failed");
    benchmark::DoNotOptimize(row);
  }
}

BENCHMARK(BM_ConvList_First20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvUnreadBySpace)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvByUniqueId)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvByUniqueId_OldScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvKeyedRead_Store)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvKeyedRead_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvListAll_Store)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvListAll_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvListAll_RawSorted)->Unit(benchmark::kMillisecond);

}  // namespace
