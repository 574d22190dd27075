// The page loader and the three ordered history calls on a signed-in engine with its real account
// database: which path answers a page, how many pulls it costs (counted at the node), and the frame
// of the calls (space, ensure, read marks, remind row, anchor pulls).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "answer_recorder.h"
#include "engine_fake.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/msg/history/history_page_load.h"
#include "export/api_impl/msg/history/history_seams.h"
#include "export/api_impl/msg/history/order_calls.h"
#include "export/api_impl/msg/history/order_cursor.h"
#include "internal/conversation_msg/history_watermark_read.h"
#include "internal/conversation_msg/inbound_storage.h"
#include "pkg/db/database.h"
#include "pkg/db/sqlite/sql_hook.h"
#include "real_engine_core.h"

namespace pc::api_impl::msg_history {
namespace {

// Runs ordered-history pages against a real signed-in engine and compares what it answers with
// what its database and a test node were given. The fixture fills the two sides separately under
// the same client message ids, so a test decides which sequences are local, which exist only on
// the node, and where the holes are. Pages are then asked for either directly from the loader or
// through the core's JSON calls. The outcome is judged by the sequences answered, the pull
// requests in the node's logs, the log lines naming the path, and a SQL hook that counts reads
// while armed.
constexpr const char* kPullPath = "/platform/space/msg/pull_msg_result";
using Seqs = std::vector<int64_t>;

// Reads of the conversation table while armed; beside them, the reads of the newest stored
// sequence and of single messages by sequence, and all reads together.
class ConvRowReads : public sqlite::SqlHook {
 public:
  // Classifies by substring of the lower-cased text, so the case in which the engine writes its
  // SQL does not matter. The counters are not exclusive: one select that names local_conversations
  // and max(t_seq) raises both of those and the total. Writes, and any text that does not begin
  // with "select", are left out.
  void OnStatement(const sqlite::StatementTrace& t) override {
    std::string sql(t.sql);
    std::transform(sql.begin(), sql.end(), sql.begin(), [](unsigned char c) { return std::tolower(c); });
    std::lock_guard lock(mu_);
    if (!armed_ || sql.rfind("select", 0) != 0) return;
    if (sql.find("local_conversations") != std::string::npos) ++reads_;
    if (sql.find("max(t_seq)") != std::string::npos) ++newestSeqReads_;
    if (sql.find("t_seq = ?") != std::string::npos) ++bySeqReads_;
    ++selects_;
  }
  // Zeroes the counters on disarming as well as on arming, so a test has to copy the counts it
  // needs before it calls Arm(false). Calling Arm(true) twice in a row starts a fresh measurement.
  void Arm(bool on) {
    std::lock_guard lock(mu_);
    armed_ = on;
    reads_ = newestSeqReads_ = bySeqReads_ = selects_ = 0;
  }
  int selects() {
    std::lock_guard lock(mu_);
    return selects_;
  }
  int reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }
  int newestSeqReads() {
    std::lock_guard lock(mu_);
    return newestSeqReads_;
  }
  int bySeqReads() {
    std::lock_guard lock(mu_);
    return bySeqReads_;
  }

