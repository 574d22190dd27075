// The folder tabs of a signed-in account whose space holds 10,000 conversations, all of them in the
// chain of "all" and of "filter_frd" or "filter_grp", with "all" open:
// - a burst of 1,000 online changes spread over the space, each handed to
//   applyOnlineFolderConvItems as the change road hands a changed conversation over;
// - applying a pulled page of 20 conversations in append mode (the engine write, the page's items,
//   their entries, the position, and the older rows sent to the host).
// Each beside its floor: the same reads and writes as plain sqlite3 statements prepared once.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/floor_report.h"
#include "common/raw_conn.h"
#include "common/signed_in_engine.h"
#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/folder/folder_conv_sync.h"
#include "export/api_impl/conv/folder/folder_online_updates.h"
#include "export/api_impl/conv/folder/install.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"
#include "engine_fake.h"
#include "real_engine_core.h"

namespace folder_online {
namespace {

using namespace pc;
using api_impl::conv_folder::ListItem;

constexpr int kConversations = 10000;
constexpr int kBurst = 1000;
constexpr int kPage = 20;
constexpr int64_t kOrderBase = 1700000000000;

std::string ConvId(int i) { return "conv-" + std::to_string(i); }
int32_t ConvType(int i) { return i % 3 ? 100 : 101; }
const char* TypedFolder(int32_t type) { return type == 100 ? "filter_frd" : "filter_grp"; }

struct World {
  pc_bench::BenchCoreEnv env;
  pc::testing::RealEngineCore real;
  std::string node;
  std::string dbPath;
  std::string error;
  std::unique_ptr<api_impl::guard::CallSpaceBinding> space;
  int64_t nextOrder = kOrderBase + 1000000;  // changed conversations move to the top
  int pagesPulled = 0;

  World() {
    db::SetBoundSpaceResolver([](db::Ctx ctx) { return ccontext::BoundSpaceId(ctx); });
    error = pc_bench::SignInBenchEngine(env, real);
    if (!error.empty()) return;
    space = std::make_unique<api_impl::guard::CallSpaceBinding>("main");
    api_impl::conv_folder::Install();
    node = real.inst->selectNodeId();
    api_impl::conv_events::setActiveConvFolder(*real.inst, node, "all");
    Seed();
  }

  ~World() {
    space.reset();
    real.Stop();
    db::SetBoundSpaceResolver(nullptr);
  }

  ccontext::ContextPtr Ctx() const {
    return ccontext::WithBoundSpaceId(ccontext::WithOperationID(ccontext::Context::Background(), "bench"), "main");
  }

  void Seed() {
    auto store = std::dynamic_pointer_cast<db::DataBase>(api_impl::engine_runtime::engineDB(*real.inst));
    if (!store) {
      error = "no account database";
      return;
    }
    dbPath = store->dbPath();
    std::vector<model_struct::LocalConversation> rows;
    std::vector<model_struct::LocalFolderVisibleConvEntry> all, frd, grp;
    for (int i = 0; i < kConversations; ++i) {
      model_struct::LocalConversation row;
      row.SpaceId = "main";
      row.ConvId = ConvId(i);
      row.ConvType = ConvType(i);
      row.ShowName = "conversation " + std::to_string(i);
      row.LastMsgSendTime = kOrderBase + i;
      rows.push_back(row);
      model_struct::LocalFolderVisibleConvEntry e;
      e.SpaceId = "main";
      e.ConvId = row.ConvId;
      e.ConvType = row.ConvType;
      e.OrderKey = row.LastMsgSendTime;
      e.FolderId = "all";
      all.push_back(e);
      e.FolderId = TypedFolder(row.ConvType);
      (row.ConvType == 100 ? frd : grp).push_back(e);
    }
    const auto ctx = Ctx();
    if (auto e = store->BatchInsertConversationList(ctx.get(), rows)) error = errs::Text(e);
    for (const auto& [folder, entries] : {std::pair{"all", &all}, {"filter_frd", &frd}, {"filter_grp", &grp}})
      if (auto e = store->ReplaceFolderConvRelationsOnLock(ctx.get(), folder, *entries)) error = errs::Text(e);
    // The host shows the first 20 rows; the server has more pages.
    const auto state = api_impl::conv_folder::getFolderSyncStateOnLock(real.inst.get(), node, "all");
    std::lock_guard lock(state->mu);
    state->initialized = true;
    state->baseline = 1;
    state->cursor = "20";
    state->hasMore = true;
    state->lastedReportUniqueId = "parlova#main#" + std::to_string(ConvType(kConversations - 20)) + "#" +
                                  ConvId(kConversations - 20);
  }

