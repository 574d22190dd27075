// The inbound road end to end, wired by hand as a sign-in wires it: the development node pushes
// over its TLS WebSocket into the long-connection manager, the push batcher, the message syncer
// on its loop and the conversation event loop; the messages land in the real store and the
// listeners record every callback.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compat/platform/identity.h"
#include "devnode_fixture.h"
#include "journal_fixture.h"
#include "internal/interaction/default_long_conn.h"
#include "internal/interaction/long_conn_mgr.h"
#include "internal/interaction/msg_syncer.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"
#include "pkg/network/api_client.h"
#include "pkg/timeutil/server_clock.h"
#include "tools/devnode/dev_node.h"
#include "vylog/memory_hook.h"

namespace pc::conversation_msg::testing {
namespace {

using namespace std::chrono_literals;

// Each test gets a freshly started node, its own store directory and a full set of wired parts.
// SetUp returns only after the first synchronisation has been reported, so a test body begins with
// a connected client and exactly the two synchronisation callbacks in the journal.
class InboundPipelineTest : public ::testing::Test {
 protected:
  // The order matters: the node must run before its TLS material and addresses can be read, the
  // store must exist before the engine gets it, and both loops must consume their queues before
  // the manager starts to fill them.
  void SetUp() override {
    hook = std::make_shared<vylog::MemoryHook>();
    vylog::Init(vylog::Level::Debug, "", nullptr, {hook});
    std::string err;
    ASSERT_TRUE(node.Start(&err)) << err;
    platform::SetFixedClientHeaders("5", "dev-1", "1.2.3", "3.8.0", "14.1", "mac", "m1", "prod1");
    // The sleep function returns at once, so a repeated request costs no real waiting time in the
    // tests.
    network::SetAPIClientSettingsForTest({.tls = devnode_fixture::TlsFrom(node.pki()),
                                          .timeout = network::kAPIRequestTimeout,
                                          .retry_sleep = [](std::chrono::milliseconds, const auto&) { return true; }});
    // The resolver is set for the whole process and lets the store take the space from the context
    // of a call. TearDown clears it again.
    db::SetBoundSpaceResolver([](db::Ctx c) { return ccontext::BoundSpaceId(c); });

    config = std::make_shared<ccontext::GlobalConfig>();
    config->SetUserID("u1");
    config->SetToken("node-token");
    auto im = std::make_shared<ccontext::IMConfig>();
    im->WsAddr = node.wss().url() + "/msg_gateway";
    im->ApiAddr = node.messaging().url();
    im->PlatformID = 5;
    config->SetIMConfig(im);
    // Two independent contexts: the signed-in one carries the configuration and ends with signOut,
    // the other is handed to Run as well and ends with hangUp and a cause. Both cancel functions
    // are kept for TearDown.
    auto [c, cancel] = ccontext::WithCancel(ccontext::Context::Background());
    signIn = ccontext::WithInfo(c, config);
    signOut = cancel;
    auto [f, hang] = ccontext::WithCancelCause(ccontext::Context::Background());
    fg = f;
    hangUp = hang;

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name keep tests that run side by side apart. The directory is removed
    // first, because a process id can come round again and leave old rows in the way.
    dir = std::filesystem::temp_directory_path() / ("pc_inbound_pipeline_" + std::to_string(::getpid()) + "_" + info->name());
    std::filesystem::remove_all(dir);
    auto [d, dbErr] = db::NewDataBase(nullptr, "u1", dir.string(), 3);
    ASSERT_EQ(dbErr, nullptr) << errs::Text(dbErr);
    store = d;
    // The same space that Push and Confirm write into their data; all three have to agree for a
    // pushed message to meet its conversation record.
    store->SetSpaceId("s1");

    // As a sign-in wires them: one syncer queue, one event queue, shared by every part.
    auto clock = timer::DefaultClock();
    syncerQueue = common::CmdQueue::Make(common::kCmdQueueCapacity, clock);
    eventQueue = common::CmdQueue::Make(common::kCmdQueueCapacity, clock);
    mgr = interaction::LongConnMgr::NewLongConnMgr(
        signIn, syncerQueue, nullptr,
        {.clock = clock,
         .conn = interaction::NewDefaultLongConn({.tls = devnode_fixture::TlsFrom(node.pki()), .clock = clock, .threadTag = "h1"}),
         .threadTag = "h1",
         .serverClock = &serverClock});
    // The engine shares the manager and both queues with the syncer created below, so a push can
    // pass from the connection through the syncer to the engine's event loop.
    engine = Conversation::NewConversation(mgr, syncerQueue, eventQueue, nullptr, nullptr, nullptr, {});
    engine->SetDataBase(store);
    engine->SetLoginUserID("u1");
    // The lambdas hold their own shared pointer to the listener, so they do not depend on the
    // fixture's members still being there.
    engine->SetConversationListener([l = convListener] { return l; });
    engine->SetMsgListener([l = msgListener] { return l; });
    engine->SetBusinessListener([l = businessListener] { return l; });
    syncer = interaction::MsgSyncer::NewMsgSyncer(syncerQueue, eventQueue);

    syncerLoop = syncer->StartLoop(signIn, "h1");
    eventLoop = Conversation::StartEventLoop(engine, signIn, "h1");
    mgr->Run(signIn, fg);
    // The connect is followed by the synchronisation flags.
    ASSERT_TRUE(journal.WaitFor("OnSyncServerFinish", 1));
  }