 private:
  std::mutex mu_;
  bool armed_ = false;
  int reads_ = 0;
  int newestSeqReads_ = 0;
  int bySeqReads_ = 0;
  int selects_ = 0;  // every read while armed
};

// Owns the engine, its node and the read counter for one test. The helpers write the local store
// and the node's log independently, and both number a message the same way, which is what lets a
// pulled message count as the one already stored.
class OrderHistoryOnTheEngine : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    // The factory has to be in place before Start opens the databases, otherwise their statements
    // would not reach the counter. It hands out the same hook each time, so reads from every
    // database that asks for one add up in rowReads_.
    db::SetSqlHookFactory([c = rowReads_](const db::SqlLogConfig&) -> sqlite::SqlHookPtr { return c; });
    const std::string err = real_.Start();
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_EQ(engine_runtime::loginOmbrix(real_.inst, "acc1", pc::testing::kStartAccessToken, "t-login"), nullptr);
    // Login returning no error is not enough for the tests that count or script frames on the long
    // connection, so setup waits until the host has been told once that it is connected.
    ASSERT_TRUE(real_.host->WaitCount("OnConnectionConnected", 1));
    Install();
    resetHistorySeams();
  }
  void TearDown() override {
    // The watermark override and the seams live outside the fixture, and a test's lambdas capture
    // its locals by reference. They are removed before the engine stops, so neither the rest of
    // the teardown nor the next test can call into them.
    conversation_msg::SetHistoryLocalMaxRead({});
    resetHistorySeams();
    real_.Stop();
    db::SetSqlHookFactory(nullptr);
    CoreEnvTest::TearDown();
  }

  std::shared_ptr<db_interface::DataBase> Db() { return engine_runtime::engineDB(*real_.inst); }

  // Writes the conversation row directly, so maxTSeq can promise more than the store holds: 30
  // with messages 1 to 20 means ten newer ones are missing locally. joinTSeq is the floor used by
  // the case that starts below it; 0 sets none.
  void Conv(const std::string& id, int64_t maxTSeq, int64_t joinTSeq = 0, int32_t type = 100) {
    model_struct::LocalConversation row;
    row.SpaceId = "main";
    row.ConvId = id;
    row.ConvType = type;
    row.ShowName = "Peer " + id;
    row.MaxTSeq = maxTSeq;
    row.JoinTSeq = joinTSeq;
    ASSERT_EQ(Db()->InsertConversation(nullptr, row), nullptr);
  }
  // Builds a received message whose fields follow from its sequence: in chat "c-map", 7 gives the
  // id "c-map-m7" and send time 1007. Cursors in the tests rely on this, so a start sequence of 31
  // goes with a start time of 1031.
  static model_struct::LocalChatLog Row(const std::string& conv, int64_t seq, int32_t status = 2) {
    model_struct::LocalChatLog row;
    row.SpaceId = "main";
    row.ConvId = conv;
    row.ConvType = 100;
    row.ClientMsgID = conv + "-m" + std::to_string(seq);
    row.Seq = seq;
    row.UiSeq = seq;
    row.SendID = conv;
    row.RecvID = "acc1";
    row.SessionType = 100;
    row.MsgFrom = 100;
    row.ContentType = 101;
    row.Content = R"({"content":"text )" + std::to_string(seq) + R"("})";
    row.Status = status;
    row.SendTime = 1000 + seq;
    return row;
  }
  void Store(const std::string& conv, const Seqs& seqs, int32_t status = 2) {
    for (int64_t s : seqs) {
      auto row = Row(conv, s, status);
      ASSERT_EQ(Db()->InsertMessage(nullptr, 100, conv, row), nullptr) << s;
    }
  }
  // Both ends are included: Range(26, 30) is five sequences. A start above the end gives an empty
  // list.
  static Seqs Range(int64_t from, int64_t to) {
    Seqs out;
    for (int64_t s = from; s <= to; ++s) out.push_back(s);
    return out;
  }
  // The node's log of the chat holds these sequences; `timeShift` moves their send times.
  void ServerHas(const std::string& conv, const Seqs& seqs, int64_t timeShift = 0) {
    for (int64_t s : seqs) {
      protocol::sdkws::MsgData m;
      // Must be the id Row gives the same sequence, so that a message both pulled and stored is
      // one message and not two.
      m.ClientMsgID = conv + "-m" + std::to_string(s);
      m.ServerMsgID = "srv-" + m.ClientMsgID;
      m.TSeq = s;
      m.UiSeq = s;
      // Without a shift the node's copy has the same time as the stored one. With 5000, sequence 4
      // is sent at 6004, later than a cursor at time 1010 although its sequence is below the
      // cursor's.
      m.SendTime = 1000 + s + timeShift;
      m.CreateTime = m.SendTime;
      m.SessionType = 100;
      m.SendID = conv;
      m.RecvID = "acc1";
      m.MsgFrom = 100;
      m.ContentType = 101;
      m.Content = R"({"content":"text )" + std::to_string(s) + R"("})";
      m.Status = 2;
      real_.node.messaging().messages().Append(devnode::MakeConvKey("main", 100, conv), m);
    }
  }
  // Pull requests the node received for this chat, over HTTP and over the long connection.
  size_t Pulls(const std::string& conv) {
    // The count runs over the node's whole log and is not reset between pages. Tests therefore use
    // a conversation id of their own for each scenario, so that the number belongs to one page.
    size_t n = 0;
    for (const auto& r : real_.node.messaging().log().Snapshot()) {
      if (r.path == kPullPath && nlohmann::json::parse(r.body, nullptr, false).value("convId", "") == conv) ++n;
    }
    for (const auto& f : real_.node.wss().log().Frames()) {
      if (f.req && f.req->ReqIdentifier == conversation_msg::kReqIdPullMsg &&
          nlohmann::json::parse(f.req->Data, nullptr, false).value("convId", "") == conv) {
        ++n;
      }
    }
    return n;
  }

  // The arguments of one page request, with defaults for a plain older page: nothing forced, no
  // known tip, 20 messages. Cases name just the fields in which they differ.
  struct Load {
    bool forceLocal = false;
    bool forceRemote = false;
    bool newer = false;
    int64_t tip = 0;
    int64_t startSeq = 0;
    int64_t startTime = 0;
    int count = 20;
    bool startAtStored = false;  // the start message is stored: its client message id goes along
  };
  // Calls the loader without the core's JSON call around it, so it has to supply what that frame
  // would: the bound space, which lasts until this function returns, and a context. The start
  // message's id goes along just when the case says it is stored, for example "c-newerfull-m24"
  // for start sequence 24.
  PageResult LoadPage(const std::string& conv, const Load& l) {
    guard::CallSpaceBinding space("main");
    HistoryRequest req;
    req.SpaceId = "main";
    req.ConvType = 100;
    req.ConvId = conv;
    req.StartSeq = l.startSeq;
    req.StartTime = l.startTime;
    req.Count = l.count;
    if (l.startAtStored) req.StartClientMsgID = conv + "-m" + std::to_string(l.startSeq);
    auto ctx = guard::instCtx(real_.inst.get(), "t-page");
    return loadOrderHistoryPage(*real_.inst, ctx, "t-page", engine_runtime::conversationOf(*real_.inst),
                                l.forceLocal, l.forceRemote, l.newer, l.tip, req);
  }
  // Sorts the result, so tests built on it check which messages a page holds and not their order
  // in the list.
  static Seqs SeqsOf(const HistoryPage& p) {
    Seqs out;
    for (const auto& m : p.MessageList) out.push_back(m.Seq);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Turns a callback call into a blocking one: the recorder is passed as the callback and Wait
  // returns its answer. The member pointer lets one helper drive the older, newer and middle
  // calls.
  test_support::Answer Call(void (core::Core::*call)(const std::string&, const std::string&, api_intf::RltCallbackPtr),
                            const nlohmann::json& params) {
    auto rec = std::make_shared<test_support::AnswerRecorder>();
    ((*real_.core).*call)(params.dump(), "t-order", rec);
    return rec->Wait();
  }
  static nlohmann::json Params(const std::string& conv, int64_t lastSeq, int count) {
    return {{"spaceId", "main"}, {"convId", conv}, {"convType", 100}, {"lastSeq", lastSeq}, {"count", count}};
  }
  // Keeps the answer's order, so comparing with a Range also checks that messages come in
  // ascending sequence. An answer without a "msgs" array gives an empty list, and a message
  // without "tSeq" shows up as -1 instead of being dropped.
  static Seqs AnsweredSeqs(const test_support::Answer& a) {
    Seqs out;
    auto d = nlohmann::json::parse(a.data, nullptr, false);
    if (!d.is_object() || !d["msgs"].is_array()) return out;
    for (const auto& m : d["msgs"]) out.push_back(m.value("tSeq", int64_t{-1}));
    return out;
  }

  pc::testing::RealEngineCore real_;
  // Shared ownership, because the hook factory keeps its own copy and hands further ones to the
  // databases; the counter stays valid for whichever of them lives longest.
  std::shared_ptr<ConvRowReads> rowReads_ = std::make_shared<ConvRowReads>();
};

