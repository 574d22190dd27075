// Local search through the loaded library, signed in against the development node, over one space
// of many conversations (one in five a group) and their messages (texts, files, pictures, videos),
// written straight into the account's store. Each call beside its floor in plain sqlite3 over the
// same tables (statements prepared once, rows decoded into records):
//   1. SearchLocal with mask 15 and a keyword; floor: the picker's name road turned into name
//      results plus, for the messages and for the files, the conversation listing, the store's LIKE
//      statement per conversation, each row's text decoded to decide the hit, the hits grouped by
//      conversation with its stored row read once, single hits mapped for the host, the answer's
//      JSON and the call's request and answer lines;
//   2. SearchLocalFrdAndGrpConv with a keyword; floor: the name scan, the newest shown message of
//      each kept conversation (one statement per message table), the kept list items written as
//      the answer's JSON, and the call's request and answer lines and envelope;
//   3. SearchLocalFrdAndGrpConv without a keyword (every chat and group); the same floor keeping
//      every row;
//   4. MsgSearchLocal, a keyword page of 20 in the largest conversation; floor: its LIKE statement
//      over all its hits (the store pages keyword hits after reading them), the text of each row
//      decoded to decide the hit, and the page's messages mapped into the host's JSON;
//   5. MsgSearchLocal, a page of 20 pictures and videos (mask 16) there; floor: its paged statement
//      and the page's messages mapped into the host's JSON.
//
// Own flags (before Google Benchmark's): --conversations=N (10000), --messages=N (200000); a tenth
// of the messages are in the largest conversation. The library copies its log lines to standard
// output: run with > /dev/null, the figures go to standard error.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/bench_host.h"
#include "common/floor_log_lines.h"
#include "common/floor_report.h"
#include "common/raw_conn.h"
#include "common/tested_text.h"
#include "tools/devnode/push_plan.h"

namespace {

using pc_bench::RawConn;
using nlohmann::json;

constexpr const char* kSpace = "main";
constexpr const char* kAccount = "acc-search-bench";
constexpr const char* kKeyword = "needle";
constexpr int64_t kBaseTime = 1700000000000;
constexpr int kPage = 20;
constexpr const char* kSearchableTypes = "(101, 106, 105, 110, 109)";
// A node identifier as long as the selected node's, for the floors' answers.
constexpr const char* kFloorNode = "parlova-node-0001";

int g_conversations = 10000;
int64_t g_messages = 200000;

using pc_bench::Fail;

bool IsGroup(int i) { return i % 5 == 0; }
int32_t TypeOf(int i) { return IsGroup(i) ? 101 : 100; }
std::string IdOf(int i) { return (IsGroup(i) ? "g-" : "c-") + std::to_string(i); }
// One group and one chat in a hundred carry the keyword in their shown name (none of the two the
// node pushed to, whose rows the engine may still be writing).
bool NameHit(int i) { return i % 100 == 50 || i % 100 == 51; }
int ExpectedNameHits() {
  int n = 0;
  for (int i = 0; i < g_conversations; ++i) n += NameHit(i) ? 1 : 0;
  return n;
}
std::string ShowNameOf(int i) {
  const bool hit = NameHit(i);
  return (IsGroup(i) ? "Team " : "Contact ") + std::to_string(i) + (hit ? " needle" : "");
}
// The largest conversation: a single chat.
constexpr int kLargest = 1;

// Message k of the space: seven texts, a file, a picture and a video in every ten; one text in
// fifty and one file in fifty carry the keyword.
std::pair<int32_t, std::string> ContentOf(int64_t k) {
  switch (k % 10) {
    case 7:
      return {105, json{{"fileName", "report " + std::to_string(k) + ((k / 10) % 50 == 0 ? " needle" : "") + ".pdf"},
                        {"fileSize", 1000}}
                       .dump()};
    case 8:
      return {102, json{{"sourcePicture", {{"uuid", "p" + std::to_string(k)}, {"size", 1}, {"width", 1}, {"height", 1}}}}
                       .dump()};
    case 9:
      return {104, json{{"videoSize", 1}, {"duration", 1}, {"snapshotSize", 1}, {"snapshotWidth", 1},
                        {"snapshotHeight", 1}}
                       .dump()};
    default:
      return {101, json{{"text", "an ordinary message of some length, number " + std::to_string(k) +
                                     (k % 50 == 0 ? " with the needle" : "")}}
                       .dump()};
  }
}

using pc_bench::ColumnText;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The decoded message row the floors produce, as the store decodes its own.
struct FloorRow {
  std::string clientMsgId, serverMsgId, convId, sendId, recvId, content, ex, localEx;
  int32_t contentType = 0, status = 0;
  int64_t seq = 0, sendTime = 0;
};
constexpr const char* kFloorColumns =
    "client_msg_id, server_msg_id, conv_id, send_id, recv_id, content, ex, local_ex, content_type, status, t_seq, "
    "send_time";
size_t StepAll(sqlite3_stmt* s, std::vector<FloorRow>* out) {
  size_t n = 0;
  while (sqlite3_step(s) == SQLITE_ROW) {
    FloorRow r{ColumnText(s, 0), ColumnText(s, 1), ColumnText(s, 2), ColumnText(s, 3), ColumnText(s, 4),
               ColumnText(s, 5), ColumnText(s, 6), ColumnText(s, 7), sqlite3_column_int(s, 8), sqlite3_column_int(s, 9),
               sqlite3_column_int64(s, 10), sqlite3_column_int64(s, 11)};
    out->push_back(std::move(r));
    ++n;
  }
  sqlite3_reset(s);
  return n;
}

struct World {
  pc_bench::BenchHost host;
  std::string db;
  std::string error;

