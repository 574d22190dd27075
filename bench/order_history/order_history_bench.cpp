// Ordered history of one conversation of N stored messages (--messages, 100000), all local and the
// newest known sequence equal to the newest stored one, so nothing is pulled. Each case runs four
// ways: the engine page alone (the page loader with its cursor), the whole host call (frame,
// mapping to the host's JSON, answer) with the seams the loaded library installs, taken as a lean
// host takes it (the next cursor read from the text), and two floors in plain sqlite3 with
// statements prepared once: the page's floor does the reads a page prescribes (cursor, watermark,
// pull floor, the page with its end probe, special states); the call's floor adds the call's info
// lines, the messages mapped into the host's JSON and the answer's text. All count the processor
// time of the whole process, so the call's worker thread counts as the benchmark thread does.
//   first    the first older page of 20
//   old200   200 consecutive older pages of 20 from the newest message
//   new200   200 consecutive newer pages of 20 from the middle
//   mid      a window of 20 around a message in the middle (an older and a newer half)
// The library copies its log lines to standard output: run with > /dev/null, figures on stderr.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "common/chat_log_row.h"
#include "common/floor_log_lines.h"
#include "common/floor_report.h"
#include "common/own_flags.h"
#include "common/raw_conn.h"
#include "common/signed_in_engine.h"
#include "engine_fake.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/msg/history/history_page_load.h"
#include "export/api_impl/msg/history/order_calls.h"
#include "export/api_impl/msg/history/order_cursor.h"
#include "export/api_intf/caller_waits.h"
#include "real_engine_core.h"
#include "vylog/vylog.h"

namespace {

namespace fs = std::filesystem;
namespace mh = pc::api_impl::msg_history;
using pc::model_struct::LocalChatLog;

constexpr const char* kSpace = "main";
constexpr const char* kConv = "big";
constexpr int32_t kConvType = 100;
constexpr int kCount = 20;
constexpr int kMaxPages = 200;
constexpr int64_t kBaseTime = 1700000000000;

int64_t g_messages = 100000;

// 200 pages, fewer when a small run's half conversation holds less.
int Pages() { return static_cast<int>(std::min<int64_t>(kMaxPages, g_messages / 2 / kCount - 1)); }

using pc_bench::Fail;

using pc_bench::ColumnText;
using pc_bench::ReadChatLogRow;
constexpr const char* kColumns = pc_bench::kChatLogColumns;

LocalChatLog Row(int64_t seq) {
  LocalChatLog row;
  row.SpaceId = kSpace;
  row.ConvId = kConv;
  row.ConvType = kConvType;
  row.ClientMsgID = std::string(kConv) + "-m" + std::to_string(seq);
  row.ServerMsgID = "s" + row.ClientMsgID;
  row.Seq = seq;
  row.UiSeq = seq;
  row.SendID = seq % 2 ? kConv : "acc1";
  row.RecvID = seq % 2 ? "acc1" : kConv;
  row.SessionType = kConvType;
  row.MsgFrom = 100;
  row.ContentType = 101;
  row.Content = R"({"content":"an ordinary message of some length, number )" + std::to_string(seq) + R"("})";
  row.Status = 2;
  row.SendTime = kBaseTime + seq;
  row.CreateTime = row.SendTime;
  return row;
}

// A signed-in engine over the development node, its store seeded once for the whole run.
class World : public pc_bench::BenchCoreEnv {
 public:
  static World& Get() { return pc_bench::TheWorld<World>(); }

  std::string error;
  pc::testing::RealEngineCore real;
  std::string dbPath;

  pc::ccontext::ContextPtr Ctx() { return pc::api_impl::guard::instCtx(real.inst.get(), "bench"); }
  mh::HistoryEngine Engine() { return pc::api_impl::engine_runtime::conversationOf(*real.inst); }