TEST_F(OrderHistoryOnTheEngine, EachPathAnswersWithAtMostOnePull) {
  struct Case {
    const char* conv;
    int64_t maxTSeq;
    int64_t joinTSeq;
    Seqs stored;
    Seqs server;
    int64_t serverTimeShift;
    Load load;
    const char* path;
    size_t pulls;
    Seqs answered;
    bool isEnd;
  };
  // In these cases the start sequence is excluded from the page. In c-hole the store lacks 8 and
  // 10; three messages below 10 would be 6, 7, 9 locally, so one pull is made and 7, 8, 9 is
  // answered. In c-short three of five wanted messages are stored, and the pull completes 5 to 9.
  // c-floor starts at 5, below its join sequence 10, and is served locally. c-forcelocal ends
  // after 1 to 3 although the node holds 30, and c-forcezero, forced remote from sequence 0, makes
  // no pull.
  const std::vector<Case> cases = {
      // The first older page while the store lacks the newest messages asks the server first.
      {"c-watermark", 30, 0, Range(1, 20), Range(1, 30), 0, {.tip = 30, .startSeq = 31, .startTime = 1031, .count = 5},
       "path=remoteByWatermark", 1, Range(26, 30), false},
      // The store reaches the tip but the page (cut by its time cursor) lacks the newest message.
      {"c-strict", 30, 0, Range(1, 30), Range(1, 30), 0, {.tip = 30, .startSeq = 31, .startTime = 1029, .count = 5},
       "path=remoteAfterLocal", 1, Range(26, 30), false},
      {"c-floor", 30, 10, Range(1, 30), Range(1, 30), 0, {.startSeq = 5, .startTime = 1005, .count = 3},
       "path=localBelowFloor", 0, Range(2, 4), false},
      {"c-hole", 10, 0, {1, 2, 3, 4, 5, 6, 7, 9}, Range(1, 10), 0, {.startSeq = 10, .startTime = 1010, .count = 3},
       "path=remoteAfterLocal", 1, {7, 8, 9}, false},
      {"c-short", 10, 0, {7, 8, 9}, Range(1, 10), 0, {.startSeq = 10, .startTime = 1010, .count = 5},
       "path=remoteAfterLocal", 1, Range(5, 9), false},
      // The pulled messages carry later times than the cursor: the fresh local page still does not
      // join its cursor, so the pulled page is answered.
      {"c-detached", 10, 0, {1, 2, 3}, Range(4, 9), 5000, {.startSeq = 10, .startTime = 1010, .count = 3},
       "path=remoteAfterLocal", 1, {7, 8, 9}, false},
      {"c-endabove", 7, 0, {5, 6, 7}, {}, 0, {.startSeq = 8, .startTime = 1008, .count = 3}, "path=localOnly", 0,
       {5, 6, 7}, false},
      {"c-newerhole", 30, 0, {24, 25, 26, 28, 29, 30}, Range(1, 30), 0,
       {.newer = true, .tip = 30, .startSeq = 24, .startTime = 1024, .count = 20, .startAtStored = true}, "path=remoteAfterLocal", 1,
       Range(25, 30), true},
      {"c-newerfull", 30, 0, Range(24, 30), Range(1, 30), 0,
       {.newer = true, .tip = 30, .startSeq = 24, .startTime = 1024, .count = 20, .startAtStored = true}, "path=localOnly", 0, Range(25, 30),
       true},
      {"c-forcezero", 30, 0, Range(1, 3), Range(1, 30), 0, {.forceRemote = true, .newer = true, .count = 20},
       "path=forceRemote", 0, Range(1, 3), true},
      {"c-forcelocal", 30, 0, Range(1, 3), Range(1, 30), 0, {.forceLocal = true, .tip = 30, .startSeq = 31, .count = 20},
       "path=forceLocal", 0, Range(1, 3), true},
  };
  for (const auto& c : cases) {
    Conv(c.conv, c.maxTSeq, c.joinTSeq);
    Store(c.conv, c.stored);
    ServerHas(c.conv, c.server, c.serverTimeShift);
    auto page = LoadPage(c.conv, c.load);
    ASSERT_TRUE(page) << c.conv << " " << errs::Text(page.error());
    EXPECT_EQ(Pulls(c.conv), c.pulls) << c.conv;
    EXPECT_EQ(SeqsOf(*page), c.answered) << c.conv;
    EXPECT_EQ(page->IsEnd, c.isEnd) << c.conv;
    const std::string startLine = std::string("startSeq=") + std::to_string(c.load.startSeq);
    bool logged = false;
    // The path taken is read from the log: an entry must carry both the expected path and this
    // case's start sequence, such as "path=remoteByWatermark" together with "startSeq=31".
    for (const auto& e : EntriesWith(std::string("orderHistory ") + c.path)) logged |= e.Message.find(startLine) != std::string::npos;
    EXPECT_TRUE(logged) << c.conv << " did not take " << c.path;
  }
}

