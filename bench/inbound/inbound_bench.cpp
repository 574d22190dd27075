// Pushed messages end to end: the development node in this process pushes N text messages over
// loopback TLS into an instance signed in through the loaded library; the clock stops when every
// message is a stored row and every "OnMessageReceived" has reached the host callback. Three of
// every four conversations send their messages encrypted with the conversation's hash share, as a
// peer does; the others send plain text.
//
// Beside it, two floors over the same frames:
// - the road-shaped floor: the road's prescribed work done with plain code on one thread, in the
//   batches the push batcher makes of pushes that arrive at once: each frame gunzipped and decoded,
//   per batch the conversation rows read in one statement, per conversation of a batch the keyed
//   stored-row check, every message decrypted with the row's hash share, one insert (its own
//   transaction, as the store's call is) and the translation switch taken once from the row; the
//   rows updated in one transaction and the folder entries of "all" and "filter_frd" in another; one
//   host JSON envelope per message, the folder event with the changed conversations' items for each
//   built-in folder they belong to (no tab is open: "all", "filter_frd", "filter_unread"), the
//   folders' unread counts read and the folder, space and total unread events, each handed to a C
//   callback that frees it; and the log lines the
//   road wrote for a calibration push of the same plan, the same bytes, one plain write per line to
//   standard output and one to a file of the floor's own;
// - decode+insert: the frames gunzipped and decoded and the rows inserted with raw statements, one
//   transaction per push (nothing decrypted, no conversation row, no host JSON).
// Then the same pipeline run into another set of as many conversations that already hold
// --history stored messages each (made straight in the store at start-up, so both runs see the same
// database and may be interleaved).
//
// Each run reports messages per second of wall time, the steady-state rate (the messages between
// 10 % and 90 % of arrivals over the time between them) and messages per processor-second (the
// library's threads; the floor's thread); the closing table takes the medians of the repetitions.
//
// Own flags (before Google Benchmark's): --messages=N (10000), --conversations=C (50),
// --max_push=M (50), --history=H (100000; 0 leaves the history run out): N messages over C single
// chats, in pushes of 1 to M messages. Repetitions may run interleaved
// (--benchmark_enable_random_interleaving=true), which keeps the figures comparable on a busy
// machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/bench_host.h"
#include "common/host_envelope.h"
#include "internal/interaction/message_batcher.h"
#include "internal/interaction/ws_frame.h"
#include "pkg/msgcrypt/msgcrypt.h"
#include "protocol/runtime/codec.h"
#include "protocol/sdkws/sdkws.h"
#include "tools/devnode/push_plan.h"
#include "tools/frame_server/server_frame.h"
#include "tools/jsonx/writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kAccount = "acc-bench";
constexpr const char* kSpace = "main";
constexpr const char* kReceived = "OnMessageReceived";
constexpr const char* kMsgTable = "msg_conv_type_100";
constexpr const char* kConvTable = "local_conversations_v2";
constexpr const char* kFolderTable = "local_folder_visible_conv";
// Generous: a slow machine still finishes; a lost message fails the run instead of hanging it.
std::chrono::milliseconds ArrivalLimit(size_t messages) {
  return std::chrono::seconds(60) + std::chrono::milliseconds(10) * messages;
}

struct Options {
  int messages = 10000;
  int conversations = 50;
  int maxPush = 50;
  int history = 100000;
} g_opts;

// One run: wall seconds for every message, wall seconds between the 10 % and the 90 % arrival,
// and processor seconds.
struct Sample {
  double seconds = 0;
  double steadySeconds = 0;
  double cpuSeconds = 0;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The runs of one road; rates are medians over the runs.
struct Series {
  std::vector<Sample> runs;
  double Rate() const { return Of([](const Sample& s) { return s.seconds; }, 1.0); }
  double SteadyRate() const { return Of([](const Sample& s) { return s.steadySeconds; }, 0.8); }
  double CpuRate() const { return Of([](const Sample& s) { return s.cpuSeconds; }, 1.0); }

 private:
  template <class F>
  double Of(F seconds, double share) const {
    std::vector<double> rates;
    for (const auto& s : runs) {
      if (seconds(s) > 0) rates.push_back(share * g_opts.messages / seconds(s));
    }
    return Median(std::move(rates));
  }
};

Series g_pipeline;
Series g_history;
Series g_roadShaped;
Series g_decodeInsert;
bool g_failed = false;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Seconds between the arrival of 10 % and of 90 % of the run's messages (`times` holds the run's
// arrivals, oldest first).
double SteadySeconds(const std::vector<Clock::time_point>& times) {
  if (times.size() < 10) return 0;
  const size_t first = times.size() / 10;
  const size_t last = times.size() * 9 / 10;
  return std::chrono::duration<double>(times[last] - times[first]).count();
}

// A run that cannot finish is reported and fails the program, so the small run in the test suite
// notices a pipeline that lost a message.
void Fail(benchmark::State& state, const std::string& why) {
  g_failed = true;
  state.SkipWithError(why.c_str());
}

std::string Peer(int k) { return "peer-" + std::to_string(k); }
std::string Share(int k) { return "bench-share-" + std::to_string(k); }
// Three conversations of four send encrypted content, as the demo's peer does.
bool Encrypted(int k) { return k % 4 != 3; }

// The shape of a run: push sizes of 1..maxPush and each message's conversation, the same for
// every run of the process (fixed seed), so the pipeline and the floors see the same work. The
// conversations are numbered from `first` (the history run has conversations of its own).
std::vector<std::vector<int>> Plan(int first = 0) {
  std::mt19937 rng(45);
  std::uniform_int_distribution<int> size(1, g_opts.maxPush);
  std::uniform_int_distribution<int> conv(0, g_opts.conversations - 1);
  std::vector<std::vector<int>> pushes;
  for (int left = g_opts.messages; left > 0;) {
    const int n = std::min(left, size(rng));
    auto& p = pushes.emplace_back();
    for (int i = 0; i < n; ++i) p.push_back(first + conv(rng));
    left -= n;
  }
  return pushes;
}

// The conversations of the session: the plain runs' and, with a history, as many more.
int SessionConversations() { return g_opts.history > 0 ? 2 * g_opts.conversations : g_opts.conversations; }

pc::devnode::MsgPlan FromPeer(int k) {
  pc::devnode::MsgPlan m;
  m.convId = Peer(k);
  m.recvID = kAccount;
  m.senderNickname = "Peer " + std::to_string(k);
  m.encrypt = Encrypted(k);
  m.hashShare = Share(k);
  return m;
}

// The gzip frames of a plan: each message with its conversation's next sequence and fresh ids,
// filed in `log` (the node's log for the pipeline, so a pull finds them). A conversation's first
// message is sent plain: the client learns the hash share with the conversation.
std::vector<std::string> Frames(const std::vector<std::vector<int>>& plan, pc::devnode::ServerMessages& log,
                                int64_t typeNumber, bool plain = false) {
  static int serial = 0;  // the server names every push's operation
  std::vector<std::string> frames;
  for (const auto& p : plan) {
    pc::devnode::PushPlan push;
    push.spaceId = kSpace;
    push.operationID = "bench-push-" + std::to_string(++serial);
    for (int k : p) {
      push.msgs.push_back(FromPeer(k));
      push.msgs.back().encrypt = push.msgs.back().encrypt && !plain;
    }
    auto resp = pc::devnode::BuildPush(push, log);
    if (!resp) return {};
    auto frame = pc::interaction::EncodeResponseFrame(*resp, typeNumber);
    if (!frame) return {};
    frames.push_back(std::move(*frame));
  }
  return frames;
}

int64_t Count(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return -1;
  const int64_t n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  return n;
}

// ---- the signed-in instance, shared by every run of the process ----------------------------

struct Session {
  pc_bench::BenchHost host;
  sqlite3* reader = nullptr;  // the account database, read-only, for counting rows
  std::string error;