 private:
  friend World& pc_bench::TheWorld<World>();
  std::string Start() {
    if (std::string err = pc_bench::SignInBenchEngine(*this, real); !err.empty()) return err;
    mh::Install();
    auto db = pc::api_impl::engine_runtime::engineDB(*real.inst);
    pc::model_struct::LocalConversation conv;
    conv.SpaceId = kSpace;
    conv.ConvId = kConv;
    conv.ConvType = kConvType;
    conv.ShowName = "Peer";
    conv.MaxTSeq = g_messages;
    if (auto err = db->InsertConversation(nullptr, conv)) return "conversation row: " + pc::errs::Text(err);
    for (int64_t from = 1; from <= g_messages; from += 1000) {
      std::vector<LocalChatLog> batch;
      for (int64_t s = from; s < from + 1000 && s <= g_messages; ++s) batch.push_back(Row(s));
      if (auto err = db->BatchInsertMessageList(nullptr, kConvType, kConv, batch)) return "seed: " + pc::errs::Text(err);
    }
    for (const auto& e : fs::recursive_directory_iterator(base_)) {
      if (e.is_regular_file() && e.path().extension() == ".db") {
        sqlite3* probe = nullptr;
        if (sqlite3_open_v2(e.path().c_str(), &probe, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
          sqlite3_stmt* s = nullptr;
          const std::string q = "SELECT count(*) FROM msg_conv_type_100 WHERE conv_id = 'big'";
          if (sqlite3_prepare_v2(probe, q.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
              sqlite3_column_int64(s, 0) == g_messages) {
            dbPath = e.path().string();
          }
          sqlite3_finalize(s);
        }
        sqlite3_close_v2(probe);
      }
    }
    if (dbPath.empty()) return "account database not found";
    return {};
  }
};

// ---- the engine page ------------------------------------------------------------------------

mh::HistoryRequest Request(const mh::OrderCursor& cursor) {
  mh::HistoryRequest req;
  req.SpaceId = kSpace;
  req.ConvType = kConvType;
  req.ConvId = kConv;
  req.StartClientMsgID = cursor.startClientMsgID;
  req.StartSeq = cursor.startSeq;
  req.StartTime = cursor.startTime;
  req.Count = kCount;
  return req;
}

// One engine page from the host's cursor; the lowest and highest sequence it holds.
bool EnginePage(World& w, const pc::ccontext::ContextPtr& ctx, const mh::HistoryEngine& engine, bool newer,
                int64_t lastSeq, int64_t& minSeq, int64_t& maxSeq) {
  const mh::OrderCursor cursor = newer ? mh::resolveNewerExclusiveCursor(ctx, engine, kConvType, kConv, lastSeq)
                                       : mh::resolveOlderExclusiveCursor(ctx, engine, kConvType, kConv, lastSeq);
  // As the call: the watermark its cursor read gives the page's path (and a newer page's tip).
  const auto& mark = cursor.mark;
  const int64_t tip = newer ? mh::orderTip(*mark) : cursor.tip;
  auto page = mh::loadOrderHistoryPage(*w.real.inst, ctx, "bench", engine, false, false, newer, tip, Request(cursor),
                                       mark ? &*mark : nullptr);
  if (!page || page->MessageList.size() != static_cast<size_t>(kCount)) return false;
  minSeq = maxSeq = page->MessageList.front().Seq;
  for (const auto& m : page->MessageList) {
    minSeq = std::min(minSeq, m.Seq);
    maxSeq = std::max(maxSeq, m.Seq);
  }
  benchmark::DoNotOptimize(page);
  return true;
}

void RunEngine(benchmark::State& state, bool newer, int pages, int64_t start) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  pc::api_impl::guard::CallSpaceBinding space(kSpace);
  const auto ctx = w.Ctx();
  const auto engine = w.Engine();
  for (auto _ : state) {
    int64_t cursor = start;
    for (int i = 0; i < pages; ++i) {
      int64_t lo = 0;
      int64_t hi = 0;
      if (!EnginePage(w, ctx, engine, newer, cursor, lo, hi)) return Fail(state, "engine page failed");
      cursor = newer ? hi : lo;
    }
  }
}

void BM_First_Engine(benchmark::State& state) { RunEngine(state, false, 1, 0); }
void BM_Old200_Engine(benchmark::State& state) { RunEngine(state, false, Pages(), 0); }
void BM_New200_Engine(benchmark::State& state) { RunEngine(state, true, Pages(), g_messages / 2); }
void BM_Mid_Engine(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  pc::api_impl::guard::CallSpaceBinding space(kSpace);
  const auto ctx = w.Ctx();
  const auto engine = w.Engine();
  const int64_t anchor = g_messages / 2;
  for (auto _ : state) {
    int64_t lo = 0;
    int64_t hi = 0;
    if (!EnginePage(w, ctx, engine, false, anchor + 1, lo, hi) || !EnginePage(w, ctx, engine, true, anchor, lo, hi)) {
      return Fail(state, "engine window failed");
    }
  }
}

// ---- the host call --------------------------------------------------------------------------

using Call = void (pc::api_impl::core::Core::*)(const std::string&, const std::string&, pc::api_intf::RltCallbackPtr);

// The call's answer text; empty when it failed.
std::string HostCallText(World& w, Call call, int64_t lastSeq) {
  const nlohmann::json params = {{"spaceId", kSpace}, {"convId", kConv}, {"convType", kConvType},
                                 {"lastSeq", lastSeq}, {"count", kCount}};
  auto rec = std::make_shared<pc::test_support::AnswerRecorder>();
  {
    // As the C entry point: this thread only waits for the answer.
    pc::api_intf::CallerWaitsScope waits;
    ((*w.real.core).*call)(params.dump(), "bench", rec);
  }
  auto answer = rec->Wait();
  return answer.ok ? std::move(answer.data) : std::string();
}

// The next cursor as a lean host reads it: the answer's "curSeq" taken from the text, the rest
// left unparsed, so that the host's own decoding does not count against the library.
int64_t CurSeqOf(const std::string& text) {
  constexpr std::string_view key = R"("curSeq":)";
  const size_t at = text.rfind(key);
  return at == std::string::npos ? 0 : std::strtoll(text.c_str() + at + key.size(), nullptr, 10);
}

void RunCalls(benchmark::State& state, Call call, int pages, int64_t start) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  // The first page checked in full once, then the timed pages taken leanly.
  const auto first = nlohmann::json::parse(HostCallText(w, call, start), nullptr, false);
  if (!first.is_object() || first["msgs"].size() != static_cast<size_t>(kCount) ||
      (first.contains("curSeq") && first["curSeq"].get<int64_t>() < 1)) {
    return Fail(state, "host call failed");
  }
  for (auto _ : state) {
    int64_t cursor = start;
    for (int i = 0; i < pages; ++i) {
      const std::string page = HostCallText(w, call, cursor);
      if (page.empty()) return Fail(state, "host call failed");
      cursor = CurSeqOf(page);
    }
  }
}

void BM_First_Call(benchmark::State& state) { RunCalls(state, &pc::api_impl::core::Core::MsgGetOrderOldMsgList, 1, 0); }
void BM_Old200_Call(benchmark::State& state) {
  RunCalls(state, &pc::api_impl::core::Core::MsgGetOrderOldMsgList, Pages(), 0);
}
void BM_New200_Call(benchmark::State& state) {
  RunCalls(state, &pc::api_impl::core::Core::MsgGetOrderNewMsgList, Pages(), g_messages / 2);
}
void BM_Mid_Call(benchmark::State& state) {
  RunCalls(state, &pc::api_impl::core::Core::MsgGetOrderMidMsgList, 1, g_messages / 2);
}

// ---- the floor ------------------------------------------------------------------------------

// The reads a page prescribes, each once, with statements prepared once: the conversation row (the
// newest known sequence, the last send time and the pull floor's join and clear sequences), the
// cursor's message by sequence, the newest stored sequence (the watermark), the page's rows with one
// more as the end probe, and the special states of the page's messages.
struct Floor {
  pc_bench::RawConn raw;
  sqlite3_stmt* conv = nullptr;
  sqlite3_stmt* bySeq = nullptr;
  sqlite3_stmt* localMax = nullptr;
  sqlite3_stmt* older = nullptr;
  sqlite3_stmt* newer = nullptr;
  sqlite3_stmt* states = nullptr;
  explicit Floor(const std::string& path) : raw(path) {
    conv = raw.Prepare(
        "SELECT max_t_seq, last_msg_send_time, join_t_seq, self_clear_t_seq, sys_clear_t_seq FROM "
        "local_conversations_v2 WHERE space_id = ? AND conv_type = ? AND conv_id = ?");
    bySeq = raw.Prepare(std::string("SELECT ") + kColumns +
                        " FROM msg_conv_type_100 WHERE space_id = ? AND conv_id = ? AND t_seq = ? LIMIT 1");
    localMax = raw.Prepare("SELECT IFNULL(max(t_seq),0) FROM msg_conv_type_100 WHERE space_id = ? AND conv_id = ?");
    const std::string base = std::string("SELECT ") + kColumns +
                             " FROM msg_conv_type_100 WHERE space_id = ? AND conv_id = ? AND "
                             "(send_time, t_seq, client_msg_id) ";
    older = raw.Prepare(base + "< (?, ?, ?) ORDER BY send_time DESC, t_seq DESC, client_msg_id DESC LIMIT ?");
    newer = raw.Prepare(base + "> (?, ?, ?) ORDER BY send_time ASC, t_seq ASC, client_msg_id ASC LIMIT ?");
    std::string in = "?";
    for (int i = 1; i < kCount; ++i) in += ",?";
    states = raw.Prepare(
        "SELECT space_id, conv_id, conv_type, msg_id, status FROM local_msg_special_status WHERE space_id = ? AND "
        "conv_type = ? AND conv_id = ? AND msg_id IN (" + in + ")");
  }
  bool Ready() const { return conv && bySeq && localMax && older && newer && states; }

