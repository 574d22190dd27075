// The folder tabs of a signed-in account whose space holds 10,000 conversations, all of them in the
// chain of "all" and of "filter_frd" or "filter_grp", with "all" open:
// - a burst of 1,000 online changes spread over the space, each handed to
//   applyOnlineFolderConvItems as the change road hands a changed conversation over;
// - applying a pulled page of 20 conversations in append mode (the engine write, the page's items,
//   their entries, the position, and the older rows sent to the host).
// Each beside its floor in plain code: the prescribed reads and writes as sqlite3 statements
// prepared once and, for the page, the list items and the event's JSON.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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
    // The message tables exist from the road's first list item on; made here, both sides find them
    // whichever runs first.
    for (const int32_t type : {100, 101})
      if (auto read = store->GetLatestActiveMessage(ctx.get(), type, ConvId(type == 100 ? 1 : 0), false); !read)
        error = errs::Text(read.error());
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
const char* const kInsertRowSql =
    "INSERT OR REPLACE INTO local_conversations_v2 (space_id, conv_id, conv_type, show_name, origin_name, avatar, "
    "hash_share, last_msg_id, last_message, ext_prop, local_draft_text, local_ex, last_msg_send_time, is_pinned, "
    "recv_opt, status) VALUES ('main', ?, ?, ?, '', '', '', '', '', '', '', '', ?, 0, 0, 0)";

struct Floor {
  pc_bench::RawConn conn;
  sqlite3_stmt* find;
  sqlite3_stmt* tail;
  sqlite3_stmt* upsert;
  explicit Floor(const std::string& path)
      : conn(path), find(conn.Prepare(kFindSql)), tail(conn.Prepare(kTailSql)), upsert(conn.Prepare(kUpsertSql)) {}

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

// ---- the append page's floor --------------------------------------------------------------------

// The columns a list item shows, for the conversations named in a JSON array of ids.
const char* const kItemRowsSql =
    "SELECT conv_type, conv_id, show_name, avatar, max_t_seq, max_ui_seq, read_ui_seq, recv_opt, is_pinned, "
    "last_msg_send_time, status, local_draft_text FROM local_conversations_v2 "
    "WHERE space_id = 'main' AND conv_id IN (SELECT value FROM json_each(?))";
const char* const kCountSql = "SELECT count(*) FROM local_folder_visible_conv WHERE space_id = 'main' AND folder_id = ?";
const char* const kPageStateSql =
    "INSERT OR REPLACE INTO local_folder_conv_page_state (space_id, folder_id, baseline, cursor, has_more) "
    "VALUES ('main', 'all', ?, ?, ?)";
const char* const kWatermarkReadSql = "SELECT cfg_value FROM kv_store_info WHERE cfg_key = 'sync_water_mark_key'";
const char* const kWatermarkWriteSql =
    "INSERT OR REPLACE INTO kv_store_info (cfg_key, cfg_value) VALUES ('sync_water_mark_key', ?)";
const char* const kFindEntrySql =
    "SELECT is_pinned, order_key, conv_id, conv_type FROM local_folder_visible_conv "
    "WHERE space_id = 'main' AND folder_id = 'all' AND conv_id = ? AND conv_type = ?";

// The newest shown message of each named conversation of one message table, in one statement.
std::string LatestSql(int32_t type) {
  const std::string table = "msg_conv_type_" + std::to_string(type);
  return "SELECT conv_id, content_type, content, send_time, t_seq, status FROM " + table +
         " WHERE rowid IN (SELECT (SELECT m.rowid FROM " + table +
         " AS m WHERE m.space_id = 'main' AND m.conv_id = ids.value AND m.status NOT IN (4,5) AND m.msg_kind != 1 "
         "AND NOT (m.content_type = 2101 AND m.msg_from = 200) ORDER BY m.send_time DESC, m.t_seq DESC LIMIT 1) "
         "FROM json_each(?) AS ids)";
}

struct ChainKey {
  int32_t pinned = 0;
  int64_t order = 0;
  std::string id;
  int32_t type = 0;
};

// The append page's prescribed work, each step once and in the road's order, in plain code:
// 1. the page's 20 conversations written in one transaction;
// 2. the page's list items: their rows read back in one statement, the newest shown message of
//    each (one statement per message table), each row mapped into its item, sorted in list order;
// 3. the page's 20 entries written;
// 4. the chain's length and tail (the summary of the append's log line);
// 5. the merge of the (empty) change list: the window bottom's entry and the chain's tail;
// 6. the sync state saved;
// 7. the baseline of "all": the watermark record read and decoded in a transaction, written only
//    when the baseline differs (it does not after the first page);
// 8. the report: the window bottom's entry and the chain's tail, the 20 entries below the bottom
//    with their rows, newest messages and list items, the event's JSON written and handed to the
//    host's listener, the window moved to the last row and the sync state saved again.
struct AppendFloor {
  pc_bench::RawConn conn;
  sqlite3_stmt* insertRow;
  sqlite3_stmt* itemRows;
  sqlite3_stmt* latest[2];
  sqlite3_stmt* upsert;
  sqlite3_stmt* count;
  sqlite3_stmt* tail;
  sqlite3_stmt* find;
  sqlite3_stmt* after;
  sqlite3_stmt* pageState;
  sqlite3_stmt* watermarkRead;
  sqlite3_stmt* watermarkWrite;
  ChainKey bottom;
  std::function<void(const std::string&)> listener;