  ~Session() {
    if (reader) sqlite3_close_v2(reader);
  }

  int64_t StoredRows() { return Count(reader, std::string("SELECT count(*) FROM `") + kMsgTable + "`"); }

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
  // with its hash share (its first message costs a detail request to the node, not part of the
  // steady flow measured); then the history of the history run's conversations.
  std::string Open() {
    if (auto e = host.Prepare(); !e.empty()) return e;
    for (int k = 0; k < SessionConversations(); ++k) {
      pc::vymodel::ConvVO vo;
      vo.spaceId = kSpace;
      vo.convType = 100;
      vo.convId = Peer(k);
      vo.showName = "Peer " + std::to_string(k);
      vo.hashShare = Share(k);
      host.node().messaging().details().Set(vo);
    }
    if (auto e = host.StartUp(); !e.empty()) return e;
    if (auto e = host.SignIn(kAccount); !e.empty()) return e;
    std::vector<std::vector<int>> warm(1);
    for (int k = 0; k < SessionConversations(); ++k) warm[0].push_back(k);
    auto frames = Frames(warm, host.node().wss().messages(), host.node().wss().answers().type_number(), true);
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
    if (Count(reader, std::string("SELECT count(*) FROM `") + kConvTable + "` WHERE hash_share LIKE 'bench-share-%'") <
        SessionConversations()) {
      return "the conversations were not stored with their hash shares";
    }
    if (auto e = CaptureRoadLog(); !e.empty()) return e;
    if (g_opts.history > 0) {
      const auto t0 = Clock::now();
      if (auto e = FillHistory(); !e.empty()) return e;
      std::fprintf(stderr, "history of %d messages in each of %d conversations written in %.1f s\n", g_opts.history,
                   g_opts.conversations, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return {};
  }

  std::string FillHistory();
  std::string CaptureRoadLog();

  // The library's log files (the links to the current files left out) and their sizes.
  std::map<fs::path, uintmax_t> LogSizes() const {
    std::map<fs::path, uintmax_t> sizes;
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(host.base(), ec)) {
      if (f.is_symlink() || !f.is_regular_file() || f.path().string().find("/logs/") == std::string::npos) continue;
      sizes[f.path()] = f.file_size(ec);
    }
    return sizes;
  }

  // The statements that made a table and its indexes, as the instance issued them.
  std::vector<std::string> Schema(const char* table) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(reader, "SELECT sql FROM sqlite_master WHERE tbl_name=? AND sql IS NOT NULL ORDER BY type DESC",
                       -1, &s, nullptr);
    sqlite3_bind_text(s, 1, table, -1, SQLITE_STATIC);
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

void RunPipeline(benchmark::State& state, Series& series, int first) {
  Session* s = TheSession();
  if (!s->error.empty()) return Fail(state, s->error);
  const auto plan = Plan(first);
  auto& wss = s->host.node().wss();
  auto& events = s->host.events();
  for (auto _ : state) {
    auto frames = Frames(plan, wss.messages(), wss.answers().type_number());
    if (frames.empty()) return Fail(state, "the pushes do not build");
    const size_t expected = events.Count(kReceived) + g_opts.messages;
    const int64_t rows = s->StoredRows() + g_opts.messages;
    events.KeepTimesOf(kReceived);
    const auto cpu0 = pc_bench::LibraryThreadsCpu();
    const auto t0 = Clock::now();
    for (auto& f : frames) {
      if (!wss.SendBinary(std::move(f))) return Fail(state, "the long connection is gone");
    }
    if (!s->WaitArrived(expected, rows, g_opts.messages)) return Fail(state, "not every message arrived");
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    series.runs.push_back({secs, SteadySeconds(events.Times()), pc_bench::LibraryCpuSecondsSince(cpu0)});
  }
  state.SetItemsProcessed(state.iterations() * g_opts.messages);
}

void BM_Inbound_Pipeline(benchmark::State& state) { RunPipeline(state, g_pipeline, 0); }
BENCHMARK(BM_Inbound_Pipeline)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the honest floor -----------------------------------------------------------------------

constexpr const char* kColumns =
    "`client_msg_id`,`server_msg_id`,`space_id`,`conv_id`,`conv_type`,`send_id`,`recv_id`,`sender_platform_id`,"
    "`sender_nick_name`,`provider_id`,`object_key`,`msg_kind`,`session_type`,`msg_from`,`content_type`,`content`,"
    "`read_receipt`,`status`,`t_seq`,`ui_seq`,`send_time`,`create_time`,`attached_info`,`ex`,`local_ex`";
constexpr int kColumnCount = 25;

std::string InsertSql(int rows) {
  std::string sql = std::string("INSERT INTO `") + kMsgTable + "` (" + kColumns + ") VALUES ";
  std::string one = "(";
  for (int c = 0; c < kColumnCount; ++c) one += c ? ",?" : "?";
  one += ')';
  for (int r = 0; r < rows; ++r) sql += (r ? "," : "") + one;
  return sql;
}

void BindText(sqlite3_stmt* st, int idx, const std::string& v) {
  sqlite3_bind_text(st, idx, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

// The row of one message from parameter `i` on.
int BindRow(sqlite3_stmt* st, int i, const std::string& conv, const pc::protocol::sdkws::MsgData& m) {
  static const std::string kEmpty;
  BindText(st, i++, m.ClientMsgID);
  BindText(st, i++, m.ServerMsgID);
  BindText(st, i++, m.SpaceId);
  BindText(st, i++, conv);
  sqlite3_bind_int(st, i++, m.SessionType);
  BindText(st, i++, m.SendID);
  BindText(st, i++, m.RecvID);
  sqlite3_bind_int(st, i++, m.SenderPlatformID);
  BindText(st, i++, m.SenderNickname);
  BindText(st, i++, m.ProviderId);
  BindText(st, i++, m.ObjectKey);
  sqlite3_bind_int(st, i++, m.MsgKind);
  sqlite3_bind_int(st, i++, m.SessionType);
  sqlite3_bind_int(st, i++, m.MsgFrom);
  sqlite3_bind_int(st, i++, m.ContentType);
  BindText(st, i++, m.Content ? *m.Content : kEmpty);
  sqlite3_bind_int(st, i++, 0);
  sqlite3_bind_int(st, i++, 2);
  sqlite3_bind_int64(st, i++, m.TSeq);
  sqlite3_bind_int64(st, i++, m.UiSeq);
  sqlite3_bind_int64(st, i++, m.SendTime);
  sqlite3_bind_int64(st, i++, m.CreateTime);
  BindText(st, i++, m.AttachedInfo);
  BindText(st, i++, m.Ex);
  BindText(st, i++, kEmpty);
  return i;
}

// The host's form of one message, as a desktop host receives it.
std::string HostMessageJson(const pc::protocol::sdkws::MsgData& m) {
  pc::jsonx::Writer w;
  w.BeginObject();
  w.Key("clientMsgId"), w.String(m.ClientMsgID);
  w.Key("serverMsgId"), w.String(m.ServerMsgID);
  w.Key("nodeId"), w.String("n1");
  w.Key("spaceId"), w.String(m.SpaceId);
  w.Key("convType"), w.Int(m.SessionType);
  w.Key("convId"), w.String(m.SendID);
  w.Key("sendId"), w.String(m.SendID);
  w.Key("recvId"), w.String(m.RecvID);
  w.Key("senderNickname"), w.String(m.SenderNickname);
  w.Key("senderFaceUrl"), w.String("");
  w.Key("senderPlatformId"), w.Int(m.SenderPlatformID);
  w.Key("msgFrom"), w.Int(m.MsgFrom);
  w.Key("contentType"), w.Int(m.ContentType);
  w.Key("content"), w.String(m.Content ? *m.Content : std::string());
  w.Key("seq"), w.Int(m.TSeq);
  w.Key("uiSeq"), w.Int(m.UiSeq);
  w.Key("sendTime"), w.Int(m.SendTime);
  w.Key("createTime"), w.Int(m.CreateTime);
  w.Key("status"), w.Int(2);
  w.Key("isRead"), w.Bool(m.IsRead);
  w.Key("attachedInfo"), w.String(m.AttachedInfo);
  w.Key("ex"), w.String(m.Ex);
  w.EndObject();
  return w.Take();
}

// The floor's host: notes each message's arrival and frees every text, as the benchmark's host does.
struct FloorHost {
  std::vector<Clock::time_point> times;
  size_t bytes = 0;
  size_t events = 0;      // other events than the messages
  size_t translated = 0;  // messages whose conversation translates what it receives
};
extern "C" void FloorHostCallback(void* extra, char* text) {
  auto* host = static_cast<FloorHost*>(extra);
  host->bytes += std::strlen(text);
  std::free(text);
  host->times.push_back(Clock::now());
}
extern "C" void FloorEventCallback(void* extra, char* text) {
  auto* host = static_cast<FloorHost*>(extra);
  host->bytes += std::strlen(text);
  std::free(text);
  ++host->events;
}
// Called through pointers the compiler cannot see through, as a host's callback is.
void (*volatile g_floorCallback)(void*, char*) = &FloorHostCallback;
void (*volatile g_floorEventCallback)(void*, char*) = &FloorEventCallback;

// A fresh database set up like the store's (WAL, synchronous=NORMAL) with the instance's message
// and conversation tables, the conversation rows copied from the instance.
struct FloorDb {
  sqlite3* db = nullptr;
  fs::path dir;
  std::vector<sqlite3_stmt*> inserts;  // [n - 1]: n rows
  sqlite3_stmt* plainInsert = nullptr;
  sqlite3_stmt* convUpdate = nullptr;
  sqlite3_stmt* convRead = nullptr;
  sqlite3_stmt* storedCheck = nullptr;
  sqlite3_stmt* entryUpsert = nullptr;
  sqlite3_stmt* unreadCounts = nullptr;

  // `maxRows`: the most messages one conversation brings in one insert.
  FloorDb(Session& s, int run, size_t maxRows = static_cast<size_t>(g_opts.maxPush)) {
    dir = fs::temp_directory_path() / ("pc-inbound-floor-" + std::to_string(::getpid()) + "-" + std::to_string(run));
    fs::remove_all(dir);
    fs::create_directories(dir);
    sqlite3_open_v2((dir / "floor.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL;PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    for (const char* table : {kMsgTable, kConvTable, kFolderTable}) {
      for (const auto& sql : s.Schema(table)) sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    const std::string attach = "ATTACH DATABASE '" + s.host.AccountDatabase().string() + "' AS src";
    sqlite3_exec(db, attach.c_str(), nullptr, nullptr, nullptr);
    for (const char* table : {kConvTable, kFolderTable}) {
      sqlite3_exec(db, (std::string("INSERT INTO main.`") + table + "` SELECT * FROM src.`" + table + "`").c_str(),
                   nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "DETACH DATABASE src", nullptr, nullptr, nullptr);
    // Every batch size's statement prepared before the clock starts, as the store keeps its own.
    inserts.assign(maxRows, nullptr);
    for (size_t n = 1; n <= inserts.size(); ++n) {
      sqlite3_prepare_v3(db, InsertSql(static_cast<int>(n)).c_str(), -1, SQLITE_PREPARE_PERSISTENT, &inserts[n - 1],
                         nullptr);
    }
    sqlite3_prepare_v3(db, InsertSql(1).c_str(), -1, SQLITE_PREPARE_PERSISTENT, &plainInsert, nullptr);
    sqlite3_prepare_v3(db,
                       (std::string("UPDATE `") + kConvTable +
                        "` SET last_message=?, last_msg_id=?, last_msg_send_time=?, max_t_seq=max(max_t_seq, ?), "
                        "max_ui_seq=max(max_ui_seq, ?) WHERE space_id=? AND conv_id=? AND conv_type=?")
                           .c_str(),
                       -1, SQLITE_PREPARE_PERSISTENT, &convUpdate, nullptr);
    Prepare(std::string("SELECT conv_id, show_name, hash_share, ext_prop, max_ui_seq, read_ui_seq, is_pinned, recv_opt "
                        "FROM `") + kConvTable + "` WHERE space_id=? AND conv_type=100 AND conv_id IN (SELECT value FROM json_each(?))",
            &convRead);
    Prepare(std::string("SELECT client_msg_id FROM `") + kMsgTable +
                "` WHERE space_id=? AND conv_id=? AND client_msg_id IN (SELECT value FROM json_each(?))",
            &storedCheck);
    Prepare(std::string("INSERT INTO `") + kFolderTable +
                "` (space_id, folder_id, conv_id, conv_type, is_pinned, order_key, calc_unread_count, recv_opt) "
                "VALUES (?,?,?,?,?,?,?,?) ON CONFLICT DO UPDATE SET is_pinned=excluded.is_pinned, "
                "order_key=excluded.order_key, calc_unread_count=excluded.calc_unread_count, recv_opt=excluded.recv_opt",
            &entryUpsert);
    Prepare(std::string("SELECT folder_id, SUM(calc_unread_count) FROM `") + kFolderTable +
                "` WHERE space_id=? AND folder_id IN ('all','filter_frd','filter_grp','filter_unread') GROUP BY folder_id",
            &unreadCounts);
  }
  void Prepare(const std::string& sql, sqlite3_stmt** st) {
    sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, st, nullptr);
  }
  ~FloorDb() {
    for (auto* st : inserts) sqlite3_finalize(st);
    sqlite3_finalize(plainInsert);
    for (auto* st : {convUpdate, convRead, storedCheck, entryUpsert, unreadCounts}) sqlite3_finalize(st);
    sqlite3_close_v2(db);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  bool Ready() const {
    return db && plainInsert && convUpdate && convRead && storedCheck && entryUpsert && unreadCounts && std::all_of(inserts.begin(), inserts.end(), [](auto* st) { return st; });
  }
  sqlite3_stmt* InsertOf(size_t rows) { return inserts.at(rows - 1); }
};

bool Step(sqlite3_stmt* st) {
  const bool ok = st && sqlite3_step(st) == SQLITE_DONE;
  sqlite3_reset(st);
  return ok;
}

// The batches the batcher cuts the plan's pushes into when they arrive at once, as this benchmark
// sends them (indexes into the plan): while fewer messages than the low rate have arrived each push
// goes alone; above it pushes are merged until the open batch holds the batcher's most pending
// messages; what is left goes when its timer fires.
std::vector<std::vector<size_t>> BatchesOf(const std::vector<std::vector<int>>& plan) {
  const pc::interaction::BatcherLimits limits;
  std::vector<std::vector<size_t>> batches;
  std::vector<size_t> open;
  size_t recent = 0;
  size_t pending = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    recent += plan[i].size();
    if (recent < limits.low_rate) {
      batches.push_back({i});
      continue;
    }
    open.push_back(i);
    pending += plan[i].size();
    if (pending >= limits.max_pending) {
      batches.push_back(std::exchange(open, {}));
      pending = 0;
    }
  }
  if (!open.empty()) batches.push_back(std::move(open));
  return batches;
}

// The log lines the road wrote for one push of the plan, each with the file it went to; the floor
// writes the same bytes, one plain write per line to standard output and one to its own file.
struct RoadLog {
  std::vector<std::pair<size_t, std::string>> lines;  // file index, line with its newline
  size_t files = 0;
  double PerMessage() const { return static_cast<double>(lines.size()) / g_opts.messages; }
};
RoadLog g_roadLog;

// The sinks of the floor's log lines: standard output, as the road's, and one file per road file.
struct FloorLog {
  std::vector<int> fds;
  size_t next = 0;  // the next line of the road's log to write

  FloorLog(const fs::path& dir, size_t files) {
    for (size_t i = 0; i < files; ++i) {
      fds.push_back(::open((dir / ("floor-" + std::to_string(i) + ".log")).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    }
  }
  ~FloorLog() {
    for (int fd : fds) ::close(fd);
  }
  // The road's lines for `messages` messages, in the road's order.
  bool Write(size_t messages) {
    const auto& lines = g_roadLog.lines;
    if (lines.empty()) return true;
    const size_t until = std::min(lines.size(), next + static_cast<size_t>(g_roadLog.PerMessage() * messages + 0.5));
    bool ok = true;
    for (; next < until; ++next) {
      const auto& [file, line] = lines[next];
      ok = ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ok;
      ok = ::write(fds[file], line.data(), line.size()) == static_cast<ssize_t>(line.size()) && ok;
    }
    return ok;
  }
  // What the rounding per batch left over.
  bool Finish() { return Write(g_opts.messages); }
};

// The columns of a conversation row the floor reads and the work needs.
struct FloorConv {
  std::string showName;
  std::string hashShare;
  std::string extProp;
  int64_t maxUiSeq = 0;
  int64_t readUiSeq = 0;
  int32_t pinned = 0;
  int32_t recvOpt = 0;
};

// The receive-translation switch of a conversation's stored settings.
bool RecvSwitchOn(const std::string& extProp) {
  if (extProp.empty()) return false;
  const auto ext = nlohmann::json::parse(extProp, nullptr, false);
  if (!ext.is_object()) return false;
  const auto cfg = ext.find("transCfg");
  if (cfg == ext.end()) return false;
  const auto settings = cfg->is_string() ? nlohmann::json::parse(cfg->get<std::string>(), nullptr, false) : *cfg;
  const auto on = settings.is_object() ? settings.find("recvTransSwitch") : settings.end();
  return on != settings.end() && on->is_boolean() && on->get<bool>();
}

// The list item of a changed conversation, as the host's folder event carries it.
void WriteListItem(pc::jsonx::Writer& w, const std::string& conv, const FloorConv& row, const pc::protocol::sdkws::MsgData& last) {
  w.BeginObject();
  w.Key("uniqueId"), w.String(std::string("parlova#") + kSpace + "#100#" + conv);
  w.Key("spaceId"), w.String(kSpace);
  w.Key("nodeId"), w.String("n1");
  w.Key("convType"), w.Int(100);
  w.Key("convId"), w.String(conv);
  w.Key("showName"), w.String(row.showName);
  w.Key("avatar"), w.BeginObject(), w.EndObject();
  w.Key("unreadCount"), w.Int(row.maxUiSeq - row.readUiSeq);
  w.Key("recvOpt"), w.Int(row.recvOpt);
  w.Key("lastMsgSeq"), w.Int(last.TSeq);
  w.Key("draftTextMsg"), w.String("");
  w.Key("isPinned"), w.Bool(row.pinned != 0);
  w.Key("orderKey"), w.Int(last.SendTime);
  w.Key("lastUpdate"), w.Int(last.SendTime);
  w.Key("isWaitDelete"), w.Bool(false);
  w.Key("lastMsgText"), w.BeginObject();
  w.Key("text"), w.String(row.showName + ": " + (last.Content ? *last.Content : std::string()));
  w.Key("actions"), w.String("");
  w.EndObject();
  w.Key("lastMsgStatus"), w.Int(2);
  w.EndObject();
}

// One batch through the road's prescribed work: the pushes decoded and merged by conversation;
// the batch's conversation rows read at once; per conversation the keyed stored-row check, the
// messages decrypted and inserted in one statement (its own transaction, as the store's call is),
// the translation switch taken once from the row; the rows updated in one transaction and the
// folder entries of "all" and "filter_frd" written in another; one host JSON per message, the
// folder event of each folder the changed conversations belong to, the folders' unread counts read
// and the folder, space and total unread events; the road's log lines for the batch's messages.
bool RoadShapedBatch(FloorDb& f, FloorHost& host, FloorLog& log, const std::vector<const std::string*>& frames) {
  // Bound without a copy: they outlive every statement's step.
  static const std::string space = kSpace;
  static const std::string folders[] = {"all", "filter_frd"};
  std::map<std::string, std::vector<pc::protocol::sdkws::MsgData>> byConv;
  size_t messages = 0;
  for (const auto* frame : frames) {
    auto resp = pc::interaction::DecodeResponseFrame(*frame);
    if (!resp) return false;
    pc::protocol::sdkws::PushMessages push;
    if (pc::protocol::Unmarshal(resp->Data, push)) return false;
    for (auto& [conv, pulled] : push.Msgs) {
      if (!pulled.Msgs) continue;
      auto& into = byConv[conv];
      for (auto& m : *pulled.Msgs) into.push_back(std::move(m));
      messages += pulled.Msgs->size();
    }
  }
  nlohmann::json ids = nlohmann::json::array();
  for (const auto& [conv, msgs] : byConv) ids.push_back(conv);
  const std::string idsText = ids.dump();
  std::map<std::string, FloorConv> rows;
  BindText(f.convRead, 1, space);
  BindText(f.convRead, 2, idsText);
  while (sqlite3_step(f.convRead) == SQLITE_ROW) {
    auto text = [&](int c) {
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(f.convRead, c));
      return t ? std::string(t, static_cast<size_t>(sqlite3_column_bytes(f.convRead, c))) : std::string();
    };
    FloorConv& row = rows[text(0)];
    row.showName = text(1);
    row.hashShare = text(2);
    row.extProp = text(3);
    row.maxUiSeq = sqlite3_column_int64(f.convRead, 4);
    row.readUiSeq = sqlite3_column_int64(f.convRead, 5);
    row.pinned = sqlite3_column_int(f.convRead, 6);
    row.recvOpt = sqlite3_column_int(f.convRead, 7);
  }
  sqlite3_reset(f.convRead);

  bool ok = true;
  size_t translated = 0;
  std::vector<std::string> reports;
  reports.reserve(messages);
  struct Changed {
    const std::string* conv;
    const pc::protocol::sdkws::MsgData* last;
    size_t report;  // the last message's host JSON, the row's preview
  };
  std::vector<Changed> changed;
  for (auto& [conv, msgs] : byConv) {
    auto row = rows.find(conv);
    if (row == rows.end()) return false;
    nlohmann::json clientIds = nlohmann::json::array();
    for (const auto& m : msgs) clientIds.push_back(m.ClientMsgID);
    BindText(f.storedCheck, 1, space);
    BindText(f.storedCheck, 2, conv);
    const std::string clientIdsText = clientIds.dump();
    BindText(f.storedCheck, 3, clientIdsText);
    while (sqlite3_step(f.storedCheck) == SQLITE_ROW) ok = false;  // none of the pushed messages is stored yet
    sqlite3_reset(f.storedCheck);
    const bool translate = RecvSwitchOn(row->second.extProp);
    for (auto& m : msgs) {
      if (m.Crypt != 0 && pc::msgcrypt::DecryptMsgData(&m, row->second.hashShare)) return false;
      reports.push_back(HostMessageJson(m));
      if (translate) ++translated;
    }
    sqlite3_stmt* insert = f.InsertOf(msgs.size());
    int i = 1;
    for (const auto& m : msgs) i = BindRow(insert, i, conv, m);
    ok = Step(insert) && ok;
    row->second.maxUiSeq = std::max(row->second.maxUiSeq, msgs.back().UiSeq);
    changed.push_back({&conv, &msgs.back(), reports.size() - 1});
  }

  ok = sqlite3_exec(f.db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  for (const auto& [conv, m, report] : changed) {
    int i = 1;
    BindText(f.convUpdate, i++, reports[report]);
    BindText(f.convUpdate, i++, m->ClientMsgID);
    sqlite3_bind_int64(f.convUpdate, i++, m->SendTime);
    sqlite3_bind_int64(f.convUpdate, i++, m->TSeq);
    sqlite3_bind_int64(f.convUpdate, i++, m->UiSeq);
    BindText(f.convUpdate, i++, space);
    BindText(f.convUpdate, i++, *conv);
    sqlite3_bind_int(f.convUpdate, i++, 100);
    ok = Step(f.convUpdate) && ok;
  }
  ok = sqlite3_exec(f.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;

  ok = sqlite3_exec(f.db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  for (const std::string& folder : folders) {
    for (const auto& [conv, m, report] : changed) {
      const FloorConv& row = rows[*conv];
      int i = 1;
      BindText(f.entryUpsert, i++, space);
      BindText(f.entryUpsert, i++, folder);
      BindText(f.entryUpsert, i++, *conv);
      sqlite3_bind_int(f.entryUpsert, i++, 100);
      sqlite3_bind_int(f.entryUpsert, i++, row.pinned);
      sqlite3_bind_int64(f.entryUpsert, i++, m->SendTime);
      sqlite3_bind_int64(f.entryUpsert, i++, row.maxUiSeq - row.readUiSeq);
      sqlite3_bind_int(f.entryUpsert, i++, row.recvOpt);
      ok = Step(f.entryUpsert) && ok;
    }
  }
  ok = sqlite3_exec(f.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;

  for (const auto& json : reports) g_floorCallback(&host, pc_bench::HostEnvelope(kReceived, json));
  // No tab is open on the node, so every built-in folder the changed items belong to is told:
  // "all", "filter_frd" (single chats) and "filter_unread" (each has unread messages).
  pc::jsonx::Writer items;
  items.BeginArray();
  for (const auto& [conv, m, report] : changed) WriteListItem(items, *conv, rows[*conv], *m);
  items.EndArray();
  for (const char* folder : {"all", "filter_frd", "filter_unread"}) {
    std::string event = std::string("{\"nodeId\":\"n1\",\"folderId\":\"") + folder + "\",\"convList\":";
    event += items.str();
    event += '}';
    g_floorEventCallback(&host, pc_bench::HostEnvelope("OnFolderConvListChanged", event));
  }

  // The unread report: the built-in folders' counts read, then the folder, space and total events.
  int64_t allUnread = -1;
  BindText(f.unreadCounts, 1, space);
  while (sqlite3_step(f.unreadCounts) == SQLITE_ROW) {
    const auto* folder = reinterpret_cast<const char*>(sqlite3_column_text(f.unreadCounts, 0));
    if (folder && std::strcmp(folder, "all") == 0) allUnread = sqlite3_column_int64(f.unreadCounts, 1);
  }
  sqlite3_reset(f.unreadCounts);
  pc::jsonx::Writer total;
  total.BeginObject();
  total.Key("nodeId"), total.String("n1");
  total.Key("spaceId"), total.String(kSpace);
  total.Key("folderId"), total.String("all");
  total.Key("unreadCount"), total.Int(allUnread);
  total.EndObject();
  g_floorEventCallback(&host, pc_bench::HostEnvelope("OnFolderConvUnreadCountChanged", total.str()));
  pc::jsonx::Writer spaceTotal;
  spaceTotal.BeginObject();
  spaceTotal.Key("nodeId"), spaceTotal.String("n1");
  spaceTotal.Key("spaceId"), spaceTotal.String(kSpace);
  spaceTotal.Key("unreadCount"), spaceTotal.Int(allUnread);
  spaceTotal.EndObject();
  g_floorEventCallback(&host, pc_bench::HostEnvelope("OnSpaceUnreadCountChanged", spaceTotal.str()));
  pc::jsonx::Writer nodeTotal;
  nodeTotal.BeginObject();
  nodeTotal.Key("nodeId"), nodeTotal.String("n1");
  nodeTotal.Key("unreadCount"), nodeTotal.Int(allUnread);
  nodeTotal.EndObject();
  g_floorEventCallback(&host, pc_bench::HostEnvelope("OnTotalUnreadCountChanged", nodeTotal.str()));
  host.translated += translated;
  return log.Write(messages) && ok && allUnread >= 0;
}

void BM_Inbound_RoadShapedFloor(benchmark::State& state) {
  Session* s = TheSession();
  if (!s->error.empty()) return Fail(state, s->error);
  // Frames of the same plan, filed in a log of their own (the node's log stays the pipeline's).
  pc::devnode::ServerMessages log;
  const auto plan = Plan();
  const auto frames = Frames(plan, log, s->host.node().wss().answers().type_number());
  if (frames.empty()) return Fail(state, "the pushes do not build");
  std::vector<std::vector<const std::string*>> batches;
  for (const auto& batch : BatchesOf(plan)) {
    auto& b = batches.emplace_back();
    for (size_t i : batch) b.push_back(&frames[i]);
  }
  // The most messages one conversation brings in one batch: every insert's statement is prepared
  // before the clock starts, as the store keeps its own.
  size_t maxRows = 1;
  for (const auto& batch : BatchesOf(plan)) {
    std::map<int, size_t> perConv;
    for (size_t i : batch)
      for (int k : plan[i]) maxRows = std::max(maxRows, ++perConv[k]);
  }
  int run = 0;
  for (auto _ : state) {
    FloorDb f(*s, run++, maxRows);
    if (!f.Ready()) return Fail(state, std::string("the floor's statements do not prepare: ") + sqlite3_errmsg(f.db));
    FloorHost host;
    host.times.reserve(static_cast<size_t>(g_opts.messages));
    FloorLog lines(f.dir, g_roadLog.files);
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    for (const auto& batch : batches) {
      if (!RoadShapedBatch(f, host, lines, batch)) return Fail(state, "a floor batch failed");
    }
    if (!lines.Finish()) return Fail(state, "the floor's log lines were not written");
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    g_roadShaped.runs.push_back({secs, SteadySeconds(host.times), ThreadCpuSeconds() - cpu0});
    state.counters["batches"] = static_cast<double>(batches.size());
    state.counters["log_lines_per_msg"] = g_roadLog.PerMessage();
  }
  state.SetItemsProcessed(state.iterations() * g_opts.messages);
}
BENCHMARK(BM_Inbound_RoadShapedFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the decode+insert floor ----------------------------------------------------------------

// One push: gunzip and decode the frame, then its messages' rows in one transaction.
bool DecodeInsertPush(FloorDb& f, const std::string& frame, std::vector<Clock::time_point>& times) {
  auto resp = pc::interaction::DecodeResponseFrame(frame);
  if (!resp) return false;
  pc::protocol::sdkws::PushMessages push;
  if (pc::protocol::Unmarshal(resp->Data, push)) return false;
  bool ok = sqlite3_exec(f.db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  size_t n = 0;
  for (const auto& [conv, pulled] : push.Msgs) {
    if (!pulled.Msgs) continue;
    for (const auto& m : *pulled.Msgs) {
      BindRow(f.plainInsert, 1, conv, m);
      ok = Step(f.plainInsert) && ok;
      ++n;
    }
  }
  ok = sqlite3_exec(f.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  times.insert(times.end(), n, Clock::now());
  return ok;
}

void BM_Inbound_DecodeInsertFloor(benchmark::State& state) {
  Session* s = TheSession();
  if (!s->error.empty()) return Fail(state, s->error);
  pc::devnode::ServerMessages log;
  const auto frames = Frames(Plan(), log, s->host.node().wss().answers().type_number());
  if (frames.empty()) return Fail(state, "the pushes do not build");
  int run = 0;
  for (auto _ : state) {
    FloorDb f(*s, run++);
    if (!f.Ready()) return Fail(state, "the floor's insert does not prepare");
    std::vector<Clock::time_point> times;
    times.reserve(static_cast<size_t>(g_opts.messages));
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    for (const auto& frame : frames) {
      if (!DecodeInsertPush(f, frame, times)) return Fail(state, "a floor push failed");
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    g_decodeInsert.runs.push_back({secs, SteadySeconds(times), ThreadCpuSeconds() - cpu0});
  }
  state.SetItemsProcessed(state.iterations() * g_opts.messages);
}
BENCHMARK(BM_Inbound_DecodeInsertFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- the pipeline into a long history -------------------------------------------------------

// Fills each conversation of the history run with `history` older messages, written straight into
// the account database: sequences just above the conversation's current one (the node's counter
// moves past them, so later pushes follow them), send times in the past. Returns an error text.
std::string Session::FillHistory() {
  sqlite3* db = nullptr;
  const fs::path path = host.AccountDatabase();
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    return "the account database does not open for writing";
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, InsertSql(1).c_str(), -1, &insert, nullptr);
  std::string error;
  auto& log = host.node().wss().messages();
  const int64_t h = g_opts.history;
  const int64_t now = log.NowMs();
  for (int k = g_opts.conversations; k < 2 * g_opts.conversations && error.empty(); ++k) {
    const auto key = pc::devnode::MakeConvKey(kSpace, 100, Peer(k));
    const int64_t base = log.MaxSeq(key);
    auto marker = FromPeer(k);
    marker.seq = base + h + 1;
    marker.sendTime = now;
    if (!pc::devnode::BuildMsg(marker, kSpace, log, true)) {
      error = "the node's sequence does not move";
      break;
    }
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    pc::protocol::sdkws::MsgData m;
    m.SpaceId = kSpace;
    m.SessionType = 100;
    m.SendID = Peer(k);
    m.RecvID = kAccount;
    m.SenderNickname = "Peer " + std::to_string(k);
    m.MsgFrom = 100;
    m.ContentType = 101;
    for (int64_t i = 1; i <= h; ++i) {
      m.ClientMsgID = "hist-" + std::to_string(k) + "-" + std::to_string(i);
      m.ServerMsgID = "hist-srv-" + std::to_string(k) + "-" + std::to_string(i);
      m.TSeq = m.UiSeq = base + i;
      m.SendTime = m.CreateTime = now - (h - i + 1) * 1000;
      m.Content = "{\"text\":\"history message " + std::to_string(i) + "\"}";
      BindRow(insert, 1, Peer(k), m);
      if (!Step(insert)) {
        error = std::string("a history row does not insert: ") + sqlite3_errmsg(db);
        break;
      }
    }
    if (sqlite3_exec(db, error.empty() ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK && error.empty()) {
      error = std::string("the history does not commit: ") + sqlite3_errmsg(db);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db);
  return error;
}

// One push of the plan before anything is measured: the log lines the road writes for it are what
// the floor writes. The lines are written behind the events, so the files are read once they have
// stopped growing.
std::string Session::CaptureRoadLog() {
  const auto before = LogSizes();
  auto& wss = host.node().wss();
  auto frames = Frames(Plan(), wss.messages(), wss.answers().type_number());
  if (frames.empty()) return "the calibration pushes do not build";
  const size_t expected = host.events().Count(kReceived) + g_opts.messages;
  const int64_t rows = StoredRows() + g_opts.messages;
  const std::vector<std::string> named = {"OnFolderConvListChanged", "OnFolderConvUnreadCountChanged",
                                          "OnTotalUnreadCountChanged", "OnSpaceUnreadCountChanged",
                                          "OnMessageChanged"};
  std::map<std::string, size_t> counts;
  for (const auto& n : named) counts[n] = host.events().Count(n);
  for (auto& f : frames) {
    if (!wss.SendBinary(std::move(f))) return "the long connection is gone";
  }
  if (!WaitArrived(expected, rows, g_opts.messages)) return "not every calibration message arrived";
  auto sizes = LogSizes();
  for (int still = 0; still < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto now = LogSizes();
    still = now == sizes ? still + 1 : 0;
    sizes = std::move(now);
  }
  g_roadLog = {};
  size_t bytes = 0;
  for (const auto& [path, size] : sizes) {
    const auto was = before.find(path);
    const uintmax_t from = was == before.end() ? 0 : was->second;
    if (size <= from) continue;
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    std::string text(static_cast<size_t>(size - from), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    for (size_t at = 0; at < text.size();) {
      const size_t newline = text.find('\n', at);
      const size_t end = newline == std::string::npos ? text.size() : newline + 1;
      g_roadLog.lines.emplace_back(g_roadLog.files, text.substr(at, end - at));
      bytes += end - at;
      at = end;
    }
    ++g_roadLog.files;
  }
  std::fprintf(stderr, "calibration push: %.2f log lines (%.0f bytes) per message in %zu file(s);", g_roadLog.PerMessage(),
               static_cast<double>(bytes) / g_opts.messages, g_roadLog.files);
  for (const auto& n : named) std::fprintf(stderr, " %s %zu", n.c_str(), host.events().Count(n) - counts[n]);
  std::fprintf(stderr, "\n");
  return {};
}

// Registered by main only with a history, so that a filter given on the command line still holds.
void BM_Inbound_PipelineHistory(benchmark::State& state) { RunPipeline(state, g_history, g_opts.conversations); }

// Takes this program's own flags out of argv.
bool ParseOwnFlags(int* argc, char** argv) {
  struct Flag {
    const char* prefix;
    int* value;
  };
  const Flag flags[] = {{"--messages=", &g_opts.messages},
                        {"--conversations=", &g_opts.conversations},
                        {"--max_push=", &g_opts.maxPush},
                        {"--history=", &g_opts.history}};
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
  return g_opts.messages > 0 && g_opts.conversations > 0 && g_opts.maxPush > 0 && g_opts.history >= 0;
}

void PrintRow(const char* name, const Series& s) {
  if (s.runs.empty()) return;
  std::fprintf(stderr, "%-22s %12.0f %12.0f %14.0f\n", name, s.Rate(), s.SteadyRate(), s.CpuRate());
}

void PrintRatio(const char* name, const Series& a, const Series& b) {
  if (a.runs.empty() || b.runs.empty() || b.Rate() <= 0 || b.SteadyRate() <= 0 || b.CpuRate() <= 0) return;
  std::fprintf(stderr, "%-22s %11.1f%% %11.1f%% %13.1f%%\n", name, 100.0 * a.Rate() / b.Rate(),
               100.0 * a.SteadyRate() / b.SteadyRate(), 100.0 * a.CpuRate() / b.CpuRate());
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOwnFlags(&argc, argv)) {
    std::fprintf(stderr, "--messages, --conversations and --max_push take numbers above 0, --history 0 or more\n");
    return 1;
  }
  if (g_opts.history > 0) {
    benchmark::RegisterBenchmark("BM_Inbound_PipelineHistory", BM_Inbound_PipelineHistory)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  if (!pc_bench::RunBenchmarksReportingToStandardError(&argc, argv)) return 1;
  std::fprintf(stderr, "\n%d messages over %d conversations in pushes of 1 to %d; medians of %zu run(s)\n",
               g_opts.messages, g_opts.conversations, g_opts.maxPush, g_pipeline.runs.size());
  // Wall time answers "how fast"; processor time answers "how much work", and stays comparable
  // when other load on the machine stretches the wall time of a many-threaded pipeline.
  std::fprintf(stderr, "%-22s %12s %12s %14s\n", "messages per second", "wall", "steady", "cpu-second");
  PrintRow("pipeline", g_pipeline);
  if (!g_history.runs.empty()) {
    const std::string name = "pipeline, " + std::to_string(g_opts.history) + " stored";
    PrintRow(name.c_str(), g_history);
  }
  PrintRow("road-shaped floor", g_roadShaped);
  PrintRow("decode+insert floor", g_decodeInsert);
  PrintRatio("pipeline/road-shaped", g_pipeline, g_roadShaped);
  PrintRatio("pipeline/decode+insert", g_pipeline, g_decodeInsert);
  PrintRatio("history/empty", g_history, g_pipeline);
  if (g_session && g_session->host.events().Count(kReceived) > 0) {
    std::fprintf(stderr, "pipeline host envelope: %.0f bytes per OnMessageReceived\n",
                 static_cast<double>(g_session->host.events().Bytes(kReceived)) /
                     static_cast<double>(g_session->host.events().Count(kReceived)));
  }
  if (g_session && !g_session->error.empty()) std::fprintf(stderr, "inbound benchmark failed: %s\n", g_session->error.c_str());
  delete g_session;  // signs out, stops the node, removes the base directory
  return g_failed ? 1 : 0;
}