  // Takes the parts down from the source to the sinks: retries and contexts end first, then the
  // node, then the pumps are joined, and only after that do the loops, the engine and the manager
  // go. The store is closed last, when its users are gone.
  void TearDown() override {
    // The null checks are needed because gtest runs TearDown even when an ASSERT in SetUp gave up
    // half way, with later members still empty.
    if (mgr) mgr->StopRetry();
    if (signOut) signOut();
    if (hangUp) hangUp(nullptr);
    node.Stop();
    if (mgr) mgr->JoinPumps();
    syncerLoop.reset();
    eventLoop.reset();
    engine.reset();
    mgr.reset();
    if (store) (void)store->Close(nullptr);
    std::filesystem::remove_all(dir);
    // These three settings are global to the process and would otherwise leak into the next test.
    db::SetBoundSpaceResolver(nullptr);
    network::SetAPIClientSettingsForTest({});
    vylog::ResetToDefault();
  }

  // In a single chat the conversation is named after the peer, so convId is the sender while
  // recvID is the signed-in user.
  static devnode::MsgPlan FromPeer(std::string peer, int64_t seq, std::string cmid) {
    devnode::MsgPlan m;
    m.convId = std::move(peer);
    m.recvID = "u1";
    m.seq = seq;
    m.clientMsgID = std::move(cmid);
    return m;
  }
  static devnode::PushPlan Push(std::vector<devnode::MsgPlan> msgs, std::string op = {}) {
    devnode::PushPlan p;
    p.spaceId = "s1";
    p.operationID = std::move(op);
    p.msgs = std::move(msgs);
    return p;
  }
  // Gives the node a record of the conversation with this peer. It has to be called before the
  // push, since the engine asks the server about a conversation it does not know; without a record
  // the message is stored but no conversation row appears.
  void Confirm(const std::string& peer) {
    vymodel::ConvVO vo;
    vo.spaceId = "s1";
    vo.convType = 100;
    vo.convId = peer;
    vo.showName = "Server " + peer;
    node.messaging().details().Set(vo);
  }
  // Index of the first record with `message` whose field `key` equals `value`; -1 when none.
  long LogIndex(std::string_view message, std::string_view key, const nlohmann::json& value) const {
    // Works on one copy of the entries, so the index stays valid while other threads go on
    // logging. The field iterator is compared with end before it is dereferenced.
    auto entries = hook->Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
      auto it = entries[i].fields.find(key);
      if (entries[i].Message == message && it != entries[i].fields.end() && it->second == value) return long(i);
    }
    return -1;
  }
  // The client message identifiers in callback order. A report without that field gives an empty
  // string, which then shows up in the comparison instead of throwing.
  std::vector<std::string> Reported(std::string_view op) const {
    std::vector<std::string> out;
    for (const auto& text : journal.Args(op)) out.push_back(nlohmann::json::parse(text).value("clientMsgID", ""));
    return out;
  }