  std::string node;

  AppendFloor(const std::string& path, std::string nodeId)
      : conn(path), insertRow(conn.Prepare(kInsertRowSql)), itemRows(conn.Prepare(kItemRowsSql)),
        latest{conn.Prepare(LatestSql(100)), conn.Prepare(LatestSql(101))}, upsert(conn.Prepare(kUpsertSql)),
        count(conn.Prepare(kCountSql)), tail(conn.Prepare(kTailSql)), find(conn.Prepare(kFindEntrySql)),
        after(conn.Prepare(kAfterSql)), pageState(conn.Prepare(kPageStateSql)),
        watermarkRead(conn.Prepare(kWatermarkReadSql)), watermarkWrite(conn.Prepare(kWatermarkWriteSql)) {
    bottom.id = ConvId(kConversations - 20);
    bottom.type = ConvType(kConversations - 20);
    node = std::move(nodeId);
    listener = [](const std::string& payload) { benchmark::DoNotOptimize(payload.data()); };
  }
  bool Ready() const { return conn.error.empty(); }

  static void Text(sqlite3_stmt* s, int i, const std::string& v) { sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT); }
  static void Drain(sqlite3_stmt* s) {
    while (sqlite3_step(s) == SQLITE_ROW) {
    }
    sqlite3_reset(s);
  }

  std::optional<ChainKey> FindEntry(const std::string& id, int32_t type) {
    Text(find, 1, id);
    sqlite3_bind_int(find, 2, type);
    std::optional<ChainKey> out;
    if (sqlite3_step(find) == SQLITE_ROW)
      out = ChainKey{sqlite3_column_int(find, 0), sqlite3_column_int64(find, 1), pc_bench::ColumnText(find, 2),
                     sqlite3_column_int(find, 3)};
    sqlite3_reset(find);
    return out;
  }
  void Tail() {
    sqlite3_bind_text(tail, 1, "all", -1, SQLITE_STATIC);
    Drain(tail);
  }

