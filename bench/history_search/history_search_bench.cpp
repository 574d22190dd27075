// The engine around the store's page and search statements, each beside its floor in plain sqlite3
// (statements prepared once, rows decoded into records by column index):
//   1. an older page of 20 from the middle of one conversation of N messages without holes (a page
//      from a start sequence and time); floor: the reads the page prescribes (the 100 rows the
//      engine reads, decoded into records; the end check's newest known and newest stored
//      sequences; the special states of the 20) and the content of the 20 decoded;
//   2. the same page with a hole of 20 messages among the rows it reads, repaired from the
//      development node over loopback; floor: the same reads and decoding plus the same pull (one
//      POST over a kept connection with the same mutual TLS), its answer decoded, the pulled
//      identifiers and sequences looked up and the 20 rows written in one transaction;
//   3. a keyword search over all conversations (every tenth message a hit); floor: the listing of
//      the conversations, the same LIKE statement once per conversation and the text of every row
//      decoded and tested, as the engine must to decide a hit;
//   4. a keyword search in one conversation, page 5 of size 20 over all its hits; floor: its LIKE
//      statement, the text of every row decoded and tested, and the page's 20 kept.
//
// Own flags (before Google Benchmark's): --messages=N (1000000) in the paged conversation,
// --search_conversations=N (500) holding --search_messages=N (100000) together, --hits=N (10000)
// in the conversation of benchmark 4.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/chat_log_row.h"
#include "common/floor_report.h"
#include "common/raw_conn.h"
#include "common/tested_text.h"
#include "devnode_fixture.h"
#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/history_page.h"
#include "internal/conversation_msg/local_search.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/cmd_queue.h"
#include "pkg/db/database.h"
#include "pkg/api/records.h"
#include "pkg/api/routes.h"
#include "pkg/network/api_client.h"
#include "tools/devnode/messaging_api.h"
#include "vylog/vylog.h"

namespace {

namespace fs = std::filesystem;
namespace cm = pc::conversation_msg;
using pc::model_struct::LocalChatLog;
using pc::model_struct::LocalConversation;

constexpr const char* kSpace = "main";
constexpr const char* kOtherSpace = "s2";  // benchmark 4's conversation, outside the search of benchmark 3
constexpr const char* kUser = "me";
constexpr const char* kPeer = "u2";
constexpr int64_t kBaseTime = 1700000000000;
constexpr int kPageCount = 20;
constexpr int64_t kHole = 20;

int64_t g_messages = 1000000;
int g_searchConversations = 500;
int64_t g_searchMessages = 100000;
int64_t g_hits = 10000;

using pc_bench::Fail;

std::string TextOf(int64_t seq, bool hit) {
  return std::string(R"({"text":"an ordinary message of some length, number )") + std::to_string(seq) +
         (hit ? " with the needle" : "") + R"("})";
}

using pc_bench::RawConn;

using pc_bench::ColumnText;
using pc_bench::ReadChatLogRow;
constexpr const char* kColumns = pc_bench::kChatLogColumns;

std::vector<LocalChatLog> StepAll(sqlite3_stmt* s) {
  std::vector<LocalChatLog> rows;
  while (sqlite3_step(s) == SQLITE_ROW) rows.push_back(ReadChatLogRow(s));
  sqlite3_reset(s);
  return rows;
}

// Message rows written straight into the store's table (created by the store first).
bool BulkInsert(RawConn& raw, const std::string& space, const std::string& convId, int32_t convType,
                int64_t from, int64_t to, const std::function<bool(int64_t)>& hit, std::string* error) {
  sqlite3_stmt* insert = raw.Prepare(
      "INSERT INTO msg_conv_type_" + std::to_string(convType) +
      " (client_msg_id, server_msg_id, space_id, conv_id, conv_type, send_id, recv_id, session_type, msg_from, "
      "content_type, content, status, t_seq, ui_seq, send_time, create_time) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 100, 101, ?, 2, ?, ?, ?, ?)");
  if (!insert) {
    *error = raw.error;
    return false;
  }
  raw.Exec("BEGIN");
  for (int64_t seq = from; seq <= to; ++seq) {
    const std::string id = convId + "-" + std::to_string(seq);
    const std::string content = TextOf(seq, hit(seq));
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, ("s" + id).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, space.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 4, convId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 5, convType);
    sqlite3_bind_text(insert, 6, convId.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 7, kUser, -1, SQLITE_STATIC);
    sqlite3_bind_int(insert, 8, convType);
    sqlite3_bind_text(insert, 9, content.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 10, seq);
    sqlite3_bind_int64(insert, 11, seq);
    sqlite3_bind_int64(insert, 12, kBaseTime + seq);
    sqlite3_bind_int64(insert, 13, kBaseTime + seq);
    if (sqlite3_step(insert) != SQLITE_DONE) {
      *error = sqlite3_errmsg(raw.db);
      raw.Exec("ROLLBACK");
      return false;
    }
    sqlite3_reset(insert);
  }
  return raw.Exec("COMMIT");
}

