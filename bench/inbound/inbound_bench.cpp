// Pushed messages end to end: the development node in this process pushes N text messages over
// loopback TLS into an instance signed in through the loaded library; the clock stops when every
// message is a stored row and every "OnMessageReceived" has reached the host callback. Beside it,
// the floor: the same kind of frames gunzipped and decoded, their rows inserted straight into a
// fresh SQLite database with raw statements, one transaction per push. The closing lines print
// both in messages per second with the ratio pipeline/floor.
//
// Own flags (before Google Benchmark's): --messages=N (10000), --conversations=C (50),
// --max_push=M (50): N messages over C single chats, in pushes of 1 to M messages.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/bench_host.h"
#include "internal/interaction/ws_frame.h"
#include "protocol/runtime/codec.h"
#include "protocol/sdkws/sdkws.h"
#include "tools/devnode/push_spec.h"
#include "tools/frame_server/server_frame.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kAccount = "acc-bench";
constexpr const char* kSpace = "main";
constexpr const char* kReceived = "OnMessageReceived";
// Generous: a slow machine still finishes; a lost message fails the run instead of hanging it.
std::chrono::milliseconds ArrivalLimit(size_t messages) {
  return std::chrono::seconds(60) + std::chrono::milliseconds(10) * messages;
}

struct Options {
  int messages = 10000;
  int conversations = 50;
  int maxPush = 50;
} g_opts;

struct Totals {
  double messages = 0;
  double seconds = 0;     // wall time
  double cpuSeconds = 0;  // processor time of the threads doing the work
  double Rate() const { return seconds > 0 ? messages / seconds : 0; }
  double CpuRate() const { return cpuSeconds > 0 ? messages / cpuSeconds : 0; }
};

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
Totals g_pipeline;
Totals g_floor;
bool g_failed = false;

// A run that cannot finish is reported and fails the program, so the small run in the test suite
// notices a pipeline that lost a message.
void Fail(benchmark::State& state, const std::string& why) {
  g_failed = true;
  state.SkipWithError(why.c_str());
}

std::string Peer(int k) { return "peer-" + std::to_string(k); }

// The shape of a run: push sizes of 1..maxPush and each message's conversation, the same for
// every run of the process (fixed seed), so the pipeline and the floor see the same work.
std::vector<std::vector<int>> Plan() {
  std::mt19937 rng(45);
  std::uniform_int_distribution<int> size(1, g_opts.maxPush);
  std::uniform_int_distribution<int> conv(0, g_opts.conversations - 1);
  std::vector<std::vector<int>> pushes;
  for (int left = g_opts.messages; left > 0;) {
    const int n = std::min(left, size(rng));
    auto& p = pushes.emplace_back();
    for (int i = 0; i < n; ++i) p.push_back(conv(rng));
    left -= n;
  }
  return pushes;
}

pc::devnode::MsgSpec FromPeer(int k) {
  pc::devnode::MsgSpec m;
  m.convId = Peer(k);
  m.recvID = kAccount;
  m.senderNickname = "Peer " + std::to_string(k);
  return m;
}

// The gzip frames of a plan: each message with its conversation's next sequence and fresh ids,
// filed in `log` (the node's log for the pipeline, so a pull finds them).
std::vector<std::string> Frames(const std::vector<std::vector<int>>& plan, pc::devnode::ServerMessages& log,
                                int64_t typeNumber) {
  static int serial = 0;  // the server names every push's operation
  std::vector<std::string> frames;
  for (const auto& p : plan) {
    pc::devnode::PushSpec push;
    push.spaceId = kSpace;
    push.operationID = "bench-push-" + std::to_string(++serial);
    for (int k : p) push.msgs.push_back(FromPeer(k));
    auto resp = pc::devnode::BuildPush(push, log);
    if (!resp) return {};
    auto frame = pc::interaction::EncodeResponseFrame(*resp, typeNumber);
    if (!frame) return {};
    frames.push_back(std::move(*frame));
  }
  return frames;
}

