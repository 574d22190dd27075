// One text to N conversations of one space in one MsgBatchSend through the loaded library, against
// the development node (every copy accepted): the time until the call has answered and every copy's
// sent message reached the host, as messages per second, with the bytes of task JSON the run wrote
// (the task is saved after every target) and the events it raised. Beside it, the floor: the road's
// prescribed work in plain code on one thread, sqlite3 statements prepared once. Per run the task's
// JSON text is made once; per target its mark is written into that text and the whole task stored
// in its row (N + 2 rows, as the run writes them), the copy's sending row inserted, its conversation
// row's latest message updated, its wire frame made (the message record encoded, its content
// encrypted with the conversation's hash share, the request encoded and deflated), the row marked
// sent, and two host envelopes (the sent message, the progress) handed to a C callback that frees
// them. It leaves out the socket, the node's answer and the node's own work.
//
// Own flag (before Google Benchmark's): --conversations=N (1000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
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
#include "common/host_envelope.h"
#include "common/raw_conn.h"
#include "compat/vymodel/conversation.h"
#include "internal/interaction/ws_envelope.h"
#include "internal/interaction/ws_frame.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "protocol/runtime/codec.h"
#include "protocol/sdkws/sdkws.h"
#include "tools/devnode/messaging_api.h"
#include "tools/jsonx/writer.h"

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
  size_t changed = changedBefore;
  for (auto _ : state) {
    if (auto err = w.Run(); !err.empty()) return Fail(state, err);
    // The road's work for a copy ends when its sent message reached the host.
    changed += static_cast<size_t>(g_conversations);
    if (!w.host.events().WaitFor("OnMessageChanged", changed, kLimit)) return Fail(state, "sent messages missing");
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

// The floor's host: frees each envelope, as the benchmark's host does.
size_t g_floorBytes = 0;
extern "C" void FloorHostCallback(void*, char* text) {
  g_floorBytes += std::strlen(text);
  std::free(text);
}
// Called through a pointer the compiler cannot see through, as a host's callback is.
void (*volatile g_floorCallback)(void*, char*) = &FloorHostCallback;

// One event envelope, allocated for the host, which frees it.
void FloorEmit(const char* name, const std::string& data) {
  g_floorCallback(nullptr, pc_bench::HostEnvelope(name, data));
}

// The host's form of a sent text copy.
std::string FloorHostMessage(const pc::protocol::sdkws::MsgData& m, const std::string& text) {
  pc::jsonx::Writer w;
  w.BeginObject();
  w.Key("msgId"), w.String(m.ClientMsgID);
  w.Key("serverMsgId"), w.String(m.ServerMsgID);
  w.Key("nodeId"), w.String("n1");
  w.Key("spaceId"), w.String(m.SpaceId);
  w.Key("convType"), w.Int(m.SessionType);
  w.Key("convId"), w.String(m.RecvID);
  w.Key("sendId"), w.String(m.SendID);
  w.Key("elemType"), w.Int(1);
  w.Key("textElem"), w.BeginObject(), w.Key("text"), w.String(text), w.EndObject();
  w.Key("sendTime"), w.Int(m.SendTime);
  w.Key("status"), w.Int(2);
  w.EndObject();
  return w.Take();
}

// The value places of the status and of each mark in the stored task's text, found once.
struct TaskTextPlaces {
  size_t status = std::string::npos;
  std::vector<size_t> marks;  // per target, in target order
};

TaskTextPlaces FindPlaces(const std::string& text) {
  TaskTextPlaces at;
  const size_t status = text.find("\"status\":");
  if (status != std::string::npos) at.status = status + 9;
  for (int i = 0; i < g_conversations; ++i) {
    const std::string key = "\"n1_100_" + Peer(i) + "\":";
    const size_t found = text.find(key, status);
    at.marks.push_back(found == std::string::npos ? std::string::npos : found + key.size());
  }
  return at;
}

void BM_BatchSend_Floor(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  const StoredShape shape = ReadShape(w);
  if (shape.taskData.empty() || shape.rows.size() != static_cast<size_t>(g_conversations)) {
    return Fail(state, "the stored task or its copies were not found");
  }
  const TaskTextPlaces places = FindPlaces(shape.taskData);
  if (places.status == std::string::npos ||
      std::count(places.marks.begin(), places.marks.end(), std::string::npos) > 0) {
    return Fail(state, "the stored task's status or marks were not found");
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
    attach.Exec("CREATE TABLE convs AS SELECT * FROM src.local_conversations_v2");
    attach.Exec("CREATE UNIQUE INDEX convs_key ON convs (space_id, conv_id, conv_type)");
    attach.Exec("CREATE UNIQUE INDEX msgs_key ON msgs (client_msg_id)");
    attach.Exec("DETACH DATABASE src");
  }
  RawConn raw(path);
  std::string cols, marks;
  size_t idColumn = 0;
  for (size_t i = 0; i < shape.columns.size(); ++i) {
    cols += (i ? "," : "") + shape.columns[i];
    marks += i ? ",?" : "?";
    if (shape.columns[i] == "client_msg_id") idColumn = i;
  }
  sqlite3_stmt* row = raw.Prepare("INSERT OR REPLACE INTO msgs (" + cols + ") VALUES (" + marks + ")");
  sqlite3_stmt* task = raw.Prepare(
      "INSERT OR REPLACE INTO tasks (task_id, space_id, node_id, task_data, create_time) VALUES (?, ?, ?, ?, ?)");
  sqlite3_stmt* conv = raw.Prepare(
      "UPDATE convs SET last_message=?, last_msg_id=?, last_msg_send_time=? WHERE space_id=? AND conv_id=? AND "
      "conv_type=100");
  sqlite3_stmt* sent =
      raw.Prepare("UPDATE msgs SET status=2, server_msg_id=?, t_seq=? WHERE client_msg_id=?");
  if (!row || !task || !conv || !sent) return Fail(state, "floor statements: " + raw.error);
  std::string taskText;
  auto saveTask = [&](char status) {
    taskText[places.status] = status;
    sqlite3_bind_text(task, 1, "floor-task", -1, SQLITE_STATIC);
    sqlite3_bind_text(task, 2, kSpace, -1, SQLITE_STATIC);
    sqlite3_bind_text(task, 3, "n1", -1, SQLITE_STATIC);
    sqlite3_bind_text(task, 4, taskText.data(), static_cast<int>(taskText.size()), SQLITE_STATIC);
    sqlite3_bind_int64(task, 5, 1);
    sqlite3_step(task);
    sqlite3_reset(task);
    const std::string progress = R"({"taskId":"floor-task","nodeId":"n1","spaceId":"main","status":)" +
                                 std::string(1, status) + R"(,"statusText":"Sending","progressText":")";
    FloorEmit("OnBatchSendProgressUpdated", progress);
  };
  const std::string text = "to everyone";
  int run = 0;
  for (auto _ : state) {
    ++run;
    // The task's text, made once per run with every mark pending.
    taskText = shape.taskData;
    for (size_t at : places.marks) taskText[at] = '1';
    saveTask('1');
    for (int t = 0; t < g_conversations; ++t) {
      const auto& r = shape.rows[static_cast<size_t>(t)];
      // A fresh message id per copy.
      const std::string id = r[idColumn] + "-" + std::to_string(run);
      for (size_t i = 0; i < r.size(); ++i) {
        const std::string& v = i == idColumn ? id : r[i];
        sqlite3_bind_text(row, static_cast<int>(i + 1), v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      }
      sqlite3_step(row);
      sqlite3_reset(row);
      pc::protocol::sdkws::MsgData m;
      m.ClientMsgID = id;
      m.SendID = kAccount;
      m.RecvID = Peer(t);
      m.SpaceId = kSpace;
      m.SessionType = 100;
      m.MsgFrom = 100;
      m.ContentType = 101;
      m.SendTime = 1700000000000 + t;
      m.CreateTime = m.SendTime;
      m.Content = R"({"content":")" + text + R"("})";
      const std::string latest = FloorHostMessage(m, text);
      sqlite3_bind_text(conv, 1, latest.data(), static_cast<int>(latest.size()), SQLITE_STATIC);
      sqlite3_bind_text(conv, 2, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      sqlite3_bind_int64(conv, 3, m.SendTime);
      sqlite3_bind_text(conv, 4, kSpace, -1, SQLITE_STATIC);
      sqlite3_bind_text(conv, 5, m.RecvID.data(), static_cast<int>(m.RecvID.size()), SQLITE_STATIC);
      sqlite3_step(conv);
      sqlite3_reset(conv);
      // The wire frame of the copy.
      if (pc::msgcrypt::EncryptMsgData(&m, "hash-share-" + Peer(t))) return Fail(state, "floor encryption");
      pc::interaction::GeneralWsReq req;
      req.ReqIdentifier = pc::interaction::ReqIdSendMsg;
      req.SendID = kAccount;
      req.OperationID = id;
      req.SpaceId = kSpace;
      auto data = pc::protocol::Marshal(m);
      if (!data) return Fail(state, "floor record encoding");
      req.Data = std::move(*data);
      auto frame = pc::interaction::EncodeRequestFrame(req);
      if (!frame || frame->empty()) return Fail(state, "floor frame");
      benchmark::DoNotOptimize(frame->data());
      // Sent: the row and the host.
      const std::string serverId = "s-" + id;
      sqlite3_bind_text(sent, 1, serverId.data(), static_cast<int>(serverId.size()), SQLITE_STATIC);
      sqlite3_bind_int64(sent, 2, run);
      sqlite3_bind_text(sent, 3, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      sqlite3_step(sent);
      sqlite3_reset(sent);
      m.ServerMsgID = serverId;
      FloorEmit("OnMessageChanged", FloorHostMessage(m, text));
      taskText[places.marks[static_cast<size_t>(t)]] = '2';
      saveTask('1');
    }
    saveTask('2');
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