// The store holds 7 and 9 for a page of three below 10, so the hole at 8 makes the loader try the
// node. When that fails, the caller still gets the two stored messages and the failure goes to the
// log, not into the result.
TEST_F(OrderHistoryOnTheEngine, AFailedPullFallsBackToTheLocalPage) {
  Conv("c-down", 10);
  Store("c-down", {7, 9});
  ServerHas("c-down", Range(1, 10));
  // A pull can travel over HTTP or over the long connection, so both have to fail. Breaking one
  // alone would leave the other able to deliver 7, 8, 9.
  real_.node.messaging().messages().SetPullMode({.http_failure = true});
  real_.node.wss().answers().Script(conversation_msg::kReqIdPullMsg,
                                    {devnode::AnswerStep::Error(1500, "history unavailable"),
                                     devnode::AnswerStep::Error(1500, "history unavailable")});
  auto page = LoadPage("c-down", {.startSeq = 10, .startTime = 1010, .count = 3});
  ASSERT_TRUE(page) << errs::Text(page.error());
  EXPECT_EQ(SeqsOf(*page), (Seqs{7, 9}));
  EXPECT_FALSE(EntriesWith("loadRemoteHistory pullByCursor failed").empty());
}

TEST_F(OrderHistoryOnTheEngine, APageMapsWithOneRowReadAndTheReadMarksInOrder) {
  Conv("c-map", 10);
  Store("c-map", Range(1, 10));
  // Each entry reads kind, space, type, conversation and message count, for example "c2c main 100
  // c-map 10". Both replaced steps append to this one list, so it shows their order as well as
  // their arguments.
  std::vector<std::string> calls;
  installHistorySeam(&HistorySeams::applyC2CPeerReadWatermark,
                     HistorySeams::PeerReadStep([&](core::CoreInstance&, const std::string& space, int32_t type,
                                                    const std::string& conv, std::vector<vymodel::Message>& msgs) {
                       calls.push_back("c2c " + space + " " + std::to_string(type) + " " + conv + " " +
                                       std::to_string(msgs.size()));
                     }));
  installHistorySeam(&HistorySeams::applyGroupPeerReadWatermark,
                     HistorySeams::PeerReadStep([&](core::CoreInstance&, const std::string& space, int32_t type,
                                                    const std::string& conv, std::vector<vymodel::Message>& msgs) {
                       calls.push_back("group " + space + " " + std::to_string(type) + " " + conv + " " +
                                       std::to_string(msgs.size()));
                     }));

  // The remind row is read once however many messages the page maps.
  auto fresh = Call(&core::Core::MsgGetOrderOldMsgList, Params("c-map", 0, 10));
  ASSERT_TRUE(fresh.ok) << fresh.text();
  // Armed after an unmeasured first call, so work done just once per conversation does not fall
  // into the one-message page and distort the comparison.
  rowReads_->Arm(true);
  auto small = Call(&core::Core::MsgGetOrderOldMsgList, Params("c-map", 0, 1));
  const int readsForOne = rowReads_->reads();
  // Arming again zeroes the counters. The ten-message page is measured by itself and must cost the
  // same number of row reads as the page of one; a read per message would add nine.
  rowReads_->Arm(true);
  auto page = Call(&core::Core::MsgGetOrderOldMsgList, Params("c-map", 0, 10));
  const int readsForTen = rowReads_->reads();
  rowReads_->Arm(false);
  ASSERT_TRUE(small.ok && page.ok) << page.text();
  EXPECT_EQ(AnsweredSeqs(page), Range(1, 10));
  EXPECT_EQ(readsForTen, readsForOne) << "each mapped message read the conversation row again";
  // The last two entries belong to the ten-message page: the c2c step ran first, then the group
  // step. Both are called for this chat of type 100, so choosing by type is left to the steps
  // themselves.
  EXPECT_EQ(calls.back(), "group main 100 c-map 10");
  EXPECT_EQ(calls[calls.size() - 2], "c2c main 100 c-map 10");
}