pc::protocol::sdkws::MsgData WireOf(int64_t seq) {
  pc::protocol::sdkws::MsgData m;
  m.ClientMsgID = std::string(kPeer) + "-" + std::to_string(seq);
  m.ServerMsgID = "s" + m.ClientMsgID;
  m.TSeq = seq;
  m.UiSeq = seq;
  m.SendTime = kBaseTime + seq;
  m.CreateTime = kBaseTime + seq;
  m.SessionType = 100;
  m.SendID = kPeer;
  m.RecvID = kUser;
  m.MsgFrom = 100;
  m.ContentType = 101;
  m.Content = TextOf(seq, false);
  m.Status = 2;
  return m;
}

// One engine over one store, the node for its pulls.
struct World {
  pc::devnode::TestPki pki;
  std::unique_ptr<pc::devnode::MessagingApi> node;
  pc::ccontext::GlobalConfigPtr config;
  fs::path dir;
  std::shared_ptr<pc::db::DataBase> store;
  std::shared_ptr<cm::Conversation> engine;
  pc::ccontext::ContextPtr ctx;
  std::string error;

  // `name` keeps the two worlds' files apart; `seed` fills the store.
  World(const std::string& name, const std::function<bool(World&)>& seed) {
    auto loaded = pc::devnode::TestPki::Load();
    if (!loaded) {
      error = "development PKI missing";
      return;
    }
    pki = *loaded;
    node = std::make_unique<pc::devnode::MessagingApi>(pki);
    if (!node->Start(&error)) return;
    config = std::make_shared<pc::ccontext::GlobalConfig>();
    config->SetUserID(kUser);
    config->SetToken("bench-token");
    auto im = std::make_shared<pc::ccontext::IMConfig>();
    im->ApiAddr = node->url();
    config->SetIMConfig(im);
    ctx = CtxIn(kSpace);
    dir = fs::temp_directory_path() / ("pc_history_search_bench_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto [db, err] = pc::db::NewDataBase(nullptr, kUser, dir.string(), 3);
    if (err) {
      error = pc::errs::Text(err);
      return;
    }
    store = db;
    store->SetSpaceId(kSpace);
    engine = cm::Conversation::NewConversation(nullptr, pc::common::CmdQueue::Make(), pc::common::CmdQueue::Make(),
                                               nullptr, nullptr, nullptr);
    engine->SetDataBase(store);
    engine->SetLoginUserID(kUser);
    if (!seed(*this) && error.empty()) error = "seeding failed";
  }
  ~World() {
    engine.reset();
    if (store) (void)store->Close(nullptr);
    if (node) node->Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  pc::ccontext::ContextPtr CtxIn(const std::string& space) const {
    return pc::ccontext::WithBoundSpaceId(
        pc::ccontext::WithOperationID(pc::ccontext::WithInfo(pc::ccontext::Context::Background(), config), "bench"),
        space);
  }
  // Creates the message table of the type through the store and adds the conversation row.
  bool AddConversation(const std::string& space, int32_t type, const std::string& id, int64_t lastSeq) {
    auto c = CtxIn(space);
    LocalConversation row;
    row.SpaceId = space;
    row.ConvType = type;
    row.ConvId = id;
    row.ShowName = "name of " + id;
    row.MaxTSeq = lastSeq;
    row.MaxUiSeq = lastSeq;
    row.LastMsgSendTime = kBaseTime + lastSeq;
    if (auto err = store->InsertConversation(c.get(), row)) {
      error = pc::errs::Text(err);
      return false;
    }
    auto ensure = store->GetConversationNormalMsgSeq(c.get(), type, id);
    if (!ensure) error = pc::errs::Text(ensure.error());
    return static_cast<bool>(ensure);
  }
};

void InitOnce() {
  static bool done = [] {
    pc::vylog::Init(std::getenv("PC_BENCH_DEBUG") ? pc::vylog::Level::Debug : pc::vylog::Level::Error, "", nullptr, {});
    pc::devnode::TestPki pki;
    if (auto loaded = pc::devnode::TestPki::Load()) pki = *loaded;
    pc::network::SetAPIClientSettingsForTest({.tls = pc::devnode_fixture::TlsFrom(pki)});
    pc::db::SetBoundSpaceResolver([](pc::db::Ctx c) { return pc::ccontext::BoundSpaceId(c); });
    return true;
  }();
  (void)done;
}

int64_t Middle() { return g_messages / 2; }
// Benchmark 2's hole: 20 messages inside the rows the page reads, 5 below its start.
int64_t HoleLow() { return Middle() - 5 - kHole; }
int64_t HoleHigh() { return Middle() - 6; }

World& HistoryWorld() {
  InitOnce();
  static World w("history", [](World& w) {
    if (!w.AddConversation(kSpace, 100, kPeer, g_messages)) return false;
    RawConn raw(w.store->dbPath());
    if (!BulkInsert(raw, kSpace, kPeer, 100, 1, g_messages, [](int64_t) { return false; }, &w.error)) return false;
    for (int64_t s = HoleLow(); s <= HoleHigh(); ++s) {
      w.node->messages().Append(pc::devnode::MakeConvKey(kSpace, 100, kPeer), WireOf(s));
    }
    return true;
  });
  return w;
}

World& SearchWorld() {
  InitOnce();
  static World w("search", [](World& w) {
    RawConn raw(w.store->dbPath());
    const int64_t each = std::max<int64_t>(1, g_searchMessages / g_searchConversations);
    for (int i = 0; i < g_searchConversations; ++i) {
      const std::string id = "c" + std::to_string(i);
      if (!w.AddConversation(kSpace, 100, id, each)) return false;
      if (!BulkInsert(raw, kSpace, id, 100, 1, each, [](int64_t s) { return s % 10 == 0; }, &w.error)) return false;
    }
    if (!w.AddConversation(kOtherSpace, 100, "big", g_hits)) return false;
    return BulkInsert(raw, kOtherSpace, "big", 100, 1, g_hits, [](int64_t) { return true; }, &w.error);
  });
  return w;
}

cm::GetAdvancedHistoryMessageListParams MiddlePage() {
  cm::GetAdvancedHistoryMessageListParams p;
  p.ConvType = 100;
  p.ConvId = kPeer;
  p.StartSeq = Middle();
  p.StartTime = kBaseTime + Middle();
  p.Count = kPageCount;
  return p;
}

// The reads and decoding an older page of the engine prescribes, with statements prepared once: the
// 100 rows older than the start point, the conversation's newest known sequence and the newest
// stored one (the end check's watermark), the special states of the page's 20 messages and the
// content of each of them decoded.
struct PageFloor {
  sqlite3_stmt* page = nullptr;
  sqlite3_stmt* conv = nullptr;
  sqlite3_stmt* localMax = nullptr;
  sqlite3_stmt* states = nullptr;
  explicit PageFloor(RawConn& raw) {
    page = raw.Prepare(std::string("SELECT ") + kColumns +
                       " FROM msg_conv_type_100 WHERE space_id = ? AND conv_id = ? AND "
                       "(send_time, t_seq, client_msg_id) < (?, ?, ?) "
                       "ORDER BY send_time DESC, t_seq DESC, client_msg_id DESC LIMIT 100");
    conv = raw.Prepare("SELECT max_t_seq FROM local_conversations_v2 WHERE space_id = ? AND conv_type = 100 AND "
                       "conv_id = ?");
    localMax = raw.Prepare("SELECT IFNULL(max(t_seq), 0) FROM msg_conv_type_100 WHERE space_id = ? AND conv_id = ?");
    std::string in = "?";
    for (int i = 1; i < kPageCount; ++i) in += ",?";
    states = raw.Prepare("SELECT msg_id, status FROM local_msg_special_status WHERE space_id = ? AND conv_type = 100 "
                         "AND conv_id = ? AND msg_id IN (" + in + ")");
  }
  static int64_t One(sqlite3_stmt* s) {
    sqlite3_bind_text(s, 1, kSpace, -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, kPeer, -1, SQLITE_STATIC);
    const int64_t v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    return v;
  }
  std::vector<LocalChatLog> Rows() {
    sqlite3_bind_text(page, 1, kSpace, -1, SQLITE_STATIC);
    sqlite3_bind_text(page, 2, kPeer, -1, SQLITE_STATIC);
    sqlite3_bind_int64(page, 3, kBaseTime + Middle());
    sqlite3_bind_int64(page, 4, Middle());
    sqlite3_bind_text(page, 5, "", -1, SQLITE_STATIC);
    return StepAll(page);
  }
  // The watermark, the special states and the decoding of the page cut from `rows`.
  size_t Finish(const std::vector<LocalChatLog>& rows) {
    benchmark::DoNotOptimize(One(conv));
    benchmark::DoNotOptimize(One(localMax));
    const size_t kept = std::min(rows.size(), size_t(kPageCount));
    sqlite3_bind_text(states, 1, kSpace, -1, SQLITE_STATIC);
    sqlite3_bind_text(states, 2, kPeer, -1, SQLITE_STATIC);
    for (size_t i = 0; i < size_t(kPageCount); ++i) {
      sqlite3_bind_text(states, 3 + int(i), i < kept ? rows[i].ClientMsgID.c_str() : "", -1, SQLITE_TRANSIENT);
    }
    while (sqlite3_step(states) == SQLITE_ROW) {
    }
    sqlite3_reset(states);
    size_t decoded = 0;
    for (size_t i = 0; i < kept; ++i) decoded += pc_bench::TestedText(rows[i].ContentType, rows[i].Content).size();
    return decoded;
  }
  std::vector<LocalChatLog> Run() {
    auto rows = Rows();
    benchmark::DoNotOptimize(Finish(rows));
    return rows;
  }
};

bool PageHolds(const cm::GetAdvancedHistoryMessageListCallback& page) {
  return page.MessageList.size() == size_t(kPageCount) && page.MessageList.back().Seq == Middle() - 1;
}

void BM_OlderPage_Engine(benchmark::State& state) {
  auto& w = HistoryWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  const auto req = MiddlePage();
  for (auto _ : state) {
    auto page = w.engine->GetAdvancedHistoryMessageList(w.ctx, req);
    if (!page) return Fail(state, pc::errs::Text(page.error()));
    if (!PageHolds(*page)) return Fail(state, "unexpected page");
  }
}
BENCHMARK(BM_OlderPage_Engine)->Unit(benchmark::kMicrosecond);

void BM_OlderPage_Floor(benchmark::State& state) {
  auto& w = HistoryWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  RawConn raw(w.store->dbPath());
  PageFloor floor(raw);
  if (!raw.error.empty()) return Fail(state, raw.error);
  for (auto _ : state) {
    auto rows = floor.Run();
    if (rows.size() != 100) return Fail(state, "unexpected page");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_OlderPage_Floor)->Unit(benchmark::kMicrosecond);

// Benchmark 2: the hole is cut again before each page (not timed).
bool CutHole(RawConn& raw) {
  return raw.Exec("DELETE FROM msg_conv_type_100 WHERE space_id = 'main' AND conv_id = 'u2' AND t_seq BETWEEN " +
                  std::to_string(HoleLow()) + " AND " + std::to_string(HoleHigh()));
}

void BM_HolePage_Engine(benchmark::State& state) {
  auto& w = HistoryWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  RawConn raw(w.store->dbPath());
  const auto req = MiddlePage();
  for (auto _ : state) {
    state.PauseTiming();
    if (!CutHole(raw)) return Fail(state, "cut failed");
    const size_t pulls = w.node->log().Count();
    state.ResumeTiming();
    auto page = w.engine->GetAdvancedHistoryMessageList(w.ctx, req);
    if (!page) return Fail(state, pc::errs::Text(page.error()));
    state.PauseTiming();
    if (!PageHolds(*page) || w.node->log().Count() == pulls) {
      return Fail(state, "the hole was not repaired: " + std::to_string(page->MessageList.size()) + " messages, last " +
                             std::to_string(page->MessageList.empty() ? 0 : page->MessageList.back().Seq) + ", " +
                             std::to_string(w.node->log().Count() - pulls) + " requests");
    }
    state.ResumeTiming();
  }
  // The last page repaired the hole: the conversation is whole again for the floor.
}
BENCHMARK(BM_HolePage_Engine)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The answer of the node's history pull.
struct PullAnswer {
  int64_t errCode = -1;
  pc::api::PullMsgResultResp data;
  PC_JSONX_FIELDS(PullAnswer, PC_JX(errCode), PC_JX(data))
};

size_t AppendBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// The repair of the hole as plain code: the pull the engine makes (one POST over a kept connection
// with the same mutual TLS to the node's loopback port), the answer decoded, the stored rows with the
// pulled identifiers and sequences looked up, and the pulled rows written in one transaction.
struct PullFloor {
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::string url, body, answer;
  sqlite3_stmt* byIds = nullptr;
  sqlite3_stmt* bySeqs = nullptr;
  sqlite3_stmt* insert = nullptr;
  PullFloor(World& w, RawConn& raw) : url(w.node->url() + std::string(pc::api::PullMsgResult.Route())) {
    pc::api::PullMsgResultReq req;
    req.spaceId = kSpace;
    req.convId = kPeer;
    req.convType = 100;
    req.wantUi = kPageCount;
    req.startSeq = Middle();
    req.direction = "older";
    body = pc::jsonx::Write(req);
    curl_blob ca{w.pki.ca_pem.data(), w.pki.ca_pem.size(), CURL_BLOB_COPY};
    curl_blob cert{w.pki.client_cert_pem.data(), w.pki.client_cert_pem.size(), CURL_BLOB_COPY};
    curl_blob key{w.pki.client_key_pem.data(), w.pki.client_key_pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &ca);
    curl_easy_setopt(curl, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(curl, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    if (std::getenv("PC_BENCH_CURL_VERBOSE")) curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    std::string in = "?";
    for (int i = 1; i < kHole; ++i) in += ",?";
    byIds = raw.Prepare(std::string("SELECT ") + kColumns + " FROM msg_conv_type_100 WHERE space_id = 'main' AND conv_id = 'u2' AND "
                        "conv_type = 100 AND client_msg_id IN (" + in + ")");
    bySeqs = raw.Prepare(std::string("SELECT ") + kColumns +
                         " FROM msg_conv_type_100 WHERE space_id = 'main' AND conv_id = 'u2' AND t_seq IN (" + in + ")");
    insert = raw.Prepare(
        "INSERT INTO msg_conv_type_100 (client_msg_id, server_msg_id, space_id, conv_id, conv_type, send_id, recv_id, "
        "session_type, msg_from, content_type, content, status, t_seq, ui_seq, send_time, create_time) "
        "VALUES (?, ?, 'main', 'u2', 100, ?, ?, ?, ?, ?, ?, 2, ?, ?, ?, ?)");
  }
  ~PullFloor() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
  // The pulled messages, stored; an empty text when all went well.
  std::string Run(RawConn& raw) {
    answer.clear();
    if (CURLcode rc = curl_easy_perform(curl); rc != CURLE_OK) return curl_easy_strerror(rc);
    PullAnswer decoded;
    if (auto err = pc::jsonx::Read(answer, decoded); err || decoded.errCode != 0) return "undecodable answer";
    const auto& msgs = decoded.data.msgs;
    if (msgs.size() != size_t(kHole)) return "the node answered " + std::to_string(msgs.size()) + " messages";
    for (size_t i = 0; i < msgs.size(); ++i) {
      sqlite3_bind_text(byIds, int(i) + 1, msgs[i].ClientMsgID.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(bySeqs, int(i) + 1, msgs[i].TSeq);
    }
    if (!StepAll(byIds).empty() || !StepAll(bySeqs).empty()) return "the hole was not cut";
    raw.Exec("BEGIN");
    for (const auto& m : msgs) {
      sqlite3_bind_text(insert, 1, m.ClientMsgID.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, m.ServerMsgID.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, m.SendID.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, m.RecvID.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 5, m.SessionType);
      sqlite3_bind_int(insert, 6, m.MsgFrom);
      sqlite3_bind_int(insert, 7, m.ContentType);
      sqlite3_bind_text(insert, 8, m.Content->c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 9, m.TSeq);
      sqlite3_bind_int64(insert, 10, m.UiSeq);
      sqlite3_bind_int64(insert, 11, m.SendTime);
      sqlite3_bind_int64(insert, 12, m.CreateTime);
      if (sqlite3_step(insert) != SQLITE_DONE) {
        raw.Exec("ROLLBACK");
        return sqlite3_errmsg(raw.db);
      }
      sqlite3_reset(insert);
    }
    raw.Exec("COMMIT");
    return {};
  }
};

// The page's reads, then the pull and store of the hole, then the end check's reads, the special
// states and the decoding of the page.
void BM_HolePage_PullFloor(benchmark::State& state) {
  auto& w = HistoryWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  RawConn raw(w.store->dbPath());
  PageFloor page(raw);
  PullFloor pull(w, raw);
  if (!raw.error.empty()) return Fail(state, raw.error);
  for (auto _ : state) {
    state.PauseTiming();
    if (!CutHole(raw)) return Fail(state, "cut failed");
    state.ResumeTiming();
    auto rows = page.Rows();
    if (auto err = pull.Run(raw); !err.empty()) return Fail(state, err);
    benchmark::DoNotOptimize(page.Finish(rows));
  }
}
BENCHMARK(BM_HolePage_PullFloor)->UseRealTime()->Unit(benchmark::kMicrosecond);

cm::SearchLocalMessagesParams NeedleSearch(int32_t type, const std::string& id, int page, int count) {
  cm::SearchLocalMessagesParams p;
  p.ConvType = type;
  p.ConvId = id;
  p.KeywordList = {"needle"};
  p.PageIndex = page;
  p.Count = count;
  return p;
}

// The store's search statement for one conversation, as the store builds it from the same request.
std::string SearchSql() {
  return std::string("SELECT ") + kColumns +
         " FROM msg_conv_type_100 WHERE space_id = ? AND conv_id = ? AND send_time BETWEEN ? AND ? AND status <= 3 "
         "AND content_type IN (101, 106, 105, 110, 109) AND (content LIKE ? ESCAPE '\\') ORDER BY send_time DESC";
}

std::vector<LocalChatLog> RunSearch(sqlite3_stmt* s, const char* space, const std::string& convId) {
  sqlite3_bind_text(s, 1, space, -1, SQLITE_STATIC);
  sqlite3_bind_text(s, 2, convId.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, 3, 0);
  sqlite3_bind_int64(s, 4, INT64_MAX);
  sqlite3_bind_text(s, 5, "%needle%", -1, SQLITE_STATIC);
  return StepAll(s);
}

// The rows whose decoded text holds the keyword: the store's LIKE also meets it in other members.
size_t DecidedHits(const std::vector<LocalChatLog>& rows) {
  size_t hits = 0;
  for (const auto& row : rows) hits += pc_bench::TextHits(row.ContentType, row.Content, "needle") ? 1 : 0;
  return hits;
}

void BM_SearchAll_Engine(benchmark::State& state) {
  auto& w = SearchWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  const auto req = NeedleSearch(0, "", 0, 0);
  for (auto _ : state) {
    auto answer = w.engine->SearchLocalMessages(w.ctx, req);
    if (!answer) return Fail(state, pc::errs::Text(answer.error()));
    if (answer->SearchResultItems.size() != size_t(g_searchConversations)) return Fail(state, "unexpected hits");
  }
}
BENCHMARK(BM_SearchAll_Engine)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SearchAll_Floor(benchmark::State& state) {
  auto& w = SearchWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  RawConn raw(w.store->dbPath());
  sqlite3_stmt* list = raw.Prepare("SELECT conv_id, conv_type FROM local_conversations_v2 WHERE space_id = ?");
  sqlite3_stmt* search = raw.Prepare(SearchSql());
  if (!raw.error.empty()) return Fail(state, raw.error);
  for (auto _ : state) {
    std::vector<std::string> ids;
    sqlite3_bind_text(list, 1, kSpace, -1, SQLITE_STATIC);
    while (sqlite3_step(list) == SQLITE_ROW) ids.push_back(ColumnText(list, 0));
    sqlite3_reset(list);
    size_t hits = 0;
    for (const auto& id : ids) hits += DecidedHits(RunSearch(search, kSpace, id));
    if (hits == 0) return Fail(state, "no hits");
  }
}
BENCHMARK(BM_SearchAll_Floor)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SearchOne_Engine(benchmark::State& state) {
  auto& w = SearchWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  const auto ctx = w.CtxIn(kOtherSpace);
  const auto req = NeedleSearch(100, "big", 5, 20);
  for (auto _ : state) {
    auto answer = w.engine->SearchLocalMessages(ctx, req);
    if (!answer) return Fail(state, pc::errs::Text(answer.error()));
    if (answer->TotalCount != (g_hits >= 100 ? 20 : 0)) return Fail(state, "unexpected page");
  }
}
BENCHMARK(BM_SearchOne_Engine)->Unit(benchmark::kMillisecond);

void BM_SearchOne_Floor(benchmark::State& state) {
  auto& w = SearchWorld();
  if (!w.error.empty()) return Fail(state, w.error);
  RawConn raw(w.store->dbPath());
  sqlite3_stmt* search = raw.Prepare(SearchSql());
  if (!raw.error.empty()) return Fail(state, raw.error);
  for (auto _ : state) {
    auto rows = RunSearch(search, kOtherSpace, "big");
    if (DecidedHits(rows) != size_t(g_hits)) return Fail(state, "unexpected hits");
    // Page 5: the hits 80 to 99.
    std::vector<LocalChatLog> page;
    for (size_t i = 80; i < 100 && i < rows.size(); ++i) page.push_back(std::move(rows[i]));
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SearchOne_Floor)->Unit(benchmark::kMillisecond);

bool ParseOwnFlags(int* argc, char** argv) {
  struct Flag {
    const char* name;
    int64_t* value;
  };
  int64_t conversations = g_searchConversations;
  const Flag flags[] = {{"--messages=", &g_messages},
                        {"--search_conversations=", &conversations},
                        {"--search_messages=", &g_searchMessages},
                        {"--hits=", &g_hits}};
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    bool own = false;
    for (const auto& f : flags) {
      if (std::strncmp(argv[i], f.name, std::strlen(f.name)) == 0) {
        *f.value = std::atoll(argv[i] + std::strlen(f.name));
        own = true;
      }
    }
    if (!own) argv[kept++] = argv[i];
  }
  *argc = kept;
  g_searchConversations = static_cast<int>(conversations);
  return g_messages >= 200 && g_searchConversations > 0 && g_searchMessages >= g_searchConversations * 10 &&
         g_hits > 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseOwnFlags(&argc, argv)) {
    std::fprintf(stderr, "--messages takes 200 or more, --search_messages at least 10 per conversation\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  pc_bench::FloorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  pc_bench::PrintFloors(reporter,
                        {{"1 older page / floor", "BM_OlderPage_Engine", "BM_OlderPage_Floor"},
                         {"2 hole page / pull floor", "BM_HolePage_Engine/real_time",
                          "BM_HolePage_PullFloor/real_time"},
                         {"3 search all / floor", "BM_SearchAll_Engine/real_time", "BM_SearchAll_Floor/real_time"},
                         {"4 search one / floor", "BM_SearchOne_Engine", "BM_SearchOne_Floor"}});
  std::printf("\npaged conversation: %lld messages; search: %lld messages in %d conversations, %lld hits in one\n",
              static_cast<long long>(g_messages), static_cast<long long>(g_searchMessages), g_searchConversations,
              static_cast<long long>(g_hits));
  benchmark::Shutdown();
  return pc_bench::AnyFailed() ? 1 : 0;
}