  // The list items of the named conversations, in list order.
  nlohmann::ordered_json Items(const std::vector<std::string>& ids) {
    struct Row {
      int32_t type;
      std::string id, show, avatar, draft;
      int64_t maxT, maxUi, readUi, order;
      int32_t recv, pinned, status;
    };
    std::vector<Row> rows;
    const std::string list = nlohmann::json(ids).dump();
    Text(itemRows, 1, list);
    while (sqlite3_step(itemRows) == SQLITE_ROW) {
      using pc_bench::ColumnText;
      rows.push_back(Row{sqlite3_column_int(itemRows, 0), ColumnText(itemRows, 1), ColumnText(itemRows, 2),
                         ColumnText(itemRows, 3), ColumnText(itemRows, 11), sqlite3_column_int64(itemRows, 4),
                         sqlite3_column_int64(itemRows, 5), sqlite3_column_int64(itemRows, 6),
                         sqlite3_column_int64(itemRows, 9), sqlite3_column_int(itemRows, 7),
                         sqlite3_column_int(itemRows, 8), sqlite3_column_int(itemRows, 10)});
    }
    sqlite3_reset(itemRows);
    std::vector<std::string> byTable[2];
    for (const auto& r : rows) byTable[r.type == 101 ? 1 : 0].push_back(r.id);
    std::unordered_map<std::string, std::pair<std::string, int64_t>> newest;
    for (int t = 0; t < 2; ++t) {
      if (byTable[t].empty()) continue;
      Text(latest[t], 1, nlohmann::json(byTable[t]).dump());
      while (sqlite3_step(latest[t]) == SQLITE_ROW)
        newest[pc_bench::ColumnText(latest[t], 0)] = {pc_bench::ColumnText(latest[t], 2),
                                                      sqlite3_column_int64(latest[t], 3)};
      sqlite3_reset(latest[t]);
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return std::tie(a.pinned, a.order, a.id, a.type) > std::tie(b.pinned, b.order, b.id, b.type);
    });
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& r : rows) {
      nlohmann::ordered_json item = {
          {"uniqueId", "parlova#main#" + std::to_string(r.type) + "#" + r.id},
          {"spaceId", "main"},
          {"nodeId", node},
          {"convType", r.type},
          {"convId", r.id},
          {"showName", r.show},
          {"avatar", nlohmann::ordered_json::parse(r.avatar.empty() ? "{}" : r.avatar, nullptr, false)},
          {"unreadCount", std::max<int64_t>(0, r.maxUi - r.readUi)},
          {"recvOpt", r.recv},
          {"lastMsgSeq", r.maxT},
          {"draftTextMsg", r.draft},
          {"isPinned", r.pinned == 1},
          {"orderKey", r.order},
          {"lastUpdate", r.order},
          {"isWaitDelete", r.status == 2}};
      if (auto it = newest.find(r.id); it != newest.end()) {
        const auto content = nlohmann::json::parse(it->second.first, nullptr, false);
        const std::string line =
            content.is_object() && content.contains("text") ? content["text"].get<std::string>() : "[message]";
        item["lastMsgText"] = {{"text", line}, {"actions", ""}};
        item["orderKey"] = it->second.second;
        item["lastUpdate"] = it->second.second;
      }
      items.push_back(std::move(item));
    }
    return items;
  }

  void SaveState(int64_t baseline, const std::string& cursor, bool more) {
    sqlite3_bind_int64(pageState, 1, baseline);
    Text(pageState, 2, cursor);
    sqlite3_bind_int(pageState, 3, more ? 1 : 0);
    Drain(pageState);
  }

  void SaveBaseline(int64_t baseline) {
    conn.Exec("BEGIN");
    std::string stored;
    if (sqlite3_step(watermarkRead) == SQLITE_ROW) stored = pc_bench::ColumnText(watermarkRead, 0);
    sqlite3_reset(watermarkRead);
    auto w = nlohmann::ordered_json::parse(stored.empty() ? "{}" : stored, nullptr, false);
    if (!w.is_object()) w = nlohmann::ordered_json::object();
    auto& spaces = w["spaces"];
    if (!spaces.is_array()) spaces = nlohmann::ordered_json::array();
    nlohmann::ordered_json* entry = nullptr;
    for (auto& s : spaces)
      if (s.value("spaceId", "") == "main") entry = &s;
    if (!entry) {
      spaces.push_back({{"spaceId", "main"}, {"convBaseline", 0}});
      entry = &spaces.back();
    }
    if ((*entry).value("convBaseline", int64_t{0}) != baseline) {
      (*entry)["convBaseline"] = baseline;
      Text(watermarkWrite, 1, w.dump());
      Drain(watermarkWrite);
    }
    conn.Exec("COMMIT");
  }

  // The number of older rows sent.
  size_t Run(int n) {
    std::vector<vymodel::ConvVO> page;
    for (int j = 0; j < kPage; ++j) page.push_back(Pulled(n, j));
    // 1. the engine write
    conn.Exec("BEGIN");
    for (const auto& vo : page) {
      Text(insertRow, 1, vo.convId);
      sqlite3_bind_int(insertRow, 2, vo.convType);
      Text(insertRow, 3, vo.showName);
      sqlite3_bind_int64(insertRow, 4, vo.lastMsgSendTime);
      Drain(insertRow);
    }
    conn.Exec("COMMIT");
    // 2. the page's items
    std::vector<std::string> ids;
    for (const auto& vo : page) ids.push_back(vo.convId);
    const auto pageItems = Items(ids);
    // 3. their entries
    for (const auto& item : pageItems) {
      sqlite3_bind_text(upsert, 1, "all", -1, SQLITE_STATIC);
      Text(upsert, 2, item["convId"].get_ref<const std::string&>());
      sqlite3_bind_int(upsert, 3, item["convType"].get<int32_t>());
      sqlite3_bind_int(upsert, 4, item["isPinned"].get<bool>() ? 1 : 0);
      sqlite3_bind_int64(upsert, 5, item["orderKey"].get<int64_t>());
      sqlite3_bind_int64(upsert, 6, item["unreadCount"].get<int64_t>());
      sqlite3_bind_int(upsert, 7, item["recvOpt"].get<int32_t>());
      Drain(upsert);
    }
    // 4. the chain's summary
    sqlite3_bind_text(count, 1, "all", -1, SQLITE_STATIC);
    Drain(count);
    Tail();
    // 5. the merge's gate and tail
    benchmark::DoNotOptimize(FindEntry(bottom.id, bottom.type));
    Tail();
    // 6. the position
    const std::string cursor = std::to_string(20 * (n + 1));
    SaveState(1, cursor, true);
    // 7. the baseline
    SaveBaseline(1);
    // 8. the report
    const auto anchor = FindEntry(bottom.id, bottom.type);
    Tail();
    if (!anchor) return 0;
    sqlite3_bind_text(after, 1, "all", -1, SQLITE_STATIC);
    sqlite3_bind_int(after, 2, anchor->pinned);
    sqlite3_bind_int64(after, 3, anchor->order);
    Text(after, 4, anchor->id);
    sqlite3_bind_int(after, 5, anchor->type);
    sqlite3_bind_int(after, 6, kPage);
    std::vector<std::string> older;
    ChainKey last;
    while (sqlite3_step(after) == SQLITE_ROW) {
      last = ChainKey{0, 0, pc_bench::ColumnText(after, 0), sqlite3_column_int(after, 1)};
      older.push_back(last.id);
    }
    sqlite3_reset(after);
    if (older.empty()) return 0;
    const auto olderItems = Items(older);
    const nlohmann::ordered_json payload = {{"nodeId", node}, {"folderId", "all"}, {"convList", olderItems}};
    listener(payload.dump());
    bottom = last;
    SaveState(1, cursor, true);
    return olderItems.size();
  }
};

void BM_AppendPage20_Floor(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  AppendFloor f(w.dbPath, w.node);
  if (!f.Ready()) return Fail(state, f.conn.error);
  int n = 100000;
  for (auto _ : state)
    if (f.Run(++n) != kPage) return Fail(state, "the floor sent no full page of older rows");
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