// A page of stored messages reads the conversation's row and its newest stored sequence once for
// its cursor, its tip and its path, and a continued older page looks up only its cursor's message.
TEST_F(OrderHistoryOnTheEngine, EachPageReadsItsSequencesOnce) {
  Conv("c-reads", 40);
  Store("c-reads", Range(1, 40));
  using CallFn = void (core::Core::*)(const std::string&, const std::string&, api_intf::RltCallbackPtr);
  // The sequence given is excluded in both directions: with 40 stored messages and a count of 5,
  // older than 21 is 16 to 20 and newer than 20 is 21 to 25. For an older page 0 means start at
  // the newest, which gives 36 to 40.
  struct Case {
    const char* what;
    CallFn call;
    int64_t lastSeq;
    Seqs answered;
    int rowReads;     // the frame's ensure, the page's watermark, the remind row
    int newestReads;  // the page's watermark
    int bySeqReads;
  } cases[] = {
      {"first older page", &core::Core::MsgGetOrderOldMsgList, 0, Range(36, 40), 3, 1, 1},
      {"continued older page", &core::Core::MsgGetOrderOldMsgList, 21, Range(16, 20), 3, 1, 1},
      {"newer page", &core::Core::MsgGetOrderNewMsgList, 20, Range(21, 25), 3, 1, 1},
  };
  for (const auto& c : cases) {
    rowReads_->Arm(true);
    auto page = Call(c.call, Params("c-reads", c.lastSeq, 5));
    // All three counts are copied before disarming, because Arm(false) sets them back to zero.
    const int rows = rowReads_->reads();
    const int newest = rowReads_->newestSeqReads();
    const int bySeq = rowReads_->bySeqReads();
    rowReads_->Arm(false);
    ASSERT_TRUE(page.ok) << c.what << ": " << page.text();
    EXPECT_EQ(AnsweredSeqs(page), c.answered) << c.what;
    EXPECT_EQ(rows, c.rowReads) << c.what;
    EXPECT_EQ(newest, c.newestReads) << c.what;
    EXPECT_EQ(bySeq, c.bySeqReads) << c.what;
  }
}