  static void BindKey(sqlite3_stmt* s) {
    sqlite3_bind_text(s, 1, kSpace, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, kConv, -1, SQLITE_STATIC);
  }
  // The stored message with this sequence, if any.
  std::optional<LocalChatLog> MessageAt(int64_t seq) {
    BindKey(bySeq);
    sqlite3_bind_int64(bySeq, 3, seq);
    std::optional<LocalChatLog> out;
    if (sqlite3_step(bySeq) == SQLITE_ROW) out = ReadChatLogRow(bySeq);
    sqlite3_reset(bySeq);
    return out;
  }

  // One page from the host's cursor `seq` (towards newer, or a first older page when `seq` is past
  // the newest), nearest first.
  std::vector<LocalChatLog> PageRows(bool towardsNewer, int64_t seq) {
    sqlite3_bind_text(conv, 1, kSpace, -1, SQLITE_STATIC);
    sqlite3_bind_int(conv, 2, kConvType);
    sqlite3_bind_text(conv, 3, kConv, -1, SQLITE_STATIC);
    int64_t maxTSeq = 0;
    int64_t lastSendTime = 0;
    int64_t floorSeq = 0;
    if (sqlite3_step(conv) == SQLITE_ROW) {
      maxTSeq = sqlite3_column_int64(conv, 0);
      lastSendTime = sqlite3_column_int64(conv, 1);
      floorSeq = std::max({sqlite3_column_int64(conv, 2), sqlite3_column_int64(conv, 3), sqlite3_column_int64(conv, 4)});
    }
    sqlite3_reset(conv);
    benchmark::DoNotOptimize(floorSeq);

    int64_t startTime = 0;
    std::string startId;
    int64_t startSeq = seq;
    // An older cursor always looks up the newest known message (its send time bounds a first page).
    const std::optional<LocalChatLog> top = towardsNewer ? std::nullopt : MessageAt(maxTSeq);
    if (!towardsNewer && seq > maxTSeq) {
      startTime = std::max(lastSendTime + 1, top ? top->SendTime + 1 : 0);
      startSeq = maxTSeq + 1;
    } else if (auto at = MessageAt(seq)) {
      startTime = at->SendTime;
      startId = at->ClientMsgID;
    }

    BindKey(localMax);
    int64_t newest = 0;
    if (sqlite3_step(localMax) == SQLITE_ROW) newest = sqlite3_column_int64(localMax, 0);
    sqlite3_reset(localMax);
    benchmark::DoNotOptimize(newest);

    sqlite3_stmt* s = towardsNewer ? newer : older;
    BindKey(s);
    sqlite3_bind_int64(s, 3, startTime);
    sqlite3_bind_int64(s, 4, startSeq);
    sqlite3_bind_text(s, 5, startId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(s, 6, kCount + 1);
    std::vector<LocalChatLog> rows;
    while (sqlite3_step(s) == SQLITE_ROW) rows.push_back(ReadChatLogRow(s));
    sqlite3_reset(s);
    if (rows.size() > static_cast<size_t>(kCount)) rows.resize(kCount);

    sqlite3_bind_text(states, 1, kSpace, -1, SQLITE_STATIC);
    sqlite3_bind_int(states, 2, kConvType);
    sqlite3_bind_text(states, 3, kConv, -1, SQLITE_STATIC);
    for (int i = 0; i < kCount; ++i) {
      const char* id = i < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(i)].ClientMsgID.c_str() : "";
      sqlite3_bind_text(states, 4 + i, id, -1, SQLITE_TRANSIENT);
    }
    int marked = 0;
    while (sqlite3_step(states) == SQLITE_ROW) ++marked;
    sqlite3_reset(states);
    benchmark::DoNotOptimize(marked);
    return rows;
  }