  World() {
    error = host.Prepare();
    if (error.empty()) error = host.StartUp();
    if (error.empty()) error = host.SignIn(kAccount);
    if (error.empty()) error = Seed();
  }

  bool HasTable(RawConn& raw, const std::string& name) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(raw.db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1, &s, nullptr);
    sqlite3_bind_text(s, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    return found;
  }

  std::string Seed() {
    // One pushed message of each kind of chat makes the store create both message tables.
    pc::devnode::PushPlan push;
    push.spaceId = kSpace;
    push.operationID = "op-bench-search";
    for (int i : {0, kLargest}) {
      pc::devnode::MsgPlan m;
      m.convId = IdOf(i);
      m.convType = TypeOf(i);
      if (!IsGroup(i)) m.recvID = kAccount;
      if (IsGroup(i)) m.sendID = "member-1";
      m.content = pc::jsonx::Raw{json{{"text", "first"}}.dump()};
      push.msgs.push_back(m);
    }
    if (!host.node().wss().Push(push)) return "the seed push was refused";
    db = host.AccountDatabase().string();
    if (db.empty()) return "no account database";
    RawConn raw(db);
    if (!raw.error.empty()) return raw.error;
    for (int tries = 0; !(HasTable(raw, "msg_conv_type_100") && HasTable(raw, "msg_conv_type_101")); ++tries) {
      if (tries > 3000) return "the message tables never appeared";
      ::usleep(10000);
    }
    sqlite3_stmt* conv = raw.Prepare(
        "INSERT OR REPLACE INTO local_conversations_v2 (space_id, conv_id, conv_type, show_name, origin_name, "
        "last_msg_send_time, max_ui_seq, max_t_seq, is_pinned, recv_opt, status) VALUES (?, ?, ?, ?, ?, ?, 0, 0, 0, "
        "0, 0)");
    sqlite3_stmt* msg[2] = {};
    for (int t = 0; t < 2; ++t) {
      msg[t] = raw.Prepare("INSERT OR REPLACE INTO msg_conv_type_" + std::to_string(100 + t) +
                           " (client_msg_id, server_msg_id, space_id, conv_id, conv_type, send_id, recv_id, "
                           "session_type, msg_from, content_type, content, status, t_seq, ui_seq, send_time, "
                           "create_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 100, ?, ?, 2, ?, ?, ?, ?)");
    }
    if (!conv || !msg[0] || !msg[1]) return "seed statements: " + raw.error;
    // A tenth in the largest conversation, the rest spread over the others.
    const int64_t inLargest = g_messages / 10;
    const int64_t perOther = g_conversations > 1 ? (g_messages - inLargest) / (g_conversations - 1) : 0;
    raw.Exec("BEGIN");
    int64_t k = 0;
    for (int i = 0; i < g_conversations; ++i) {
      const int64_t count = i == kLargest ? inLargest : perOther;
      const std::string id = IdOf(i);
      const int32_t type = TypeOf(i);
      for (int64_t seq = 1; seq <= count; ++seq, ++k) {
        auto [contentType, content] = ContentOf(k);
        const std::string clientId = id + "-" + std::to_string(seq);
        sqlite3_stmt* s = msg[type == 101 ? 1 : 0];
        sqlite3_bind_text(s, 1, clientId.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, ("s" + clientId).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 3, kSpace, -1, SQLITE_STATIC);
        sqlite3_bind_text(s, 4, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 5, type);
        sqlite3_bind_text(s, 6, type == 101 ? "member-1" : id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 7, type == 101 ? id.c_str() : kAccount, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 8, type);
        sqlite3_bind_int(s, 9, contentType);
        sqlite3_bind_text(s, 10, content.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 11, seq + 1);
        sqlite3_bind_int64(s, 12, seq + 1);
        sqlite3_bind_int64(s, 13, kBaseTime + k);
        sqlite3_bind_int64(s, 14, kBaseTime + k);
        if (sqlite3_step(s) != SQLITE_DONE) {
          const std::string why = sqlite3_errmsg(raw.db);
          raw.Exec("ROLLBACK");
          return "message insert: " + why;
        }
        sqlite3_reset(s);
      }
      sqlite3_bind_text(conv, 1, kSpace, -1, SQLITE_STATIC);
      sqlite3_bind_text(conv, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(conv, 3, type);
      const std::string show = ShowNameOf(i);
      sqlite3_bind_text(conv, 4, show.c_str(), -1, SQLITE_TRANSIENT);
      const std::string origin = IsGroup(i) ? std::string() : "nick" + std::to_string(i);
      sqlite3_bind_text(conv, 5, origin.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(conv, 6, kBaseTime + k);
      if (sqlite3_step(conv) != SQLITE_DONE) {
        const std::string why = sqlite3_errmsg(raw.db);
        raw.Exec("ROLLBACK");
        return "conversation insert: " + why;
      }
      sqlite3_reset(conv);
    }
    if (!raw.Exec("COMMIT")) return "seed commit failed";
    return {};
  }
};

World& TheWorld() {
  static auto* w = new World();  // lives to the end: the library may still call into it
  return *w;
}

// One call through the library, read as a test host reads it; the answer's data, or empty after
// failing the benchmark. Checks each call's answer before the call is timed.
std::optional<std::string> Call(benchmark::State& state, const char* name, const json& params) {
  auto r = TheWorld().host.Call(name, params.dump(), "t-bench");
  if (r.envelopes.size() != 1 || r.envelopes.front().code() != 0) {
    Fail(state, std::string(name) + " answered " + (r.envelopes.empty() ? r.returned : r.envelopes.front().text));
    return std::nullopt;
  }
  return r.envelopes.front().data();
}

// The timed form: the envelope taken as delivered, as a host that hands it on would, so that the
// test host's parsing and copies do not count against the library. False after failing the benchmark.
bool TimedCall(benchmark::State& state, const char* name, const std::string& params) {
  const std::string envelope = TheWorld().host.CallForText(name, params, "t-bench");
  if (!envelope.starts_with(R"({"code":0,)")) {
    Fail(state, std::string(name) + " answered " + envelope.substr(0, 200));
    return false;
  }
  benchmark::DoNotOptimize(envelope.data());
  return true;
}

json InLargest(int64_t mask, const std::string& keyword) {
  return {{"spaceId", kSpace}, {"convId", IdOf(kLargest)}, {"convType", 100}, {"keyword", keyword},
          {"bizTypeMask", mask}, {"pageIndex", 1},          {"count", kPage}};
}

// ---- the project, through the library ----

void BM_SearchLocal_Mask15(benchmark::State& state) {
  auto& w = TheWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  const json params = {{"spaceId", kSpace}, {"keyword", kKeyword}, {"bizTypeMask", 15}};
  auto data = Call(state, "SearchLocal", params);
  if (!data) return;
  const json answer = json::parse(*data, nullptr, false);
  if (!answer.is_object() || answer.size() != 4) return Fail(state, "not all four kinds found: " + data->substr(0, 200));
  const std::string text = params.dump();
  for (auto _ : state) {
    if (!TimedCall(state, "SearchLocal", text)) return;
  }
}
BENCHMARK(BM_SearchLocal_Mask15)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Picker_Keyword(benchmark::State& state) {
  auto& w = TheWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  const json params = {{"spaceId", kSpace}, {"keyword", kKeyword}};
  auto data = Call(state, "SearchLocalFrdAndGrpConv", params);
  if (!data) return;
  if (json::parse(*data, nullptr, false).size() != static_cast<size_t>(ExpectedNameHits())) {
    return Fail(state, "unexpected names: " + data->substr(0, 200));
  }
  const std::string text = params.dump();
  for (auto _ : state) {
    if (!TimedCall(state, "SearchLocalFrdAndGrpConv", text)) return;
  }
}
BENCHMARK(BM_Picker_Keyword)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_Picker_All(benchmark::State& state) {
  auto& w = TheWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  const json params = {{"spaceId", kSpace}, {"keyword", ""}};
  auto data = Call(state, "SearchLocalFrdAndGrpConv", params);
  if (!data) return;
  if (json::parse(*data, nullptr, false).size() < static_cast<size_t>(g_conversations)) {
    return Fail(state, "not every conversation listed");
  }
  const std::string text = params.dump();
  for (auto _ : state) {
    if (!TimedCall(state, "SearchLocalFrdAndGrpConv", text)) return;
  }
}
BENCHMARK(BM_Picker_All)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// A page of MsgSearchLocal in the largest conversation, checked full once and then timed.
void RunConvPage(benchmark::State& state, const json& params) {
  auto& w = TheWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  auto data = Call(state, "MsgSearchLocal", params);
  if (!data) return;
  const json answer = json::parse(*data, nullptr, false);
  if (!answer.is_array() || answer.size() != 1 || answer[0]["list"].size() != kPage) {
    return Fail(state, "not a full page: " + data->substr(0, 200));
  }
  const std::string text = params.dump();
  for (auto _ : state) {
    if (!TimedCall(state, "MsgSearchLocal", text)) return;
  }
}

void BM_ConvKeywordPage(benchmark::State& state) { RunConvPage(state, InLargest(1, kKeyword)); }
BENCHMARK(BM_ConvKeywordPage)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_ConvMediaPage(benchmark::State& state) { RunConvPage(state, InLargest(16, "")); }
BENCHMARK(BM_ConvMediaPage)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// ---- the floors, plain sqlite3 on the same file ----

std::string ConvLikeSql(int32_t type, const char* contentTypes) {
  return std::string("SELECT ") + kFloorColumns + " FROM msg_conv_type_" + std::to_string(type) +
         " WHERE space_id = ? AND conv_id = ? AND send_time BETWEEN ? AND ? AND status <= 3 AND content_type IN " +
         contentTypes + " AND (content LIKE ? ESCAPE '\\') ORDER BY send_time DESC";
}

size_t RunLike(sqlite3_stmt* s, const std::string& convId, std::vector<FloorRow>* out) {
  sqlite3_bind_text(s, 1, kSpace, -1, SQLITE_STATIC);
  sqlite3_bind_text(s, 2, convId.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 3, 0);
  sqlite3_bind_int64(s, 4, INT64_MAX);
  sqlite3_bind_text(s, 5, "%needle%", -1, SQLITE_STATIC);
  return StepAll(s, out);
}

// The store's statements of one search over all conversations: the listing, then one LIKE per
// conversation.
struct GlobalFloor {
  sqlite3_stmt* list = nullptr;
  sqlite3_stmt* like[2] = {};
  GlobalFloor(RawConn& raw, const char* contentTypes) {
    list = raw.Prepare("SELECT conv_id, conv_type FROM local_conversations_v2 WHERE space_id = ?");
    like[0] = raw.Prepare(ConvLikeSql(100, contentTypes));
    like[1] = raw.Prepare(ConvLikeSql(101, contentTypes));
  }
  size_t Run(std::vector<FloorRow>* out) {
    std::vector<std::pair<std::string, int32_t>> convs;
    sqlite3_bind_text(list, 1, kSpace, -1, SQLITE_STATIC);
    while (sqlite3_step(list) == SQLITE_ROW) convs.emplace_back(ColumnText(list, 0), sqlite3_column_int(list, 1));
    sqlite3_reset(list);
    size_t hits = 0;
    for (const auto& [id, type] : convs) hits += RunLike(like[type == 101 ? 1 : 0], id, out);
    return hits;
  }
};


// A page's message as the host receives it, written with plain JSON: the record's keys and the
// element decoded from the stored content.
json HostMessage(const FloorRow& r) {
  const char* elem = r.contentType == 102   ? "imageElem"
                     : r.contentType == 104 ? "videoElem"
                     : r.contentType == 105 ? "fileElem"
                                            : "textElem";
  return {{"msgId", r.clientMsgId}, {"nodeId", kFloorNode},      {"spaceId", kSpace},
          {"convId", r.convId},     {"convType", 100},           {"timestamp", r.sendTime},
          {"sender", r.sendId},     {"tSeq", r.seq},             {"uiSeq", r.seq},
          {"status", r.status},     {"isSelf", r.sendId == kAccount}, {"isRemind", false},
          {"elemType", r.contentType}, {"senderAvatar", json::object()},
          {elem, json::parse(r.content, nullptr, false)}};
}

// The answer of a page: one result item holding the page's messages.
json HostPage(const std::vector<FloorRow>& page, int64_t bizType) {
  json list = json::array();
  for (const auto& r : page) list.push_back(HostMessage(r));
  return json::array({json{{"bizType", bizType}, {"nodeId", kFloorNode}, {"spaceId", kSpace}, {"convType", 100},
                           {"convId", IdOf(kLargest)}, {"count", page.size()}, {"list", std::move(list)}}});
}

// What the asynchronous call shape prescribes around a page, in plain code: the request's and the
// answer's debug lines, each payload in its log form (decoded, the sensitive keys' values masked at
// any depth, encoded again with sorted keys, cut at 4096 bytes) inside one JSON line written with
// one write to standard output and one to a log file; and the answer's envelope copied for the
// host, which frees it. It leaves out the engine's own lines and the task hop.
class FloorCallFrame {
 public:
  FloorCallFrame() : lines_(TheWorld().host.base().string() + "/floor-call.log") {}

  void Request(const char* name, const std::string& params) {
    lines_.Line("debug", std::string("api-call ") + name + " req params=" + pc_bench::FloorLogLines::LogForm(params));
  }
  // An answer the caller holds decoded: its text, and its log form written from the values.
  void Answer(const char* name, const json& answer) {
    Answer(name, answer.dump(), pc_bench::FloorLogLines::LogFormOfValue(answer));
  }
  // For an answer whose values the caller still holds, with their log form written from them.
  void Answer(const char* name, const std::string& data, const std::string& logForm) {
    lines_.Line("debug", std::string("api-call ") + name + " resp ok data=" + logForm);
    const std::string envelope =
        nlohmann::ordered_json{{"code", 0}, {"strCode", ""}, {"message", ""}, {"data", data}}.dump();
    char* forHost = ::strdup(envelope.c_str());
    benchmark::DoNotOptimize(forHost);
    std::free(forHost);
  }

 private:
  pc_bench::FloorLogLines lines_;
};

// The picker's prescribed work in plain code: the name scan with the columns a list item shows, the
// newest shown message of every kept conversation (one statement per message table, as the store
// reads it), each kept row mapped into its list item (the message's line as preview, a peer's name
// in front of it, its shown status, a group's own role fields read from the row's extension) and
// the list written as the answer's JSON. It builds items only for the kept rows, as the project
// does: an item is built from its own row and message alone, so the others change no answer.
struct PickerFloor {
  sqlite3_stmt* scan = nullptr;
  sqlite3_stmt* latest[2] = {};
  explicit PickerFloor(RawConn& raw) {
    scan = raw.Prepare(
        "SELECT conv_type, conv_id, show_name, origin_name, avatar, max_t_seq, max_ui_seq, read_ui_seq, recv_opt, "
        "is_pinned, last_msg_send_time, status, ext_prop FROM local_conversations_v2 WHERE space_id = ? "
        "ORDER BY case when is_pinned=1 then 0 else 1 end, last_msg_send_time DESC, conv_id, conv_type");
    for (int t = 0; t < 2; ++t) {
      const std::string table = "msg_conv_type_" + std::to_string(t == 0 ? 100 : 101);
      latest[t] = raw.Prepare(
          std::string("SELECT conv_id, content_type, content, send_time, t_seq, status, send_id FROM ") + table +
          " WHERE rowid IN (SELECT (SELECT m.rowid FROM " + table +
          " AS m WHERE m.space_id = ? AND m.conv_id = ids.value AND m.status NOT IN (4,5) AND m.msg_kind != 1 "
          "AND NOT (m.content_type = 2101 AND m.msg_from = 200) ORDER BY m.send_time DESC, m.t_seq DESC LIMIT 1) "
          "FROM json_each(?) AS ids)");
    }
  }
  bool Ready() const { return scan && latest[0] && latest[1]; }

  struct Latest {
    int32_t contentType = 0;
    std::string content;
    int64_t sendTime = 0;
    int64_t seq = 0;
    int32_t status = 0;
    std::string sender;
  };

  // The preview line of a message, with a peer's show name (cut to 12 characters past 15) in front.
  static std::string PreviewLine(const Latest& m, int32_t type, const std::string& show) {
    const json content = json::parse(m.content, nullptr, false);
    std::string line = m.contentType == 102 ? "[Image]" : m.contentType == 104 ? "[Video]" : "[message]";
    if (content.is_object() && content.contains("text")) line = content["text"].get<std::string>();
    else if (content.is_object() && content.contains("fileName")) line = "[File]" + content["fileName"].get<std::string>();
    if (type == 100 && m.sender != kAccount && !show.empty()) {
      line = (show.size() > 15 ? show.substr(0, 12) + "..." : show) + ": " + line;
    }
    return line;
  }

  // The answer's text and its items.
  std::pair<std::string, std::vector<nlohmann::ordered_json>> Run(const std::string& keyword) {
    const std::string lower = Lower(keyword);
    std::vector<nlohmann::ordered_json> kept;
    std::vector<std::string> ids[2];
    sqlite3_bind_text(scan, 1, kSpace, -1, SQLITE_STATIC);
    while (sqlite3_step(scan) == SQLITE_ROW) {
      const int32_t type = sqlite3_column_int(scan, 0);
      if (type != 100 && type != 101) continue;
      const std::string id = ColumnText(scan, 1);
      const std::string show = ColumnText(scan, 2);
      const std::string origin = ColumnText(scan, 3);
      const auto hit = [&](const std::string& name) {
        return !name.empty() && Lower(name) != Lower(id) && Lower(name).find(lower) != std::string::npos;
      };
      if (!lower.empty() && !hit(show) && !(type == 100 && hit(origin))) continue;
      const int64_t unread = std::max<int64_t>(0, sqlite3_column_int64(scan, 6) - sqlite3_column_int64(scan, 7));
      const std::string avatar = ColumnText(scan, 4);
      nlohmann::ordered_json item = {
          {"uniqueId", std::string("parlova#") + kSpace + "#" + std::to_string(type) + "#" + id},
          {"spaceId", kSpace},
          {"nodeId", "n1"},
          {"convType", type},
          {"convId", id},
          {"showName", show},
          {"avatar", avatar.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json::parse(avatar, nullptr, false)},
          {"unreadCount", unread},
          {"recvOpt", sqlite3_column_int(scan, 8)},
          {"lastMsgSeq", sqlite3_column_int64(scan, 5)},
          {"draftTextMsg", ""},
          {"isPinned", sqlite3_column_int(scan, 9) == 1},
          {"orderKey", sqlite3_column_int64(scan, 10)},
          {"lastUpdate", sqlite3_column_int64(scan, 10)},
          {"isWaitDelete", sqlite3_column_int(scan, 11) == 2}};
      if (type == 101) {
        // The own role in the group: from the row's extension when it names one, else a member's.
        const json ext = json::parse(ColumnText(scan, 12).empty() ? "{}" : ColumnText(scan, 12), nullptr, false);
        item["groupRole"] = ext.is_object() && ext.contains("role") ? ext["role"] : json(20);
        item["isManager"] = false;
        item["groupNickname"] = "";
      }
      ids[type == 101 ? 1 : 0].push_back(id);
      kept.push_back(std::move(item));
    }
    sqlite3_reset(scan);

    std::unordered_map<std::string, Latest> newest;
    for (int t = 0; t < 2; ++t) {
      if (ids[t].empty()) continue;
      const std::string list = json(ids[t]).dump();
      sqlite3_bind_text(latest[t], 1, kSpace, -1, SQLITE_STATIC);
      sqlite3_bind_text(latest[t], 2, list.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(latest[t]) == SQLITE_ROW) {
        newest[ColumnText(latest[t], 0)] =
            Latest{sqlite3_column_int(latest[t], 1),   ColumnText(latest[t], 2), sqlite3_column_int64(latest[t], 3),
                   sqlite3_column_int64(latest[t], 4), sqlite3_column_int(latest[t], 5), ColumnText(latest[t], 6)};
      }
      sqlite3_reset(latest[t]);
    }
    for (auto& item : kept) {
      auto it = newest.find(item["convId"].get<std::string>());
      if (it != newest.end()) {
        const auto& m = it->second;
        item["lastMsgText"] = {
            {"text", PreviewLine(m, item["convType"].get<int32_t>(), item["showName"].get<std::string>())},
            {"actions", ""}};
        item["orderKey"] = m.sendTime;
        item["lastUpdate"] = m.sendTime;
        item["lastMsgSeq"] = std::max(item["lastMsgSeq"].get<int64_t>(), m.seq);
        item["lastMsgStatus"] = m.status;
      }
    }
    std::string text = "[";
    for (const auto& item : kept) {
      if (text.size() > 1) text += ',';
      text += item.dump();
    }
    return {text + "]", std::move(kept)};
  }
};

void RunPickerFloor(benchmark::State& state, const std::string& keyword, size_t atLeast, size_t atMost) {
  auto& w = TheWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  RawConn raw(w.db);
  PickerFloor floor(raw);
  if (!floor.Ready()) return Fail(state, raw.error);
  FloorCallFrame frame;
  const std::string params = json{{"spaceId", kSpace}, {"keyword", keyword}}.dump();
  for (auto _ : state) {
    frame.Request("SearchLocalFrdAndGrpConv", params);
    auto [answer, items] = floor.Run(keyword);
    if (items.size() < atLeast || items.size() > atMost) return Fail(state, "the floor found other conversations");
    frame.Answer("SearchLocalFrdAndGrpConv", answer, pc_bench::FloorLogLines::LogFormOfList(items));
  }
}

void BM_Picker_Keyword_Floor(benchmark::State& state) {
  const auto hits = static_cast<size_t>(ExpectedNameHits());
  RunPickerFloor(state, kKeyword, hits, hits);
}
BENCHMARK(BM_Picker_Keyword_Floor)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_Picker_All_Floor(benchmark::State& state) {
  RunPickerFloor(state, "", static_cast<size_t>(g_conversations), SIZE_MAX);
}
BENCHMARK(BM_Picker_All_Floor)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// SearchLocal's prescribed work in plain code: the name road as the picker's floor does it (list
// items of the matching chats and groups), each turned into its name result; for messages and for
// files, the listing of the space's conversations and the store's LIKE statement per conversation,
// each selected row's text decoded to decide the hit, the hits grouped by conversation (the first
// hit of each kept, the others counted) with the conversation's stored row read once per group,
// the groups newest first, a group with one hit carrying its message mapped for the host; the
// answer written as JSON, and the call's request and answer lines and envelope.
struct GlobalSearchFloor {
  PickerFloor names;
  GlobalFloor texts, files;
  sqlite3_stmt* convRow = nullptr;
  explicit GlobalSearchFloor(RawConn& raw)
      : names(raw), texts(raw, kSearchableTypes), files(raw, "(105)") {
    convRow = raw.Prepare(
        "SELECT show_name, avatar, last_msg_send_time FROM local_conversations_v2 WHERE space_id = ? AND conv_id = ? "
        "AND conv_type = ?");
  }

  static json NameResult(const nlohmann::ordered_json& item, int64_t bizType) {
    const json avatar = item["avatar"].is_object() ? json(item["avatar"]) : json::object();
    json conversation = {{"nodeId", kFloorNode},     {"spaceId", kSpace},
                         {"convType", item["convType"]}, {"convId", item["convId"]},
                         {"showName", item["showName"]}, {"originName", ""},
                         {"avatar", avatar}};
    return {{"bizType", bizType},        {"nodeId", kFloorNode},          {"spaceId", kSpace},
            {"convType", item["convType"]}, {"convId", item["convId"]}, {"count", 1},
            {"showName", item["showName"]}, {"avatar", avatar},           {"list", json::array({conversation})}};
  }

  json MessageResults(GlobalFloor& floor, int64_t bizType) {
    std::vector<FloorRow> rows;
    floor.Run(&rows);
    struct Group {
      FloorRow first;
      int64_t count = 0;
      std::string showName;
      int64_t lastSend = 0;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, size_t> groupOf;
    for (auto& r : rows) {
      if (!pc_bench::TextHits(r.contentType, r.content, kKeyword)) continue;
      if (auto it = groupOf.find(r.convId); it != groupOf.end()) {
        ++groups[it->second].count;
        continue;
      }
      Group g;
      sqlite3_bind_text(convRow, 1, kSpace, -1, SQLITE_STATIC);
      sqlite3_bind_text(convRow, 2, r.convId.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(convRow, 3, r.convId.starts_with("g-") ? 101 : 100);
      if (sqlite3_step(convRow) == SQLITE_ROW) {
        g.showName = ColumnText(convRow, 0);
        g.lastSend = sqlite3_column_int64(convRow, 2);
      }
      sqlite3_reset(convRow);
      g.first = std::move(r);
      g.count = 1;
      groupOf.emplace(g.first.convId, groups.size());
      groups.push_back(std::move(g));
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.lastSend > b.lastSend; });
    json out = json::array();
    for (const auto& g : groups) {
      out.push_back({{"bizType", bizType},
                     {"nodeId", kFloorNode},
                     {"spaceId", kSpace},
                     {"convType", g.first.convId.starts_with("g-") ? 101 : 100},
                     {"convId", g.first.convId},
                     {"count", g.count},
                     {"showName", g.showName},
                     {"avatar", json::object()},
                     {"list", g.count == 1 ? json::array({HostMessage(g.first)}) : json::array()}});
    }
    return out;
  }

  json Run() {
    json answer = json::object();
    auto [text, items] = names.Run(kKeyword);
    json groups = json::array(), singles = json::array();
    for (const auto& item : items) {
      const bool group = item["convType"].get<int32_t>() == 101;
      (group ? groups : singles).push_back(NameResult(item, group ? 2 : 4));
    }
    answer["2"] = std::move(groups);
    answer["4"] = std::move(singles);
    answer["1"] = MessageResults(texts, 1);
    answer["8"] = MessageResults(files, 8);
    return answer;
  }
};

void BM_SearchLocal_Mask15_Floor(benchmark::State& state) {
  auto& w = TheWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  RawConn raw(w.db);
  GlobalSearchFloor floor(raw);
  if (!raw.error.empty() || !floor.names.Ready() || !floor.convRow) return Fail(state, raw.error);
  FloorCallFrame frame;
  const std::string params = json{{"spaceId", kSpace}, {"keyword", kKeyword}, {"bizTypeMask", 15}}.dump();
  for (auto _ : state) {
    frame.Request("SearchLocal", params);
    const json answer = floor.Run();
    if (answer["1"].empty() || answer["8"].empty() || answer["2"].empty() || answer["4"].empty()) {
      return Fail(state, "the floor found nothing");
    }
    frame.Answer("SearchLocal", answer);
  }
}
BENCHMARK(BM_SearchLocal_Mask15_Floor)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ConvKeywordPage_Floor(benchmark::State& state) {
  auto& w = TheWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  RawConn raw(w.db);
  sqlite3_stmt* like = raw.Prepare(ConvLikeSql(100, kSearchableTypes));
  if (!raw.error.empty()) return Fail(state, raw.error);
  FloorCallFrame frame;
  const std::string params = InLargest(1, kKeyword).dump();
  for (auto _ : state) {
    frame.Request("MsgSearchLocal", params);
    std::vector<FloorRow> rows;
    RunLike(like, IdOf(kLargest), &rows);
    // Every row's text decoded to decide the hit; the first page of the hits mapped for the host.
    std::vector<FloorRow> page;
    for (auto& r : rows) {
      if (pc_bench::TextHits(r.contentType, r.content, kKeyword) && page.size() < static_cast<size_t>(kPage)) {
        page.push_back(std::move(r));
      }
    }
    if (page.size() < static_cast<size_t>(kPage)) return Fail(state, "too few hits");
    frame.Answer("MsgSearchLocal", HostPage(page, 1));
  }
}
BENCHMARK(BM_ConvKeywordPage_Floor)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

void BM_ConvMediaPage_Floor(benchmark::State& state) {
  auto& w = TheWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  RawConn raw(w.db);
  sqlite3_stmt* page = raw.Prepare(std::string("SELECT ") + kFloorColumns +
                                   " FROM msg_conv_type_100 WHERE space_id = ? AND conv_id = ? AND send_time BETWEEN "
                                   "? AND ? AND status <= 3 AND content_type IN (102, 104) ORDER BY send_time DESC "
                                   "LIMIT ? OFFSET 0");
  if (!raw.error.empty()) return Fail(state, raw.error);
  const std::string id = IdOf(kLargest);
  FloorCallFrame frame;
  const std::string params = InLargest(16, "").dump();
  for (auto _ : state) {
    frame.Request("MsgSearchLocal", params);
    sqlite3_bind_text(page, 1, kSpace, -1, SQLITE_STATIC);
    sqlite3_bind_text(page, 2, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(page, 3, 0);
    sqlite3_bind_int64(page, 4, INT64_MAX);
    sqlite3_bind_int(page, 5, kPage);
    std::vector<FloorRow> rows;
    if (StepAll(page, &rows) != static_cast<size_t>(kPage)) return Fail(state, "not a full page");
    frame.Answer("MsgSearchLocal", HostPage(rows, 16));
  }
}
BENCHMARK(BM_ConvMediaPage_Floor)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

bool ParseOwnFlags(int* argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], "--conversations=", 16) == 0) {
      g_conversations = std::atoi(argv[i] + 16);
    } else if (std::strncmp(argv[i], "--messages=", 11) == 0) {
      g_messages = std::atoll(argv[i] + 11);
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  // Every conversation holds at least one of each kind of message, the largest at least a page
  // of each searched kind.
  return g_conversations >= 52 && g_messages / 10 >= 1000 && (g_messages - g_messages / 10) / (g_conversations - 1) >= 10;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOwnFlags(&argc, argv)) {
    std::fprintf(stderr, "--conversations takes 52 or more, --messages 10000 or more and 10 per conversation\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  pc_bench::FloorReporter reporter;
  reporter.SetOutputStream(&std::cerr);
  reporter.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  pc_bench::PrintFloors(reporter,
                        {{"1 SearchLocal mask 15", "BM_SearchLocal_Mask15/real_time",
                          "BM_SearchLocal_Mask15_Floor/real_time"},
                         {"2 picker, keyword", "BM_Picker_Keyword/process_time", "BM_Picker_Keyword_Floor/process_time"},
                         {"3 picker, all", "BM_Picker_All/process_time", "BM_Picker_All_Floor/process_time"},
                         {"4 conv keyword page", "BM_ConvKeywordPage/process_time", "BM_ConvKeywordPage_Floor/process_time"},
                         {"5 conv media page", "BM_ConvMediaPage/process_time", "BM_ConvMediaPage_Floor/process_time"}},
                        stderr);
  std::fprintf(stderr, "\n%d conversations (one in five a group), %lld messages, a tenth in the largest\n",
               g_conversations, static_cast<long long>(g_messages));
  benchmark::Shutdown();
  return pc_bench::AnyFailed() ? 1 : 0;
}
