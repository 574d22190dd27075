// Marking every conversation read: MarkAllConversationMessageAsRead of the engine on a real store
// over N unread single chats, telling the development node's messaging API on loopback of each.
// Beside it, the store part of that work (the engine's store calls per conversation, through the
// store) and its floor: the same reads, row updates and unread recount as plain sqlite3 statements
// prepared once. While the engine runs, an inbound writer takes the conversation-sync lock as an
// incoming batch does, every 2 ms; the longest wait it saw is printed after the table.
//
// Own flag (before Google Benchmark's): --conversations=N (1000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/floor_report.h"
#include "common/raw_conn.h"
#include "devnode_fixture.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/cmd_queue.h"
#include "pkg/db/database.h"
#include "pkg/network/api_client.h"
#include "sdk_struct/msg_struct.h"
#include "tools/devnode/messaging_api.h"
#include "tools/jsonx/jsonx.h"
#include "vylog/vylog.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pc::model_struct::LocalChatLog;
using pc::model_struct::LocalConversation;

constexpr const char* kSpace = "main";
constexpr const char* kUser = "me";
constexpr int64_t kMessagesPerConversation = 3;
// This is the pause after the lock is released, so the real period is 2 ms plus the wait for the
// lock and the insert.
constexpr auto kInboundPace = std::chrono::milliseconds(2);

// ParseOwnFlags sets this before the first World::Get(). It must stay fixed after that, since the
// store is seeded with this many chats and the engine benchmark checks its posts against it.
int g_conversations = 1000;

using pc_bench::Fail;

std::string Peer(int i) { return "peer-" + std::to_string(i); }

// The peer is the sender and kUser the receiver, so the message passes the "send_id != ?" filter
// of the floor's peer maximum. The client ID joins peer and sequence: peer-4 with seq 2 gives
// "peer-4-2".
LocalChatLog PeerMessage(const std::string& peer, int64_t seq) {
  LocalChatLog m;
  m.ClientMsgID = peer + "-" + std::to_string(seq);
  m.SpaceId = kSpace;
  m.ConvId = peer;
  m.ConvType = 100;
  m.SendID = peer;
  m.RecvID = kUser;
  m.SessionType = 100;
  m.MsgFrom = 100;
  m.ContentType = 101;
  m.Content = R"({"content":"a message of ordinary length to be read"})";
  m.Status = 2;
  m.Seq = seq;
  m.UiSeq = seq;
  m.SendTime = 1700000000000 + seq;
  return m;
}

// Produces the JSON text kept in last_message, which the store part later parses back into a
// MsgStruct to set IsRead.
std::string PreviewOf(const LocalChatLog& m) {
  pc::sdk_struct::MsgStruct s;
  s.ClientMsgID = m.ClientMsgID;
  s.SendID = m.SendID;
  s.Seq = m.Seq;
  s.UiSeq = m.UiSeq;
  s.SendTime = m.SendTime;
  s.ContentType = m.ContentType;
  s.Content = m.Content;
  s.Status = m.Status;
  return pc::jsonx::Write(s);
}

// The node, the store with N unread single chats (each with its messages, a peer's preview and an
// entry of the folder "all"), and the engine over them.
struct World {
  pc::devnode::TestPki pki;
  std::unique_ptr<pc::devnode::MessagingApi> node;
  pc::ccontext::GlobalConfigPtr config;
  fs::path dir;
  std::shared_ptr<pc::db::DataBase> store;
  std::shared_ptr<pc::conversation_msg::Conversation> engine;
  pc::ccontext::ContextPtr ctx;
  // Holds the text of the setup step that failed. A constructor cannot return it, and after an
  // early return node, store or engine may still be null, so benchmarks test this before touching
  // anything else.
  std::string error;

  // Built on first use, after main has parsed the flags, and then shared by the three benchmarks.
  // The destructor runs at normal process exit.
  static World& Get() {
    static World w;
    return w;
  }