  // The sequence of the page's far end, -1 when it is not a whole page.
  int64_t Page(bool towardsNewer, int64_t seq) {
    const std::vector<LocalChatLog> rows = PageRows(towardsNewer, seq);
    benchmark::DoNotOptimize(rows);
    return rows.size() == static_cast<size_t>(kCount) ? rows.back().Seq : -1;
  }
};

// What the host call adds to the page in plain code: the call's three info lines (begin with the
// cursor, the path taken, done with the page's span), the page's messages mapped into the host's
// JSON oldest first and the answer written as text. It leaves out the call's frame (the task, the
// parameters decoded, the conversation ensured), which plain code has no cheaper form of.
class CallFloor {
 public:
  explicit CallFloor(const std::string& dbPath) : page_(dbPath), lines_(dbPath + ".floor-call.log") {}
  bool Ready() const { return page_.Ready(); }
  const std::string& Error() const { return page_.raw.error; }

  // The answer's text and its far end's sequence (-1 when it is not a whole page).
  int64_t Call(const char* name, bool towardsNewer, int64_t seq) {
    lines_.Line("info", std::string(name) + " begin convId=" + kConv + " lastSeq=" + std::to_string(seq) +
                            " count=" + std::to_string(kCount) + " forceLocal=false");
    std::vector<LocalChatLog> rows = page_.PageRows(towardsNewer, seq);
    if (rows.size() != static_cast<size_t>(kCount)) return -1;
    const int64_t farEnd = rows.back().Seq;
    lines_.Line("info", "orderHistory path=localOnly startSeq=" + std::to_string(seq) +
                            " localCount=" + std::to_string(rows.size()));
    if (!towardsNewer) std::reverse(rows.begin(), rows.end());
    nlohmann::json msgs = nlohmann::json::array();
    for (const auto& r : rows) msgs.push_back(HostMessage(r));
    const std::string answer =
        nlohmann::json{{"curSeq", farEnd}, {"hasMore", true}, {"msgs", std::move(msgs)}}.dump();
    benchmark::DoNotOptimize(answer.data());
    lines_.Line("info", std::string(name) + " done convId=" + kConv + " lastSeq=" + std::to_string(seq) +
                            " outCount=" + std::to_string(rows.size()) + " curSeq=" + std::to_string(farEnd));
    return farEnd;
  }

