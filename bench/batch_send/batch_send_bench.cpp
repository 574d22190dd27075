// One text to N conversations of one space in one MsgBatchSend through the loaded library, against
// the development node (every copy accepted): the time until the call answers, as messages per
// second, with the bytes of task JSON the run wrote (the task is saved after every target) and the
// events it raised. Beside it, the floor: plain sqlite3 statements, prepared once, writing the same
// N sending rows and the same N + 2 task rows, each in its own statement as the run writes them.
//
// Own flag (before Google Benchmark's): --conversations=N (1000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/bench_host.h"
#include "common/floor_report.h"
#include "common/raw_conn.h"
#include "compat/vymodel/conversation.h"
#include "internal/interaction/ws_envelope.h"
#include "tools/devnode/messaging_api.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pc_bench::RawConn;

constexpr const char* kAccount = "acc-bench-batch";
constexpr const char* kSpace = "main";
constexpr auto kLimit = std::chrono::seconds(120);

int g_conversations = 1000;

using pc_bench::Fail;

std::string Peer(int i) { return "peer-" + std::to_string(i); }

using pc_bench::ColumnText;

struct World {
  pc_bench::BenchHost host;
  std::string params;
  std::string error;
  int runs = 0;
  std::string lastTaskId;

  World() {
    error = host.Prepare();
    if (error.empty()) error = host.StartUp();
    if (error.empty()) error = host.SignIn(kAccount);
    if (!error.empty()) return;
    json targets = json::array();
    for (int i = 0; i < g_conversations; ++i) {
      pc::vymodel::ConvVO vo;
      vo.spaceId = kSpace;
      vo.convType = 100;
      vo.convId = Peer(i);
      vo.showName = "Name " + Peer(i);
      vo.hashShare = "hash-share-" + Peer(i);
      host.node().messaging().details().Set(vo);
      targets.push_back({{"nodeId", "n1"}, {"spaceId", kSpace}, {"convType", 100}, {"convId", Peer(i)}});
    }
    const json msg{{"nodeId", "n1"}, {"convType", 100}, {"elemType", 1}, {"textElem", {{"text", "to everyone"}}}};
    params = json{{"conv", targets.dump()}, {"msg", msg.dump()}}.dump();
    // The first run fetches every conversation's detail and stores its row; the measured runs send
    // into stored conversations, as a user's batch does.
    error = Run();
    if (error.empty()) error = WaitDelivered();
  }

  // One batch send; "" when it answered a task id.
  std::string Run() {
    auto r = host.Call("MsgBatchSend", params, "bench-batch-" + std::to_string(++runs));
    if (r.envelopes.size() != 1) return "MsgBatchSend gave no single answer";
    if (r.envelopes[0].code() != 0) return "MsgBatchSend failed: " + r.envelopes[0].text;
    lastTaskId = r.envelopes[0].data();
    return {};
  }
  size_t SendRequests() {
    size_t n = 0;
    for (const auto& f : host.node().wss().log().Frames()) {
      n += f.req && f.req->ReqIdentifier == pc::interaction::ReqIdSendMsg ? 1 : 0;
    }
    return n;
  }
  // Every progress event and every delivered copy of the runs so far reached the host.
  std::string WaitDelivered() {
    const size_t n = static_cast<size_t>(g_conversations) * static_cast<size_t>(runs);
    if (!host.events().WaitFor("OnBatchSendProgressUpdated", (n / g_conversations) * (g_conversations + 2), kLimit)) {
      return "progress events missing";
    }
    // Every copy reached the node before the next run starts.
    for (int waited = 0; SendRequests() < n; ++waited) {
      if (waited > 12000) return "copies missing at the node";
      ::usleep(10000);
    }
    return {};
  }
};

World& TheWorld() {
  static World* w = new World();
  return *w;
}

// The stored task of the last run and the sending rows of its copies, as the floor writes them.
struct StoredShape {
  std::string taskData;
  std::vector<std::vector<std::string>> rows;  // every column as text
  std::vector<std::string> columns;
};

StoredShape ReadShape(World& w) {
  StoredShape shape;
  RawConn raw(w.host.AccountDatabase().string());
  sqlite3_stmt* task = raw.Prepare("SELECT task_data FROM local_batch_send_task WHERE task_id = ?");
  if (!task) return shape;
  sqlite3_bind_text(task, 1, w.lastTaskId.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(task) == SQLITE_ROW) shape.taskData = ColumnText(task, 0);
  sqlite3_stmt* rows = raw.Prepare("SELECT * FROM msg_conv_type_100 WHERE send_id = ? ORDER BY rowid DESC LIMIT ?");
  if (!rows) return shape;
  sqlite3_bind_text(rows, 1, kAccount, -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(rows, 2, g_conversations);
  for (int i = 0; i < sqlite3_column_count(rows); ++i) shape.columns.push_back(sqlite3_column_name(rows, i));
  while (sqlite3_step(rows) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(rows); ++i) row.push_back(ColumnText(rows, i));
    shape.rows.push_back(std::move(row));
  }
  return shape;
}