// ---- the signed-in instance, shared by every run of the process ----------------------------

struct Session {
  pc_bench::BenchHost host;
  sqlite3* reader = nullptr;  // the account database, read-only, for counting rows
  std::string error;

  ~Session() {
    if (reader) sqlite3_close_v2(reader);
  }

  int64_t StoredRows() {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(reader, "SELECT count(*) FROM `msg_conv_type_100`", -1, &s, nullptr) != SQLITE_OK) return -1;
    const int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  }

  // Every pushed message reported to the host, then every row there. The report follows the
  // write, so the rows are normally there at the first look.
  bool WaitArrived(size_t events, int64_t rows, size_t messages) {
    if (!host.events().WaitFor(kReceived, events, ArrivalLimit(messages))) return false;
    const auto until = Clock::now() + ArrivalLimit(messages);
    while (StoredRows() < rows) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // Node, start-up, sign-in; then one message per conversation so that every conversation exists
  // (its first message costs a detail request to the node, not part of the steady flow measured).
  std::string Open() {
    if (auto e = host.Prepare(); !e.empty()) return e;
    for (int k = 0; k < g_opts.conversations; ++k) {
      pc::vymodel::ConvVO vo;
      vo.spaceId = kSpace;
      vo.convType = 100;
      vo.convId = Peer(k);
      vo.showName = "Peer " + std::to_string(k);
      host.node().messaging().details().Set(vo);
    }
    if (auto e = host.StartUp(); !e.empty()) return e;
    if (auto e = host.SignIn(kAccount); !e.empty()) return e;
    std::vector<std::vector<int>> warm(1);
    for (int k = 0; k < g_opts.conversations; ++k) warm[0].push_back(k);
    auto frames = Frames(warm, host.node().wss().messages(), host.node().wss().answers().type_number());
    if (frames.empty()) return "the warm-up push does not build";
    for (auto& f : frames) host.node().wss().SendBinary(std::move(f));
    if (!host.events().WaitFor(kReceived, warm[0].size(), ArrivalLimit(warm[0].size()))) {
      return "the warm-up messages never reached the host as OnMessageReceived";
    }
    const fs::path db = host.AccountDatabase();
    if (db.empty()) return "no account database under the base directory";
    if (sqlite3_open_v2(db.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      return "the account database does not open for reading";
    }
    sqlite3_busy_timeout(reader, 5000);
    if (StoredRows() < static_cast<int64_t>(warm[0].size())) return "the warm-up messages are not stored";
    return {};
  }

  // The message table's statements as the instance created them: the floor uses the same schema.
  std::vector<std::string> Schema() {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(reader, "SELECT sql FROM sqlite_master WHERE tbl_name='msg_conv_type_100' AND sql IS NOT NULL "
                               "ORDER BY type DESC", -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return out;
  }
};

Session* g_session = nullptr;

Session* TheSession() {
  if (!g_session) {
    g_session = new Session();
    g_session->error = g_session->Open();
  }
  return g_session;
}

// ---- the pipeline ---------------------------------------------------------------------------

void BM_Inbound_Pipeline(benchmark::State& state) {
  Session* s = TheSession();
  if (!s->error.empty()) return Fail(state, s->error);
  const auto plan = Plan();
  auto& wss = s->host.node().wss();
  for (auto _ : state) {
    auto frames = Frames(plan, wss.messages(), wss.answers().type_number());
    if (frames.empty()) return Fail(state, "the pushes do not build");
    const size_t events = s->host.events().Count(kReceived) + g_opts.messages;
    const int64_t rows = s->StoredRows() + g_opts.messages;
    const auto cpu0 = pc_bench::LibraryThreadsCpu();
    const auto t0 = Clock::now();
    for (auto& f : frames) {
      if (!wss.SendBinary(std::move(f))) return Fail(state, "the long connection is gone");
    }
    if (!s->WaitArrived(events, rows, g_opts.messages)) return Fail(state, "not every message arrived");
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    g_pipeline.messages += g_opts.messages;
    g_pipeline.seconds += secs;
    g_pipeline.cpuSeconds += pc_bench::LibraryCpuSecondsSince(cpu0);
  }
  state.SetItemsProcessed(state.iterations() * g_opts.messages);
}
BENCHMARK(BM_Inbound_Pipeline)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the floor ------------------------------------------------------------------------------

constexpr const char* kInsert =
    "INSERT INTO `msg_conv_type_100` (`client_msg_id`,`server_msg_id`,`space_id`,`conv_id`,`conv_type`,`send_id`,"
    "`recv_id`,`sender_platform_id`,`sender_nick_name`,`provider_id`,`object_key`,`msg_kind`,`session_type`,"
    "`msg_from`,`content_type`,`content`,`read_receipt`,`status`,`t_seq`,`ui_seq`,`send_time`,`create_time`,"
    "`attached_info`,`ex`,`local_ex`) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

void BindText(sqlite3_stmt* st, int idx, const std::string& v) {
  sqlite3_bind_text(st, idx, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

// A fresh database set up like the store's (WAL, synchronous=NORMAL) with the instance's schema.
struct FloorDb {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  fs::path dir;

  FloorDb(const std::vector<std::string>& schema, int run) {
    dir = fs::temp_directory_path() / ("pc-inbound-floor-" + std::to_string(::getpid()) + "-" + std::to_string(run));
    fs::remove_all(dir);
    fs::create_directories(dir);
    sqlite3_open_v2((dir / "floor.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    for (const auto& sql : schema) sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_prepare_v3(db, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
  }
  ~FloorDb() {
    sqlite3_finalize(insert);
    sqlite3_close_v2(db);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  bool Insert(const std::string& conv, const pc::protocol::sdkws::MsgData& m) {
    static const std::string kEmpty;
    int i = 1;
    BindText(insert, i++, m.ClientMsgID);
    BindText(insert, i++, m.ServerMsgID);
    BindText(insert, i++, m.SpaceId);
    BindText(insert, i++, conv);
    sqlite3_bind_int(insert, i++, m.SessionType);
    BindText(insert, i++, m.SendID);
    BindText(insert, i++, m.RecvID);
    sqlite3_bind_int(insert, i++, m.SenderPlatformID);
    BindText(insert, i++, m.SenderNickname);
    BindText(insert, i++, m.ProviderId);
    BindText(insert, i++, m.ObjectKey);
    sqlite3_bind_int(insert, i++, m.MsgKind);
    sqlite3_bind_int(insert, i++, m.SessionType);
    sqlite3_bind_int(insert, i++, m.MsgFrom);
    sqlite3_bind_int(insert, i++, m.ContentType);
    BindText(insert, i++, m.Content ? *m.Content : kEmpty);
    sqlite3_bind_int(insert, i++, 0);
    sqlite3_bind_int(insert, i++, m.Status);
    sqlite3_bind_int64(insert, i++, m.TSeq);
    sqlite3_bind_int64(insert, i++, m.UiSeq);
    sqlite3_bind_int64(insert, i++, m.SendTime);
    sqlite3_bind_int64(insert, i++, m.CreateTime);
    BindText(insert, i++, m.AttachedInfo);
    BindText(insert, i++, m.Ex);
    BindText(insert, i++, kEmpty);
    const bool ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    return ok;
  }
};

// One push: gunzip and decode the frame, then its messages' rows in one transaction.
bool FloorPush(FloorDb& f, const std::string& frame) {
  auto resp = pc::interaction::DecodeResponseFrame(frame);
  if (!resp) return false;
  pc::protocol::sdkws::PushMessages push;
  if (pc::protocol::Unmarshal(resp->Data, push)) return false;
  bool ok = sqlite3_exec(f.db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  for (const auto& [conv, pulled] : push.Msgs) {
    if (!pulled.Msgs) continue;
    for (const auto& m : *pulled.Msgs) ok = f.Insert(conv, m) && ok;
  }
  return sqlite3_exec(f.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

void BM_Inbound_Floor(benchmark::State& state) {
  Session* s = TheSession();
  if (!s->error.empty()) return Fail(state, s->error);
  const auto schema = s->Schema();
  if (schema.empty()) return Fail(state, "no message table to copy");
  // Frames of the same plan, filed in a log of their own (the node's log stays the pipeline's).
  pc::devnode::ServerMessages log;
  const auto frames = Frames(Plan(), log, s->host.node().wss().answers().type_number());
  if (frames.empty()) return Fail(state, "the pushes do not build");
  int run = 0;
  for (auto _ : state) {
    FloorDb f(schema, run++);
    if (!f.insert) return Fail(state, "the floor's insert does not prepare");
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    for (const auto& frame : frames) {
      if (!FloorPush(f, frame)) return Fail(state, "a floor push failed");
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    g_floor.messages += g_opts.messages;
    g_floor.seconds += secs;
    g_floor.cpuSeconds += ThreadCpuSeconds() - cpu0;
  }
  state.SetItemsProcessed(state.iterations() * g_opts.messages);
}
BENCHMARK(BM_Inbound_Floor)->UseManualTime()->Unit(benchmark::kMillisecond);

// Takes this program's own flags out of argv.
bool ParseOwnFlags(int* argc, char** argv) {
  struct Flag {
    const char* prefix;
    int* value;
  };
  const Flag flags[] = {
      {"--messages=", &g_opts.messages}, {"--conversations=", &g_opts.conversations}, {"--max_push=", &g_opts.maxPush}};
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    bool own = false;
    for (const auto& f : flags) {
      const size_t n = std::strlen(f.prefix);
      if (std::strncmp(argv[i], f.prefix, n) == 0) {
        *f.value = std::atoi(argv[i] + n);
        own = true;
      }
    }
    if (!own) argv[kept++] = argv[i];
  }
  *argc = kept;
  return g_opts.messages > 0 && g_opts.conversations > 0 && g_opts.maxPush > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOwnFlags(&argc, argv)) {
    std::fprintf(stderr, "--messages, --conversations and --max_push take numbers above 0\n");
    return 1;
  }
  if (!pc_bench::RunBenchmarksReportingToStandardError(&argc, argv)) return 1;
  std::fprintf(stderr, "\n%d messages over %d conversations in pushes of 1 to %d\n", g_opts.messages, g_opts.conversations,
              g_opts.maxPush);
  // Wall time answers "how fast"; processor time answers "how much work", and stays comparable
  // when other load on the machine stretches the wall time of a many-threaded pipeline.
  std::fprintf(stderr, "%-10s %14s %22s\n", "", "messages/s", "messages/cpu-second");
  if (g_pipeline.seconds > 0) std::fprintf(stderr, "%-10s %14.0f %22.0f\n", "pipeline", g_pipeline.Rate(), g_pipeline.CpuRate());
  if (g_floor.seconds > 0) std::fprintf(stderr, "%-10s %14.0f %22.0f\n", "floor", g_floor.Rate(), g_floor.CpuRate());
  if (g_pipeline.seconds > 0 && g_floor.seconds > 0 && g_pipeline.cpuSeconds > 0 && g_floor.cpuSeconds > 0) {
    std::fprintf(stderr, "%-10s %13.1f%% %21.1f%%\n", "ratio", 100.0 * g_pipeline.Rate() / g_floor.Rate(),
                 100.0 * g_pipeline.CpuRate() / g_floor.CpuRate());
  }
  if (g_session && !g_session->error.empty()) std::fprintf(stderr, "inbound benchmark failed: %s\n", g_session->error.c_str());
  delete g_session;  // signs out, stops the node, removes the base directory
  return g_failed ? 1 : 0;
}