  static World& Get() {
    static World w;
    return w;
  }
};

using pc_bench::Fail;

ListItem Changed(World& w, int i, int64_t order) {
  return ListItem{{"uniqueId", "parlova#main#" + std::to_string(ConvType(i)) + "#" + ConvId(i)},
                  {"spaceId", "main"},
                  {"nodeId", w.node},
                  {"convType", ConvType(i)},
                  {"convId", ConvId(i)},
                  {"unreadCount", i % 3},
                  {"recvOpt", 0},
                  {"isPinned", false},
                  {"orderKey", order}};
}

// Spread over the space: every 1,000th conversation is 7,919 steps from the last.
int Spread(int k, int round) { return (k * 7919 + round * 131) % kConversations; }

void BM_OnlineBurst1000_Project(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < kBurst; ++k) {
      api_impl::conv_folder::applyOnlineFolderConvItems(*w.real.inst, "bench", w.node,
                                                        {Changed(w, Spread(k, round), ++w.nextOrder)});
    }
    ++round;
  }
}

vymodel::ConvVO Pulled(int page, int j) {
  vymodel::ConvVO vo;
  vo.spaceId = "main";
  vo.convType = j % 3 ? 100 : 101;
  vo.convId = "pulled-" + std::to_string(page) + "-" + std::to_string(j);
  vo.showName = "pulled " + std::to_string(j);
  vo.lastMsgSendTime = kOrderBase - 1 - page * kPage - j;  // each page older than the last
  return vo;
}

void BM_AppendPage20_Project(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  const auto folderState = api_impl::conv_folder::getFolderSyncStateOnLock(w.real.inst.get(), w.node, "all");
  const auto ctx = api_impl::guard::instCtx(w.real.inst.get(), "bench");
  for (auto _ : state) {
    api_impl::platform_session::PlatformPullListPage page;
    const int n = ++w.pagesPulled;
    for (int j = 0; j < kPage; ++j) page.ConvList.push_back(Pulled(n, j));
    page.HasMore = true;
    page.Cursor = std::to_string(20 * (n + 1));
    page.Baseline = 1;
    if (auto err = api_impl::conv_folder::applyFolderConvPullResult(*w.real.inst, ctx, "bench", w.node, "all",
                                                                     folderState, 1, "20", &page))
      return state.SkipWithError(errs::Text(err).c_str());
  }
}

// ---- the floors --------------------------------------------------------------------------------

const char* const kFindSql =
    "SELECT is_pinned, order_key, conv_id, conv_type, calc_unread_count FROM local_folder_visible_conv "
    "WHERE space_id = 'main' AND folder_id = ? AND conv_id = ? AND conv_type = ?";
const char* const kTailSql =
    "SELECT is_pinned, order_key, conv_id, conv_type FROM local_folder_visible_conv WHERE space_id = 'main' AND "
    "folder_id = ? ORDER BY is_pinned ASC, order_key ASC, conv_id ASC, conv_type ASC LIMIT 1";
const char* const kUpsertSql =
    "INSERT OR REPLACE INTO local_folder_visible_conv (space_id, folder_id, conv_id, conv_type, is_pinned, order_key, "
    "calc_unread_count, recv_opt) VALUES ('main', ?, ?, ?, ?, ?, ?, ?)";
const char* const kAfterSql =
    "SELECT conv_id, conv_type FROM local_folder_visible_conv WHERE space_id = 'main' AND folder_id = ? AND "
    "(is_pinned, order_key, conv_id, conv_type) < (?, ?, ?, ?) "
    "ORDER BY is_pinned DESC, order_key DESC, conv_id DESC, conv_type DESC LIMIT ?";
const char* const kRowSql = "SELECT * FROM local_conversations_v2 WHERE space_id = 'main' AND conv_id = ? AND conv_type = ?";
const char* const kInsertRowSql =
    "INSERT OR REPLACE INTO local_conversations_v2 (space_id, conv_id, conv_type, show_name, origin_name, avatar, "
    "hash_share, last_msg_id, last_message, ext_prop, local_draft_text, local_ex, last_msg_send_time, is_pinned, "
    "recv_opt, status) VALUES ('main', ?, ?, ?, '', '', '', '', '', '', '', '', ?, 0, 0, 0)";

struct Floor {
  pc_bench::RawConn conn;
  sqlite3_stmt* find;
  sqlite3_stmt* tail;
  sqlite3_stmt* upsert;
  sqlite3_stmt* after;
  sqlite3_stmt* row;
  sqlite3_stmt* insertRow;
  explicit Floor(const std::string& path)
      : conn(path), find(conn.Prepare(kFindSql)), tail(conn.Prepare(kTailSql)), upsert(conn.Prepare(kUpsertSql)),
        after(conn.Prepare(kAfterSql)), row(conn.Prepare(kRowSql)), insertRow(conn.Prepare(kInsertRowSql)) {}

