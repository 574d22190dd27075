// The space unread badges of a signed-in account whose 10,000 conversations lie in "main" and 19
// other joined spaces: one forced reportSpaceUnreadCountsNow (the grouped count, the joined spaces
// of the slot, the stored counts and the events of every badge, the folder "all" and the total)
// beside its floor, the same grouped query run on a plain sqlite3 connection with the statement
// prepared once and the sums taken per space.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/floor_report.h"
#include "common/raw_conn.h"
#include "common/signed_in_engine.h"
#include "export/api_impl/conv/unread_reports/space_unread_report.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"

namespace space_unread_bench {
namespace {

using namespace pc;

// The count divides evenly by kSpaces, so SpaceOf gives every space exactly 500 rows. The size
// checks below rely on each of the 20 spaces owning at least one row.
constexpr int kConversations = 10000;
constexpr int kSpaces = 20;

// Deals the rows round-robin: 40 % 20 is 0 and lands in "main", while 41 lands in "space-1". The
// names run from "space-1" to "space-19", the same ones Seed puts in the joined list.
std::string SpaceOf(int i) { return i % kSpaces == 0 ? std::string("main") : "space-" + std::to_string(i % kSpaces); }

// The engine and its seeded account, shared by both benchmarks. A failed setup step leaves its
// text in error, which each benchmark must check before using the rest. Since env is declared
// before real, it outlives it on destruction.
struct World {
  pc_bench::BenchCoreEnv env;
  pc::testing::RealEngineCore real;
  std::string dbPath;
  std::string error;

  World() {
    error = pc_bench::SignInBenchEngine(env, real);
    if (error.empty()) Seed();
  }
  ~World() { real.Stop(); }

  void Seed() {
    // The cast yields null when the engine's database is not a db::DataBase; seeding then stops
    // with dbPath still empty.
    auto store = std::dynamic_pointer_cast<db::DataBase>(api_impl::engine_runtime::engineDB(*real.inst));
    if (!store) {
      error = "no account database";
      return;
    }
    dbPath = store->dbPath();
    std::vector<model_struct::LocalConversation> rows;
    for (int i = 0; i < kConversations; ++i) {
      model_struct::LocalConversation row;
      row.SpaceId = SpaceOf(i);
      row.ConvId = "conv-" + std::to_string(i);
      row.ConvType = i % 3 ? 100 : 101;
      row.ShowName = "conversation " + std::to_string(i);
      row.LastMsgSendTime = 1700000000000 + i;
      // With ReadUiSeq at 100, the unread count is i % 7, from 0 to 6: row 8 has 101 - 100 = 1,
      // row 7 has none.
      row.MaxUiSeq = 100 + i % 7;
      row.ReadUiSeq = 100;
      // Every eleventh row gets option 2, which the floor's CASE counts as 0. Its space still
      // appears in the grouped result.
      row.RecvOpt = i % 11 == 0 ? 2 : 0;
      rows.push_back(std::move(row));
    }
    const auto ctx = ccontext::WithOperationID(ccontext::Context::Background(), "bench");
    if (auto e = store->BatchInsertConversationList(ctx.get(), rows)) error = errs::Text(e);
    api_impl::joined_space::Json list = api_impl::joined_space::Json::array();
    // Starts at 1 because "main" has its own key beside the list: 19 listed spaces and "main" make
    // the 20 the project run checks for.
    for (int s = 1; s < kSpaces; ++s) list.push_back({{"spaceId", "space-" + std::to_string(s)}});
    api_impl::joined_space::saveJoinedSpaceSnapshot(real.inst->selectNodeId(), "acc1",
                                                    api_impl::joined_space::Json{{"main", {}}, {"list", list}});
  }
  // Built on the first call, ahead of either timed loop, so sign-in and seeding are not measured.
  static World& Get() {
    static World w;
    return w;
  }
};

using pc_bench::Fail;

void BM_ForcedSpaceReport_Project(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  for (auto _ : state) api_impl::unread_reports::reportSpaceUnreadCountsNow(*w.real.inst, "bench", /*force=*/true);
  const auto counts = api_impl::unread_reports::snapshotJoinedSpaceUnread(*w.real.inst).counts;
  if (counts.size() != kSpaces) state.SkipWithError("not every joined space was counted");
}

// The store's grouped statement, its rows summed per trimmed space.
constexpr const char* kFloorSumSql =
    "SELECT space_id, SUM(unread) FROM (SELECT space_id, CASE WHEN conv_type IN (200, 999) THEN 0 "
    "WHEN recv_opt >= 2 THEN 0 WHEN last_msg_send_time <= 0 THEN 0 WHEN hide_time > last_msg_send_time THEN 0 "
    "WHEN status = 3 THEN 0 WHEN max_ui_seq > MAX(read_ui_seq, self_clear_ui_seq, join_ui_seq, sys_clear_ui_seq) "
    "THEN MIN(max_ui_seq - MAX(read_ui_seq, self_clear_ui_seq, join_ui_seq, sys_clear_ui_seq), 2147483647) "
    "WHEN mark_unread != 0 THEN 1 ELSE 0 END AS unread FROM local_conversations_v2) GROUP BY space_id";

void BM_ForcedSpaceReport_Floor(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  pc_bench::RawConn raw(w.dbPath);
  // The statement takes each row's unread as max_ui_seq less the highest of its read, clear and
  // join marks, capped at 2147483647. The CASE tests run in order, so a row with recv_opt 2 gives
  // 0 before its sequences are looked at.
  sqlite3_stmt* st = raw.Prepare(kFloorSumSql);
  if (!st) {
    state.SkipWithError(raw.error.c_str());
    return;
  }
  for (auto _ : state) {
    std::map<std::string, int64_t> sums;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* space = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      sums[space ? space : ""] += sqlite3_column_int64(st, 1);
    }
    // Returns the statement to its start, so the next iteration runs the whole query again.
    sqlite3_reset(st);
    if (sums.size() != kSpaces) state.SkipWithError("not every space was summed");
    benchmark::DoNotOptimize(sums);
  }
}

BENCHMARK(BM_ForcedSpaceReport_Project)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForcedSpaceReport_Floor)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace space_unread_bench

int main(int argc, char** argv) {
  // The benchmarks are paired by name in strings the compiler cannot check, so renaming either
  // function means changing its string here too.
  return pc_bench::RunWithFloors(
      argc, argv, {{"forced space report 10k/20", "BM_ForcedSpaceReport_Project", "BM_ForcedSpaceReport_Floor"}},
      stderr);
}