// A page of stored messages costs the engine three reads: the cursor's (the conversation's
// sequences with the messages at the cursor), the rows with the start message's place, and the
// special states of the page's messages.
TEST_F(OrderHistoryOnTheEngine, AStoredPageIsThreeStoreReads) {
  Conv("c-three", 40);
  Store("c-three", Range(1, 40));
  struct Case {
    const char* what;
    bool newer;
    int64_t lastSeq;
    Seqs page;
  } cases[] = {
      {"first older page", false, 0, Range(36, 40)},
      {"first older page by the sequence above the newest", false, 41, Range(36, 40)},
      {"continued older page", false, 21, Range(16, 20)},
      {"newer page", true, 20, Range(21, 25)},
  };
  // This test calls the cursor and the loader itself instead of going through the core's call, so
  // that the frame's own reads, such as the ensure and the remind row, stay out of the count. The
  // space and context must then be bound here.
  guard::CallSpaceBinding space("main");
  const auto ctx = guard::instCtx(real_.inst.get(), "t-three");
  const HistoryEngine engine = engine_runtime::conversationOf(*real_.inst);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Armed before the cursor is resolved, so the total of three covers the cursor's read and the
    // page's reads together.
    rowReads_->Arm(true);
    const OrderCursor cursor = c.newer ? resolveNewerExclusiveCursor(ctx, engine, 100, "c-three", c.lastSeq)
                                       : resolveOlderExclusiveCursor(ctx, engine, 100, "c-three", c.lastSeq);
    // The mark is dereferenced below to get the tip of a newer page, so a cursor without one has
    // to stop the test here.
    ASSERT_TRUE(cursor.mark);
    HistoryRequest req;
    req.SpaceId = "main";
    req.ConvType = 100;
    req.ConvId = "c-three";
    req.StartClientMsgID = cursor.startClientMsgID;
    req.StartSeq = cursor.startSeq;
    req.StartTime = cursor.startTime;
    req.Count = 5;
    // Hands the sequences read for the cursor on to the loader. If the loader read them again, the
    // count would rise above three. The tip comes from the mark for a newer page and from the
    // cursor for an older one.
    auto page = loadOrderHistoryPage(*real_.inst, ctx, "t-three", engine, false, false, c.newer,
                                     c.newer ? orderTip(*cursor.mark) : cursor.tip, req, cursor.knownMark());
    const int reads = rowReads_->selects();
    rowReads_->Arm(false);
    ASSERT_TRUE(page) << errs::Text(page.error());
    EXPECT_EQ(SeqsOf(*page), c.page);
    EXPECT_EQ(reads, 3);
  }
  // Checked once after the loop: all four pages together made no pull, so the three reads are the
  // cost of pages answered from the store.
  EXPECT_EQ(Pulls("c-three"), 0u);
}