  // A window around `anchor`: its older half (the anchor included) and its newer half as one answer.
  bool Window(int64_t anchor) {
    lines_.Line("info", "MsgGetOrderMidMsgList begin convId=" + std::string(kConv) + " anchor=" + std::to_string(anchor));
    std::vector<LocalChatLog> older = page_.PageRows(false, anchor + 1);
    const std::vector<LocalChatLog> newer = page_.PageRows(true, anchor);
    if (older.size() != static_cast<size_t>(kCount) || newer.size() != static_cast<size_t>(kCount)) return false;
    std::reverse(older.begin(), older.end());
    nlohmann::json msgs = nlohmann::json::array();
    for (size_t i = older.size() - kCount / 2; i < older.size(); ++i) msgs.push_back(HostMessage(older[i]));
    for (size_t i = 0; i < static_cast<size_t>(kCount - kCount / 2); ++i) msgs.push_back(HostMessage(newer[i]));
    const std::string answer =
        nlohmann::json{{"hasMoreNewer", true}, {"hasMoreOlder", true}, {"msgs", std::move(msgs)}}.dump();
    benchmark::DoNotOptimize(answer.data());
    lines_.Line("info", "MsgGetOrderMidMsgList done convId=" + std::string(kConv) + " anchor=" + std::to_string(anchor) +
                            " outCount=" + std::to_string(kCount));
    return true;
  }

 private:
  static nlohmann::json HostMessage(const LocalChatLog& r) {
    return {{"msgId", r.ClientMsgID}, {"nodeId", "parlova-node-0001"}, {"spaceId", r.SpaceId},
            {"convId", r.ConvId},     {"convType", r.ConvType},        {"timestamp", r.SendTime},
            {"sender", r.SendID},     {"tSeq", r.Seq},                 {"uiSeq", r.UiSeq},
            {"status", r.Status},     {"isSelf", r.SendID == "acc1"},  {"isRemind", false},
            {"elemType", r.ContentType}, {"senderAvatar", nlohmann::json::object()},
            {"textElem", nlohmann::json::parse(r.Content, nullptr, false)}};
  }