  // The order of the steps matters: the node starts first because the config needs its URL, the
  // context must exist before Seed passes it to the store, and the engine is created once the
  // store has its rows.
  World() {
    pc::vylog::Init(pc::vylog::Level::Error, "", nullptr, {});
    auto loaded = pc::devnode::TestPki::Load();
    if (!loaded) {
      error = "development PKI missing";
      return;
    }
    pki = *loaded;
    node = std::make_unique<pc::devnode::MessagingApi>(pki);
    if (!node->Start(&error)) return;
    pc::devnode::EnvelopeAnswer ok;
    ok.data = R"({"ok":true})";
    // Gives the node a fixed answer for the read report, which the engine is expected to post once
    // per conversation.
    node->Script("/platform/space/msg/conversationRead", ok);
    pc::network::SetAPIClientSettingsForTest({.tls = pc::devnode_fixture::TlsFrom(pki)});
    // Lets the store take the space from the context it is handed; the context built below carries
    // kSpace for this.
    pc::db::SetBoundSpaceResolver([](pc::db::Ctx c) { return pc::ccontext::BoundSpaceId(c); });

    config = std::make_shared<pc::ccontext::GlobalConfig>();
    config->SetUserID(kUser);
    config->SetToken("bench-token");
    auto im = std::make_shared<pc::ccontext::IMConfig>();
    im->ApiAddr = node->url();
    config->SetIMConfig(im);
    ctx = pc::ccontext::WithBoundSpaceId(
        pc::ccontext::WithOperationID(pc::ccontext::WithInfo(pc::ccontext::Context::Background(), config), "bench"),
        kSpace);

    // The process ID keeps concurrent runs apart. Removing the directory first clears leftovers of
    // an earlier process that had the same ID.
    dir = fs::temp_directory_path() / ("pc_read_marking_bench_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto [db, err] = pc::db::NewDataBase(nullptr, kUser, dir.string(), 3);
    if (err) {
      error = pc::errs::Text(err);
      return;
    }
    store = db;
    store->SetSpaceId(kSpace);
    if (!Seed()) return;
    engine = pc::conversation_msg::Conversation::NewConversation(nullptr, pc::common::CmdQueue::Make(),
                                                                   pc::common::CmdQueue::Make(), nullptr, nullptr,
                                                                   nullptr);
    engine->SetDataBase(store);
    engine->SetLoginUserID(kUser);
  }

  // Releases the engine before closing the store it works on, and deletes the directory last
  // because the database lies in it. The null checks cover a World whose setup stopped early, and
  // the error_code overload keeps remove_all from reporting a failure by throwing out of a
  // destructor.
  ~World() {
    engine.reset();
    if (store) (void)store->Close(nullptr);
    if (node) node->Stop();
    pc::db::SetBoundSpaceResolver(nullptr);
    pc::network::SetAPIClientSettingsForTest({});
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Messages go in chat by chat, while conversation rows and folder entries are collected and
  // inserted as two batches at the end. With the default 1000 chats that makes 3000 messages, 1000
  // rows and 1000 entries. On failure it sets error and returns false, leaving earlier inserts in
  // place.
  bool Seed() {
    std::vector<LocalConversation> rows;
    std::vector<pc::model_struct::LocalFolderVisibleConvEntry> entries;
    for (int i = 0; i < g_conversations; ++i) {
      const std::string peer = Peer(i);
      std::vector<LocalChatLog> msgs;
      for (int64_t s = 1; s <= kMessagesPerConversation; ++s) msgs.push_back(PeerMessage(peer, s));
      if (auto err = store->BatchInsertMessageList(ctx.get(), 100, peer, msgs)) {
        error = pc::errs::Text(err);
        return false;
      }
      LocalConversation c;
      c.SpaceId = kSpace;
      c.ConvId = peer;
      c.ConvType = 100;
      // The maximum is 3 while the read position is left at its default, so the chat counts as
      // unread by its sequence numbers, without needing the mark_unread flag.
      c.MaxUiSeq = kMessagesPerConversation;
      c.MaxTSeq = kMessagesPerConversation;
      c.LastMessage = PreviewOf(msgs.back());
      c.LastMsgId = msgs.back().ClientMsgID;
      c.LastMsgSendTime = msgs.back().SendTime;
      rows.push_back(std::move(c));
      // The values are positional and must follow the field order of LocalFolderVisibleConvEntry;
      // a field added in the middle would silently shift them wherever the types still convert.
      entries.push_back({kSpace, "all", peer, 100, 0, 1700000000000 + i, int32_t(kMessagesPerConversation), 0});
    }
    if (auto err = store->BatchInsertConversationList(ctx.get(), rows)) {
      error = pc::errs::Text(err);
      return false;
    }
    if (auto err = store->ReplaceFolderConvRelationsOnLock(ctx.get(), "all", entries)) {
      error = pc::errs::Text(err);
      return false;
    }
    return true;
  }
};

using pc_bench::RawConn;

// Every conversation unread again, its preview too (outside the timed part).
bool MakeAllUnread(RawConn& raw) {
  // There is no WHERE clause, so the whole table is reset. The replace matches the exact text
  // "isRead":true, without a space after the colon, and would leave a differently formatted
  // preview unchanged.
  return raw.Exec("UPDATE local_conversations_v2 SET read_ui_seq = 0, mark_unread = 0, "
                  "last_message = replace(last_message, '\"isRead\":true', '\"isRead\":false')");
}

// An inbound writer beside the engine: takes the conversation-sync lock as an incoming batch does,
// stores one message under it, and notes how long it waited for the lock.
class InboundWriter {
 public:
  explicit InboundWriter(World& w) : w_(w), thread_([this] { Run(); }) {}
  ~InboundWriter() {
    // Run tests the flag once per round, so join may wait for a round in progress, including its
    // sleep. The thread uses the members and has to end before they are destroyed.
    stop_ = true;
    thread_.join();
  }
  Clock::duration LongestWait() const { return longest_; }
  int64_t Acquisitions() const { return count_; }

 private:
  void Run() {
    static std::atomic<int64_t> seq{0};  // unique across runs: every message is a new row
    while (!stop_) {
      // The clock starts before the lock call and is read right after it returns, so the insert
      // under the lock does not count as waiting.
      const auto t0 = Clock::now();
      w_.engine->lockConvSync(w_.ctx, "doMsgNew");
      longest_ = std::max(longest_, Clock::now() - t0);
      auto m = PeerMessage("inbound-peer", ++seq);
      (void)w_.store->InsertMessage(w_.ctx.get(), 100, "inbound-peer", m);
      // Released before the sleep; holding it through the pause would stall the engine for the
      // whole 2 ms.
      w_.engine->unlockConvSync(w_.ctx, "doMsgNew");
      ++count_;
      std::this_thread::sleep_for(kInboundPace);
    }
  }

  World& w_;
  std::atomic<bool> stop_{false};
  Clock::duration longest_{};
  int64_t count_ = 0;
  // Must stay the last member: members are initialised in declaration order, and the thread starts
  // running at once and uses w_, stop_, longest_ and count_.
  std::thread thread_;
};

// The library may call the benchmark function several times while it settles the iteration count.
// The maximum and the sum below therefore span those trial runs as well as the reported one.
Clock::duration g_longestLockWait{};
int64_t g_lockAcquisitions = 0;

// Each iteration resets the rows untimed, runs the engine beside a new InboundWriter, and then
// checks that the node received one post per conversation.
void BM_MarkAll_Engine(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  RawConn raw(w.store->dbPath());
  for (auto _ : state) {
    state.PauseTiming();
    if (!MakeAllUnread(raw)) return Fail(state, "reset failed");
    // The node's log keeps growing across iterations, so the check needs the count from before
    // this one: 1000 chats starting at 5000 entries must end at exactly 6000.
    const size_t posts = w.node->log().Count();
    state.ResumeTiming();
    {
      InboundWriter writer(w);
      if (auto err = w.engine->MarkAllConversationMessageAsRead(w.ctx)) return Fail(state, pc::errs::Text(err));
      // Pausing inside the block keeps the writer's destructor, which may wait out a sleep, off
      // the clock. Starting its thread is still timed.
      state.PauseTiming();
      g_longestLockWait = std::max(g_longestLockWait, writer.LongestWait());
      g_lockAcquisitions += writer.Acquisitions();
    }
    if (w.node->log().Count() != posts + size_t(g_conversations)) return Fail(state, "a conversation was not posted");
    // The timer has to be running again when the loop body ends, because the next iteration opens
    // with PauseTiming.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * g_conversations);
}
// Wall time is used because the work includes loopback requests and waiting, which CPU time of
// this thread would miss. UseRealTime also appends "/real_time" to the name, which main relies on
// for its lookup.
BENCHMARK(BM_MarkAll_Engine)->UseRealTime()->Unit(benchmark::kMillisecond);

// The engine's store calls for the same work: the row, the peer maximum and the newest display
// sequence; the row again and its read columns; the preview set read; the changed row and the
// unread total for the reports.
void BM_MarkAll_StorePart(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  RawConn raw(w.store->dbPath());
  auto* c = w.ctx.get();
  for (auto _ : state) {
    state.PauseTiming();
    if (!MakeAllUnread(raw)) return Fail(state, "reset failed");
    state.ResumeTiming();
    auto rows = w.store->GetAllConversations(c);
    if (!rows) return Fail(state, "list failed");
    for (const auto& listed : *rows) {
      if (listed.UnreadNum() == 0) continue;
      auto row = w.store->GetConversation(c, listed.ConvId, listed.ConvType);
      // The peer maximum does not enter the target below; it is read for its cost and checked for
      // success.
      auto peer = w.store->GetConversationPeerNormalMsgSeq(c, listed.ConvType, listed.ConvId);
      auto newest = w.store->GetConversationNormalMsgUiSeq(c, listed.ConvType, listed.ConvId);
      auto again = w.store->GetConversation(c, listed.ConvId, listed.ConvType);
      if (!row || !peer || !newest || !again) return Fail(state, "read failed");
      // Takes the larger of the newest stored display sequence and the row's own maximum; with the
      // seeded data both are 3. The update then applies a further max with ReadUiSeq, so the read
      // position cannot move backwards.
      const int64_t target = std::max(*newest, again->MaxUiSeq);
      if (w.store->UpdateColumnsConversation(c, listed.ConvId, listed.ConvType,
                                             {{"read_ui_seq", std::max(again->ReadUiSeq, target)},
                                              {"mark_unread", false}})) {
        return Fail(state, "update failed");
      }
      pc::sdk_struct::MsgStruct preview;
      if (pc::jsonx::Read(again->LastMessage, preview)) return Fail(state, "preview unreadable");
      preview.IsRead = true;
      // The preview goes out as a second update of the same row, so a conversation costs two
      // writes here, as it does in the floor.
      if (w.store->UpdateColumnsConversation(c, listed.ConvId, listed.ConvType,
                                             {{"last_msg_send_time", preview.SendTime},
                                              {"last_message", pc::jsonx::Write(preview)}})) {
        return Fail(state, "preview update failed");
      }
      auto changed = w.store->GetConversationsByKeysOnLock(c, {{listed.ConvId, listed.ConvType}});
      auto total = w.store->GetTotalUnreadMsgCountDB(c);
      if (!changed || !total) return Fail(state, "report read failed");
      benchmark::DoNotOptimize(changed);
    }
  }
  state.SetItemsProcessed(state.iterations() * g_conversations);
}
BENCHMARK(BM_MarkAll_StorePart)->UseRealTime()->Unit(benchmark::kMillisecond);

// ReadRow reads these columns by index, 2 for max_ui_seq up to 8 for last_message, so the order
// here and the indices there must change together. The list statement shares the first eight
// columns.
constexpr const char* kRowSql =
    "SELECT conv_id, conv_type, max_ui_seq, read_ui_seq, self_clear_ui_seq, join_ui_seq, sys_clear_ui_seq, "
    "mark_unread, last_message FROM local_conversations_v2 WHERE space_id = ? AND conv_id = ? AND conv_type = ?";

// The statements belong to the connection that prepared them and may be used only while that
// RawConn is open.
struct FloorStatements {
  sqlite3_stmt* list = nullptr;
  sqlite3_stmt* row = nullptr;
  sqlite3_stmt* peerMax = nullptr;
  sqlite3_stmt* newestUi = nullptr;
  sqlite3_stmt* update = nullptr;
  sqlite3_stmt* preview = nullptr;
  sqlite3_stmt* hasPage = nullptr;
  sqlite3_stmt* total = nullptr;
};

// Failures are not tested statement by statement; the caller checks raw.error once before stepping
// any of them.
FloorStatements PrepareFloor(RawConn& raw) {
  FloorStatements f;
  f.list = raw.Prepare(
      "SELECT conv_id, conv_type, max_ui_seq, read_ui_seq, self_clear_ui_seq, join_ui_seq, sys_clear_ui_seq, "
      "mark_unread FROM local_conversations_v2 WHERE space_id = ?");
  f.row = raw.Prepare(kRowSql);
  // The table name carries the conversation type, 100, which is also the type BindKey binds.
  // IFNULL turns an empty chat into 0, so StepInt's -1 cannot be confused with a result.
  f.peerMax = raw.Prepare("SELECT IFNULL(max(t_seq),0) FROM msg_conv_type_100 WHERE space_id = ? AND conv_id = ? "
                          "AND send_id != ?");
  f.newestUi = raw.Prepare("SELECT IFNULL(max(ui_seq),0) FROM msg_conv_type_100 WHERE space_id = ? AND conv_id = ?");
  f.update = raw.Prepare("UPDATE local_conversations_v2 SET read_ui_seq = ?, mark_unread = 0 "
                         "WHERE space_id = ? AND conv_id = ? AND conv_type = ?");
  f.preview = raw.Prepare("UPDATE local_conversations_v2 SET last_message = ? "
                          "WHERE space_id = ? AND conv_id = ? AND conv_type = ?");
  f.hasPage = raw.Prepare("SELECT COUNT(1) FROM local_folder_visible_conv WHERE space_id = ? AND folder_id = ?");
  f.total = raw.Prepare("SELECT COALESCE(SUM(calc_unread_count), 0) FROM local_folder_visible_conv "
                        "WHERE space_id = ? AND folder_id = ? AND recv_opt = 0 AND calc_unread_count > 0");
  return f;
}

// Returns the first column of the first row, or -1 if the step yields no row. The reset makes the
// statement ready to bind and run again; its bindings survive the reset.
int64_t StepInt(sqlite3_stmt* s) {
  const int64_t v = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_reset(s);
  return v;
}

// Binds space, conversation and type to three consecutive parameters starting at first. The
// updates pass 2 because parameter 1 is the new value, so read_ui_seq takes 1 and the key takes 2
// to 4. The ID is copied by SQLITE_TRANSIENT, while kSpace is a constant and needs no copy.
void BindKey(sqlite3_stmt* s, int first, const std::string& id) {
  sqlite3_bind_text(s, first, kSpace, -1, SQLITE_STATIC);
  sqlite3_bind_text(s, first + 1, id.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(s, first + 2, 100);
}

struct FloorRow {
  int64_t maxUi = 0, read = 0, base = 0;
  bool markUnread = false;
  std::string lastMessage;
};

bool ReadRow(sqlite3_stmt* s, const std::string& id, FloorRow* out) {
  BindKey(s, 1, id);
  const bool ok = sqlite3_step(s) == SQLITE_ROW;
  if (ok) {
    out->maxUi = sqlite3_column_int64(s, 2);
    out->read = sqlite3_column_int64(s, 3);
    out->base = std::max<int64_t>({out->read, sqlite3_column_int64(s, 4), sqlite3_column_int64(s, 5),
                                   sqlite3_column_int64(s, 6)});
    out->markUnread = sqlite3_column_int(s, 7) != 0;
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(s, 8));
    // The text is copied before the reset below, which invalidates SQLite's pointer. A NULL column
    // becomes an empty string.
    out->lastMessage = p ? p : "";
  }
  sqlite3_reset(s);
  return ok;
}

// Does the reads and writes of the store part in the same sequence, but with reused statements and
// no store layer. It gathers the unread IDs first and updates afterwards, so the listing is not
// walking the table while its rows change.
void BM_MarkAll_Floor(benchmark::State& state) {
  auto& w = World::Get();
  if (!w.error.empty()) return Fail(state, w.error);
  RawConn raw(w.store->dbPath());
  FloorStatements f = PrepareFloor(raw);
  if (!raw.error.empty()) return Fail(state, raw.error);
  for (auto _ : state) {
    state.PauseTiming();
    if (!MakeAllUnread(raw)) return Fail(state, "reset failed");
    state.ResumeTiming();
    std::vector<std::string> unread;
    sqlite3_bind_text(f.list, 1, kSpace, -1, SQLITE_STATIC);
    while (sqlite3_step(f.list) == SQLITE_ROW) {
      const int64_t base = std::max<int64_t>({sqlite3_column_int64(f.list, 3), sqlite3_column_int64(f.list, 4),
                                              sqlite3_column_int64(f.list, 5), sqlite3_column_int64(f.list, 6)});
      // Unread means the maximum lies above the highest of the read, clear and join positions, or
      // the manual flag is set. With maximum 3 and those positions at 0 the chat is taken; once
      // read is 3, 3 > 3 fails and it is skipped.
      if (sqlite3_column_int64(f.list, 2) > base || sqlite3_column_int(f.list, 7) != 0) {
        unread.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(f.list, 0)));
      }
    }
    // SQLite refuses to bind to a statement that was stepped and not reset, so the next
    // iteration's bind depends on this.
    sqlite3_reset(f.list);
    for (const auto& id : unread) {
      FloorRow row, again;
      if (!ReadRow(f.row, id, &row)) return Fail(state, "row read failed");
      sqlite3_bind_text(f.peerMax, 1, kSpace, -1, SQLITE_STATIC);
      sqlite3_bind_text(f.peerMax, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(f.peerMax, 3, kUser, -1, SQLITE_STATIC);
      const int64_t peer = StepInt(f.peerMax);
      sqlite3_bind_text(f.newestUi, 1, kSpace, -1, SQLITE_STATIC);
      sqlite3_bind_text(f.newestUi, 2, id.c_str(), -1, SQLITE_TRANSIENT);
      const int64_t newest = StepInt(f.newestUi);
      if (peer < 0 || newest < 0 || !ReadRow(f.row, id, &again)) return Fail(state, "read failed");
      sqlite3_bind_int64(f.update, 1, std::max(again.read, std::max(newest, again.maxUi)));
      BindKey(f.update, 2, id);
      // An UPDATE returns no rows, so success is SQLITE_DONE. With no BEGIN issued here, each
      // update commits on its own.
      if (sqlite3_step(f.update) != SQLITE_DONE) return Fail(state, "update failed");
      sqlite3_reset(f.update);
      std::string preview = again.lastMessage;
      if (auto at = preview.find("\"isRead\":false"); at != std::string::npos) {
        // 14 is the length of "isRead":false with its quotes: 8 for the name, 1 for the colon, 5
        // for the value. If the text is absent the preview is written back unchanged, so the write
        // still takes place.
        preview.replace(at, 14, "\"isRead\":true");
      }
      sqlite3_bind_text(f.preview, 1, preview.c_str(), -1, SQLITE_TRANSIENT);
      BindKey(f.preview, 2, id);
      if (sqlite3_step(f.preview) != SQLITE_DONE) return Fail(state, "preview update failed");
      sqlite3_reset(f.preview);
      FloorRow reported;
      if (!ReadRow(f.row, id, &reported)) return Fail(state, "report read failed");
      sqlite3_bind_text(f.hasPage, 1, kSpace, -1, SQLITE_STATIC);
      sqlite3_bind_text(f.hasPage, 2, "all", -1, SQLITE_STATIC);
      sqlite3_bind_text(f.total, 1, kSpace, -1, SQLITE_STATIC);
      sqlite3_bind_text(f.total, 2, "all", -1, SQLITE_STATIC);
      // The folder must have at least one entry, whereas an unread total of 0 is a valid result
      // and only the -1 from StepInt counts as failure.
      if (StepInt(f.hasPage) <= 0 || StepInt(f.total) < 0) return Fail(state, "recount failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * g_conversations);
}
BENCHMARK(BM_MarkAll_Floor)->UseRealTime()->Unit(benchmark::kMillisecond);

// Removes its own flag by compacting argv in place: "bench --conversations=50
// --benchmark_filter=X" becomes "bench --benchmark_filter=X" with argc 2. If the flag is repeated
// the last one wins. Text that is not a number makes atoi return 0, which the final test rejects.
bool ParseOwnFlags(int* argc, char** argv) {
  constexpr const char* kFlag = "--conversations=";
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) == 0) {
      g_conversations = std::atoi(argv[i] + std::strlen(kFlag));
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return g_conversations > 0;
}

}  // namespace

// The own flag has to be taken out before the library sees the arguments, or
// ReportUnrecognizedArguments would reject it and end the program with status 1.
int main(int argc, char** argv) {
  if (!ParseOwnFlags(&argc, argv)) {
    std::fprintf(stderr, "--conversations takes a number above 0\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  pc_bench::FloorReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These names must equal the registered function names plus the "/real_time" suffix; renaming a
  // benchmark or dropping UseRealTime means changing them too.
  const char* floor = "BM_MarkAll_Floor/real_time";
  pc_bench::PrintFloors(reporter, {{"mark all (engine) / floor", "BM_MarkAll_Engine/real_time", floor},
                                   {"store part / floor", "BM_MarkAll_StorePart/real_time", floor}});
  // If a filter leaves the engine benchmark out, both globals keep their initial values and the
  // line reports a zero wait with 0 acquisitions.
  std::printf("\n%d unread single chats; longest conversation-sync lock wait of the inbound writer during the "
              "engine runs: %s (%lld acquisitions)\n",
              g_conversations,
              pc_bench::TimeText(std::chrono::duration<double>(g_longestLockWait).count()).c_str(),
              static_cast<long long>(g_lockAcquisitions));
  benchmark::Shutdown();
  return pc_bench::AnyFailed() ? 1 : 0;
}