TEST_F(OrderHistoryOnTheEngine, CallFrameFailures) {
  // No space: argument error before anything is read.
  auto noSpace = Call(&core::Core::MsgGetOrderOldMsgList, {{"convId", "c-x"}, {"convType", 100}});
  EXPECT_EQ(noSpace.code, 50110) << noSpace.text();
  // A conversation of a type the engine cannot fetch and has no row for.
  auto gone = Call(&core::Core::MsgGetOrderNewMsgList,
                   {{"spaceId", "main"}, {"convId", "c-none"}, {"convType", 300}, {"lastSeq", 1}});
  EXPECT_EQ(gone.code, 50120) << gone.text();
  EXPECT_FALSE(EntriesWith("MsgGetOrderNewMsgList ensure").empty());
  // A JSON string is valid JSON but not an object. The test asks just that the call answers with a
  // failure, without fixing the code.
  auto bad = Call(&core::Core::MsgGetOrderMidMsgList, nlohmann::json("not an object"));
  EXPECT_FALSE(bad.ok);
}

// The anchor 5 lies below the stored 11 to 20, so it has to be pulled, and the pull fails on both
// transports. The call still answers ok, and the failed anchor shows up in the log.
TEST_F(OrderHistoryOnTheEngine, AMidAnchorPullFailureIsOnlyLogged) {
  Conv("c-anchor", 20);
  Store("c-anchor", Range(11, 20));
  ServerHas("c-anchor", Range(1, 20));
  real_.node.messaging().messages().SetPullMode({.http_failure = true});
  // Four errors are scripted, not one, so that pulls after the anchor's own fail too. With a
  // single error a later pull could be answered and bring the anchor in.
  real_.node.wss().answers().Script(conversation_msg::kReqIdPullMsg,
                                    {devnode::AnswerStep::Error(1500, "history unavailable"),
                                     devnode::AnswerStep::Error(1500, "history unavailable"),
                                     devnode::AnswerStep::Error(1500, "history unavailable"),
                                     devnode::AnswerStep::Error(1500, "history unavailable")});
  auto mid = Call(&core::Core::MsgGetOrderMidMsgList, Params("c-anchor", 5, 4));
  ASSERT_TRUE(mid.ok) << mid.text();
  EXPECT_FALSE(EntriesWith("MsgGetOrderMidMsgList ensureAnchor err=").empty());
}