void BM_BatchSend(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  const size_t progressBefore = w.host.events().Count("OnBatchSendProgressUpdated");
  const size_t changedBefore = w.host.events().Count("OnMessageChanged");
  for (auto _ : state) {
    if (auto err = w.Run(); !err.empty()) return Fail(state, err);
    state.PauseTiming();
    if (auto err = w.WaitDelivered(); !err.empty()) return Fail(state, err);
    state.ResumeTiming();
  }
  const StoredShape shape = ReadShape(w);
  const double runs = static_cast<double>(state.iterations());
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(g_conversations) * runs, benchmark::Counter::kIsRate);
  state.counters["taskJSON_B/run"] =
      static_cast<double>(shape.taskData.size()) * static_cast<double>(g_conversations + 2);
  state.counters["progressEv/run"] =
      static_cast<double>(w.host.events().Count("OnBatchSendProgressUpdated") - progressBefore) / runs;
  state.counters["changedEv/run"] =
      static_cast<double>(w.host.events().Count("OnMessageChanged") - changedBefore) / runs;
}
BENCHMARK(BM_BatchSend)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same rows written with plain statements into a copy of the two tables, in a scratch database.
void BM_BatchSend_Floor(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  const StoredShape shape = ReadShape(w);
  if (shape.taskData.empty() || shape.rows.size() != static_cast<size_t>(g_conversations)) {
    return Fail(state, "the stored task or its copies were not found");
  }
  const fs::path dir = w.host.base() / "floor";
  fs::create_directories(dir);
  const std::string path = (dir / "floor.db").string();
  fs::remove(path);
  std::ofstream{path};  // an empty file is an empty database
  {
    RawConn attach(path);
    attach.Exec("PRAGMA journal_mode=WAL");
    const std::string source = w.host.AccountDatabase().string();
    attach.Exec("ATTACH DATABASE '" + source + "' AS src");
    attach.Exec("CREATE TABLE msgs AS SELECT * FROM src.msg_conv_type_100 WHERE 0");
    attach.Exec("CREATE TABLE tasks AS SELECT * FROM src.local_batch_send_task WHERE 0");
    attach.Exec("DETACH DATABASE src");
  }
  RawConn raw(path);
  std::string cols, marks;
  for (size_t i = 0; i < shape.columns.size(); ++i) {
    cols += (i ? "," : "") + shape.columns[i];
    marks += i ? ",?" : "?";
  }
  sqlite3_stmt* row = raw.Prepare("INSERT OR REPLACE INTO msgs (" + cols + ") VALUES (" + marks + ")");
  sqlite3_stmt* task = raw.Prepare(
      "INSERT OR REPLACE INTO tasks (task_id, space_id, node_id, task_data, create_time) VALUES (?, ?, ?, ?, ?)");
  if (!row || !task) return Fail(state, "floor statements: " + raw.error);
  auto saveTask = [&] {
    sqlite3_bind_text(task, 1, "floor-task", -1, SQLITE_STATIC);
    sqlite3_bind_text(task, 2, kSpace, -1, SQLITE_STATIC);
    sqlite3_bind_text(task, 3, "n1", -1, SQLITE_STATIC);
    sqlite3_bind_text(task, 4, shape.taskData.data(), static_cast<int>(shape.taskData.size()), SQLITE_STATIC);
    sqlite3_bind_int64(task, 5, 1);
    sqlite3_step(task);
    sqlite3_reset(task);
  };
  int run = 0;
  for (auto _ : state) {
    ++run;
    saveTask();
    for (const auto& r : shape.rows) {
      for (size_t i = 0; i < r.size(); ++i) {
        // A fresh message id per run, as every copy has its own.
        const std::string v = shape.columns[i] == "client_msg_id" ? r[i] + "-" + std::to_string(run) : r[i];
        sqlite3_bind_text(row, static_cast<int>(i + 1), v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      }
      sqlite3_step(row);
      sqlite3_reset(row);
      saveTask();
    }
    saveTask();
  }
  state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(g_conversations) * state.iterations(),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BatchSend_Floor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

bool ParseOwnFlags(int* argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], "--conversations=", 16) == 0) {
      g_conversations = std::atoi(argv[i] + 16);
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return g_conversations >= 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOwnFlags(&argc, argv)) {
    std::fprintf(stderr, "--conversations takes 1 or more\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  pc_bench::FloorReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  pc_bench::PrintFloors(reporter, {{"batch send, one text", "BM_BatchSend/iterations:3/real_time",
                                    "BM_BatchSend_Floor/iterations:3/real_time"}},
                        stderr);
  std::fprintf(stderr, "\none text to %d conversations of one space per run\n", g_conversations);
  benchmark::Shutdown();
  return pc_bench::AnyFailed() ? 1 : 0;
}