  Floor page_;
  pc_bench::FloorLogLines lines_;
};

void RunFloor(benchmark::State& state, bool towardsNewer, int pages, int64_t start) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  Floor f(w.dbPath);
  if (!f.Ready()) return Fail(state, "floor statements: " + f.raw.error);
  for (auto _ : state) {
    int64_t cursor = start;
    for (int i = 0; i < pages; ++i) {
      cursor = f.Page(towardsNewer, cursor);
      if (cursor < 0) return Fail(state, "floor page failed");
    }
  }
}

void BM_First_Raw(benchmark::State& state) { RunFloor(state, false, 1, g_messages + 1); }
void BM_Old200_Raw(benchmark::State& state) { RunFloor(state, false, Pages(), g_messages + 1); }
void BM_New200_Raw(benchmark::State& state) { RunFloor(state, true, Pages(), g_messages / 2); }
void BM_Mid_Raw(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  Floor f(w.dbPath);
  if (!f.Ready()) return Fail(state, "floor statements: " + f.raw.error);
  const int64_t anchor = g_messages / 2;
  for (auto _ : state) {
    if (f.Page(false, anchor + 1) < 0 || f.Page(true, anchor) < 0) return Fail(state, "floor window failed");
  }
}

void RunCallFloor(benchmark::State& state, const char* name, bool towardsNewer, int pages, int64_t start) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  CallFloor f(w.dbPath);
  if (!f.Ready()) return Fail(state, "floor statements: " + f.Error());
  for (auto _ : state) {
    int64_t cursor = start;
    for (int i = 0; i < pages; ++i) {
      cursor = f.Call(name, towardsNewer, cursor);
      if (cursor < 0) return Fail(state, "floor call failed");
    }
  }
}

void BM_First_CallRaw(benchmark::State& state) {
  RunCallFloor(state, "MsgGetOrderOldMsgList", false, 1, g_messages + 1);
}
void BM_Old200_CallRaw(benchmark::State& state) {
  RunCallFloor(state, "MsgGetOrderOldMsgList", false, Pages(), g_messages + 1);
}
void BM_New200_CallRaw(benchmark::State& state) {
  RunCallFloor(state, "MsgGetOrderNewMsgList", true, Pages(), g_messages / 2);
}

void BM_Mid_CallRaw(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  CallFloor f(w.dbPath);
  if (!f.Ready()) return Fail(state, "floor statements: " + f.Error());
  for (auto _ : state) {
    if (!f.Window(g_messages / 2)) return Fail(state, "floor window failed");
  }
}

BENCHMARK(BM_First_Engine)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_First_Call)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_First_Raw)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_First_CallRaw)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Old200_Engine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Old200_Call)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Old200_Raw)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Old200_CallRaw)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_New200_Engine)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_New200_Call)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_New200_Raw)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_New200_CallRaw)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Mid_Engine)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Mid_Call)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Mid_Raw)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Mid_CallRaw)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// Own flags first; the rest go to Google Benchmark.
}  // namespace

int main(int argc, char** argv) {
  pc_bench::TakeInt64Flags(argc, argv, {{"--messages=", &g_messages, 1000}});
  benchmark::Initialize(&argc, argv);
  pc_bench::FloorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  pc_bench::PrintFloors(reporter,
                        {
                            {"first old page, engine", "BM_First_Engine/process_time", "BM_First_Raw/process_time"},
                            {"first old page, call", "BM_First_Call/process_time", "BM_First_CallRaw/process_time"},
                            {"200 old pages, engine", "BM_Old200_Engine/process_time", "BM_Old200_Raw/process_time"},
                            {"200 old pages, call", "BM_Old200_Call/process_time", "BM_Old200_CallRaw/process_time"},
                            {"200 new pages, engine", "BM_New200_Engine/process_time", "BM_New200_Raw/process_time"},
                            {"200 new pages, call", "BM_New200_Call/process_time", "BM_New200_CallRaw/process_time"},
                            {"mid window, engine", "BM_Mid_Engine/process_time", "BM_Mid_Raw/process_time"},
                            {"mid window, call", "BM_Mid_Call/process_time", "BM_Mid_CallRaw/process_time"},
                        },
                        stderr);
  benchmark::Shutdown();
  return pc_bench::AnyFailed() ? 1 : 0;
}