// The window's cursors come from one read unless something reached the store after it: here the
// anchor's own pull fails and the older half's pull brings the anchor, so the newer half must
// start at the anchor as stored now.
TEST_F(OrderHistoryOnTheEngine, AMidWindowStartsItsNewerHalfAtTheAnchorItsOlderHalfPulled) {
  Conv("c-late", 60);
  Store("c-late", Range(1, 49));
  Store("c-late", Range(51, 60));
  ServerHas("c-late", Range(1, 60));
  real_.node.messaging().messages().SetPullMode({.http_failure = true});
  // HTTP stays broken, while the long connection refuses a single time. That one refusal is used
  // up by the anchor's pull, and the next pull, made for the older half, gets its messages from
  // the node's log.
  real_.node.wss().answers().Script(conversation_msg::kReqIdPullMsg,
                                    {devnode::AnswerStep::Error(1500, "history unavailable")});
  auto mid = Call(&core::Core::MsgGetOrderMidMsgList, Params("c-late", 50, 20));
  ASSERT_TRUE(mid.ok) << mid.text();
  EXPECT_FALSE(EntriesWith("MsgGetOrderMidMsgList ensureAnchor err=").empty());
  EXPECT_TRUE(Db()->GetMessage(nullptr, 100, "c-late", "c-late-m50")) << "the older half pulled the anchor";
  // The window of 20 around 50 has no gap and no repeat at the joint: 41 to 50 from the older
  // half, then 51 to 60. Had the newer half kept a cursor taken before 50 was stored, the two
  // halves might not meet here.
  EXPECT_EQ(AnsweredSeqs(mid), Range(41, 60));
}

// The newest stored sequence cannot be read: the call goes on with tip 0, so the first page is
// judged like any other (it only has to join its cursor) and is never fetched "by watermark".
TEST_F(OrderHistoryOnTheEngine, AWatermarkReadErrorAnswersWithTipZero) {
  Conv("c-wmerr", 30);
  Store("c-wmerr", Range(1, 20));
  ServerHas("c-wmerr", Range(1, 30));
  // Replaces the read of the newest stored sequence with one that fails for this conversation and
  // gives 0 for others. The override stays in force until TearDown clears it.
  conversation_msg::SetHistoryLocalMaxRead(
      [](const ccontext::ContextPtr&, int32_t, const std::string& convId) -> std::expected<int64_t, errs::Error> {
        if (convId == "c-wmerr") return std::unexpected(errs::New("store read refused"));
        return 0;
      });
  auto page = Call(&core::Core::MsgGetOrderOldMsgList, Params("c-wmerr", 0, 5));
  ASSERT_TRUE(page.ok) << page.text();
  // The row promises 30 and the store ends at 20, so the first page cannot come from the store
  // alone: one pull brings 26 to 30. The path line must be the one for a local page found lacking,
  // since the watermark path needs a tip.
  EXPECT_EQ(AnsweredSeqs(page), Range(26, 30));
  EXPECT_EQ(Pulls("c-wmerr"), 1u);
  EXPECT_FALSE(EntriesWith("orderHistory watermark convId=c-wmerr err=").empty());
  EXPECT_TRUE(EntriesWith("orderHistory path=remoteByWatermark tip=30").empty()) << "the tip was not 0";
  EXPECT_FALSE(EntriesWith("orderHistory path=remoteAfterLocal").empty());
}

}  // namespace
}  // namespace pc::api_impl::msg_history