  std::shared_ptr<vylog::MemoryHook> hook;
  devnode::DevNode node;
  ccontext::GlobalConfigPtr config;
  ccontext::ContextPtr signIn;
  ccontext::CancelFunc signOut;
  ccontext::ContextPtr fg;
  ccontext::CancelCauseFunc hangUp;
  std::filesystem::path dir;
  std::shared_ptr<db::DataBase> store;
  timeutil::ServerClock serverClock;
  common::CmdQueuePtr syncerQueue;
  common::CmdQueuePtr eventQueue;
  interaction::LongConnMgrPtr mgr;
  std::shared_ptr<Conversation> engine;
  interaction::MsgSyncerPtr syncer;
  std::unique_ptr<common::LoopThread> syncerLoop;
  std::unique_ptr<common::LoopThread> eventLoop;
  // Must be declared before the listeners, whose initialisers bind a reference to it. It is
  // destroyed before the loops declared above it, so TearDown has to end those loops explicitly.
  Journal journal;
  std::shared_ptr<JournalConvListener> convListener = std::make_shared<JournalConvListener>(journal);
  std::shared_ptr<JournalMsgListener> msgListener = std::make_shared<JournalMsgListener>(journal);
  std::shared_ptr<JournalBusinessListener> businessListener = std::make_shared<JournalBusinessListener>(journal);
};

TEST_F(InboundPipelineTest, APushedFrameIsStoredAndReportedInOrder) {
  // An exact list rather than a search: nothing but the two synchronisation callbacks may have
  // happened so far.
  EXPECT_EQ(journal.Ops(), (std::vector<std::string>{"OnSyncServerStart", "OnSyncServerFinish"}));
  journal.Clear();
  Confirm("u2");
  devnode::MsgPlan business;
  business.convId = "biz";
  business.notification = true;
  business.contentType = 2001;
  // The detail is itself JSON packed into a string. The listener gets the unpacked inner text, so
  // the escaped form here arrives as {"order":7}.
  business.content = jsonx::Raw{R"({"detail":"{\"order\":7}"})"};
  ASSERT_TRUE(node.wss().Push(Push({FromPeer("u2", 0, "c1"), business}, "op-1")));

  // The business callback is the last one expected, so once it is there the callbacks for the text
  // message are in the journal too and the full order can be compared.
  ASSERT_TRUE(journal.WaitFor("OnRecvCustomBusinessMessage", 1));
  EXPECT_EQ(journal.Ops(), (std::vector<std::string>{"OnRecvNewMessage", "OnNewConversation",
                                                     "OnTotalUnreadMessageCountChanged",
                                                     "OnRecvCustomBusinessMessage"}));
  EXPECT_EQ(Reported("OnRecvNewMessage"), std::vector<std::string>{"c1"});
  EXPECT_EQ(journal.Args("OnRecvCustomBusinessMessage"), std::vector<std::string>{R"({"order":7})"});
  auto row = store->GetMessage(nullptr, 100, "u2", "c1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Status, 2);
  EXPECT_TRUE(store->GetConversation(nullptr, "u2", 100));
  const long newMsg = LogIndex("NotificationCmd start", "cmd", "newMsgCome");
  const long notice = LogIndex("NotificationCmd start", "cmd", "notification");
  // LogIndex answers -1 for a missing record, and -1 would pass the comparison below; a missing
  // second record fails it by itself.
  ASSERT_NE(newMsg, -1);
  EXPECT_LT(newMsg, notice);
}

// Sends the same client message identifier and sequence twice and shows that the second push
// leaves no trace in the callbacks.
TEST_F(InboundPipelineTest, ARepeatedPushGivesNoCallback) {
  Confirm("u2");
  journal.Clear();
  ASSERT_TRUE(node.wss().Push(Push({FromPeer("u2", 1, "c1")}, "op-r1")));
  ASSERT_TRUE(journal.WaitFor("OnNewConversation", 1));
  ASSERT_TRUE(journal.WaitFor("OnTotalUnreadMessageCountChanged", 1));
  // Taken only after both late callbacks of the first push have arrived; counted earlier, they
  // would be blamed on the repeat.
  const size_t after = journal.Calls().size();
  ASSERT_TRUE(node.wss().Push(Push({FromPeer("u2", 1, "c1")}, "op-r2")));
  // A marker behind it in the same queues: once it is reported, the repeat has been handled.
  ASSERT_TRUE(node.wss().Push(Push({FromPeer("u3", 1, "marker")}, "op-r3")));
  ASSERT_TRUE(journal.WaitFor("OnTotalUnreadMessageCountChanged", 2));
  EXPECT_EQ(Reported("OnRecvNewMessage"), (std::vector<std::string>{"c1", "marker"}));
  // The marker's peer u3 is not confirmed, so it gives no OnNewConversation. If c1 made three
  // calls, the journal ends at five, and a sixth would come from the repeat.
  EXPECT_EQ(journal.Calls().size(), after + 2) << "marker: message and unread total only";
}

// The burst goes to a conversation the server does not confirm, so every batch asks for it and the
// node sees the batch's operation identifier.
TEST_F(InboundPipelineTest, ABurstIsMergedIntoBatchesAndEveryMessageArrives) {
  journal.Clear();
  // One message plan with an empty client message identifier serves for all 260 pushes; the check
  // below shows that each arrives under an identifier of its own.
  ASSERT_TRUE(node.wss().Burst(Push({FromPeer("u9", 0, "")}, "burst"), 260, 2s));
  ASSERT_TRUE(journal.WaitFor("OnRecvNewMessage", 260));
  auto reported = Reported("OnRecvNewMessage");
  // std::unique only finds neighbours that are equal, so the list is sorted first. It returns the
  // end exactly when no identifier occurs twice.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(std::unique(reported.begin(), reported.end()), reported.end());
  EXPECT_TRUE(store->GetMessage(nullptr, 100, "u9", reported.front()));
  // Without a confirmation from the server the messages are kept, but no conversation row is
  // written.
  EXPECT_FALSE(store->GetConversation(nullptr, "u9", 100));
  // Pushes merged by the batcher travel on under one operation identifier naming them all.
  bool merged = false;
  for (const auto& req : node.messaging().log().Snapshot()) {
    auto tid = req.Header("tid");
    // The prefix names the push's identifier twice, so a batch made of a single push cannot match
    // it.
    if (tid && tid->starts_with("Batch_burst$burst")) merged = true;
  }
  EXPECT_TRUE(merged);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