  static void Text(sqlite3_stmt* s, int i, const std::string& v) { sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT); }
  int64_t Step(sqlite3_stmt* s) {
    int64_t rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) ++rows;
    sqlite3_reset(s);
    return rows;
  }
  int64_t Find(const char* folder, const std::string& id, int32_t type) {
    sqlite3_bind_text(find, 1, folder, -1, SQLITE_STATIC);
    Text(find, 2, id);
    sqlite3_bind_int(find, 3, type);
    return Step(find);
  }
  int64_t Tail(const char* folder) {
    sqlite3_bind_text(tail, 1, folder, -1, SQLITE_STATIC);
    return Step(tail);
  }
  void Upsert(const char* folder, const std::string& id, int32_t type, int64_t order, int32_t unread) {
    sqlite3_bind_text(upsert, 1, folder, -1, SQLITE_STATIC);
    Text(upsert, 2, id);
    sqlite3_bind_int(upsert, 3, type);
    sqlite3_bind_int(upsert, 4, 0);
    sqlite3_bind_int64(upsert, 5, order);
    sqlite3_bind_int(upsert, 6, unread);
    sqlite3_bind_int(upsert, 7, 0);
    Step(upsert);
  }
  int64_t Row(const std::string& id, int32_t type) {
    Text(row, 1, id);
    sqlite3_bind_int(row, 2, type);
    return Step(row);
  }
};

// Per change and per folder it belongs to ("all" and its typed folder): whether the chain holds it,
// its entry written, then the window's bottom entry and the chain's tail read for the report.
void BM_OnlineBurst1000_Floor(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  Floor f(w.dbPath);
  int round = 1000;
  int64_t order = kOrderBase + 50000000;
  const std::string bottom = ConvId(kConversations - 20);
  for (auto _ : state) {
    for (int k = 0; k < kBurst; ++k) {
      const int i = Spread(k, round);
      ++order;
      for (const char* folder : {"all", TypedFolder(ConvType(i))}) {
        benchmark::DoNotOptimize(f.Find(folder, ConvId(i), ConvType(i)));
        f.Upsert(folder, ConvId(i), ConvType(i), order, i % 3);
        benchmark::DoNotOptimize(f.Find(folder, bottom, ConvType(kConversations - 20)));
        benchmark::DoNotOptimize(f.Tail(folder));
      }
    }
    ++round;
  }
}

// The page's 20 rows written in one transaction and read back, their 20 entries written, and the
// 20 rows below the window read with their conversation rows.
void BM_AppendPage20_Floor(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  Floor f(w.dbPath);
  int n = 100000;
  for (auto _ : state) {
    ++n;
    f.conn.Exec("BEGIN");
    for (int j = 0; j < kPage; ++j) {
      const auto vo = Pulled(n, j);
      Floor::Text(f.insertRow, 1, vo.convId);
      sqlite3_bind_int(f.insertRow, 2, vo.convType);
      Floor::Text(f.insertRow, 3, vo.showName);
      sqlite3_bind_int64(f.insertRow, 4, vo.lastMsgSendTime);
      f.Step(f.insertRow);
    }
    f.conn.Exec("COMMIT");
    for (int j = 0; j < kPage; ++j) {
      const auto vo = Pulled(n, j);
      benchmark::DoNotOptimize(f.Row(vo.convId, vo.convType));
      f.Upsert("all", vo.convId, vo.convType, vo.lastMsgSendTime, 0);
    }
    const auto anchor = Pulled(n - 1, kPage - 1);
    benchmark::DoNotOptimize(f.Find("all", anchor.convId, anchor.convType));
    sqlite3_bind_text(f.after, 1, "all", -1, SQLITE_STATIC);
    sqlite3_bind_int(f.after, 2, 0);
    sqlite3_bind_int64(f.after, 3, anchor.lastMsgSendTime);
    Floor::Text(f.after, 4, anchor.convId);
    sqlite3_bind_int(f.after, 5, anchor.convType);
    sqlite3_bind_int(f.after, 6, kPage);
    std::vector<std::pair<std::string, int32_t>> keys;
    while (sqlite3_step(f.after) == SQLITE_ROW)
      keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(f.after, 0)), sqlite3_column_int(f.after, 1));
    sqlite3_reset(f.after);
    for (const auto& [id, type] : keys) benchmark::DoNotOptimize(f.Row(id, type));
  }
}

BENCHMARK(BM_OnlineBurst1000_Project)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnlineBurst1000_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppendPage20_Project)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AppendPage20_Floor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace folder_online

int main(int argc, char** argv) {
  return pc_bench::RunWithFloors(argc, argv,
                                 {{"online burst of 1,000", "BM_OnlineBurst1000_Project/real_time",
                                   "BM_OnlineBurst1000_Floor/real_time"},
                                  {"append page of 20", "BM_AppendPage20_Project/real_time",
                                   "BM_AppendPage20_Floor/real_time"}});
}
