// The open conversation against the development node: the history catch-up after a conversation
// report, the folder badges and the space badge without it.
#include "active_engine_fixture.h"

#include <atomic>
#include <shared_mutex>
#include <thread>

#include "export/api_impl/conv/active/active_history.h"
#include "export/api_impl/conv/active/active_unread.h"
#include "export/api_impl/conv/active/conv_drafts.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/conv/unread_reports/space_unread_report.h"
#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/folder_store.h"
#include "tools/devnode/push_plan.h"
#include "tools/devnode/wss_answers.h"

namespace pc::api_impl::conv_active {
namespace {

constexpr const char* kReadRoute = "/platform/space/msg/conversationRead";
constexpr const char* kPullRoute = "/platform/space/msg/pull_msg_result";

class CatchUpTest : public ActiveEngineTest {
 protected:
  // `count` messages of the peer in the node's log, sequences 1..count.
  void FileAtNode(const std::string& peer, int count) {
    for (int seq = 1; seq <= count; ++seq) {
      devnode::MsgPlan m;
      m.convId = peer;
      m.recvID = "acc1";
      m.seq = seq;
      m.sendTime = 1000 + seq;
      m.content = jsonx::Raw{nlohmann::json{{"text", "n" + std::to_string(seq)}}.dump()};
      ASSERT_TRUE(devnode::BuildMsg(m, "main", real_.node.messaging().messages(), true).has_value());
    }
  }
  // The open single chat with the peer, its first `stored` messages stored, its row written at the
  // server sequence `maxTSeq` (as the engine writes it before it reports) and `stored` seen last.
  LocalConversation OpenWithStored(const std::string& peer, int stored, int64_t maxTSeq) {
    for (int seq = 1; seq <= stored; ++seq) {
      auto m = Text(100, peer, peer + "-" + std::to_string(seq), seq, 1000 + seq, "n" + std::to_string(seq));
      m.SendID = peer;
      m.RecvID = "acc1";
      StoreMsg(m);
    }
    LocalConversation row = Row(100, peer);
    row.MaxTSeq = maxTSeq;
    row.MaxUiSeq = maxTSeq;
    row.LastMsgSendTime = 1000 + maxTSeq;
    StoreRow(row);
    setActiveConv(Inst(), ConvUniqueModel{"n1", "main", 100, peer});
    setActiveMaxTSeq(Inst(), stored);
    return row;
  }
  size_t Posts(const char* path) { return real_.node.messaging().log().CountPath(path); }
  // History pulls the node answered over the long connection (1002), for one test's lifetime.
  struct WsPullCounter {
    explicit WsPullCounter(devnode::AnswerBook& book) : answers(book) {
      answers.SetHandler(interaction::ReqIdPullMsg, [this](const interaction::GeneralWsReq& req, const devnode::AnswerStep&) {
        ++pulls;
        return answers.PullMsg(req);
      });
    }
    ~WsPullCounter() { answers.SetHandler(interaction::ReqIdPullMsg, nullptr); }
    devnode::AnswerBook& answers;
    std::atomic<size_t> pulls{0};
  };
  int64_t StoredMax(const std::string& peer, int32_t type = 100) {
    auto v = DB()->GetConversationNormalMsgSeq(Ctx().get(), type, peer);
    return v ? *v : -1;
  }
  // The engine's report of the row, through the conversation-changed road.
  void Report(LocalConversation row, int64_t maxTSeq) {
    row.MaxTSeq = maxTSeq;
    conv_events::emitFolderConvListChanged(Inst(), ActiveEngineTest::Report({row}));
    WaitIdle();
  }
};

TEST_F(CatchUpTest, ARepeatedSequenceStartsNothing) {
  FileAtNode("peer-r", 30);
  auto row = OpenWithStored("peer-r", 3, 30);
  setActiveMaxTSeq(Inst(), 30);
  WsPullCounter wsPulls(real_.node.wss().answers());
  Report(row, 30);  // the node is ahead, but the sequence was seen already
  EXPECT_EQ(Posts(kPullRoute), 0u);
  EXPECT_EQ(wsPulls.pulls.load(), 0u);
  EXPECT_EQ(Posts(kReadRoute), 0u);
  EXPECT_EQ(StoredMax("peer-r"), 3);
}

TEST_F(CatchUpTest, AHigherSequenceWithTheMessagesStoredPullsNothing) {
  FileAtNode("peer-s", 8);
  auto row = OpenWithStored("peer-s", 8, 8);
  setActiveMaxTSeq(Inst(), 5);
  Report(row, 8);
  EXPECT_EQ(getActiveMaxTSeq(Inst()), 8);
  EXPECT_EQ(Posts(kPullRoute), 0u);
  EXPECT_EQ(Posts(kReadRoute), 0u);
}

TEST_F(CatchUpTest, AHigherSequenceAcrossAGapPullsOnePageAndMarksRead) {
  FileAtNode("peer-g", 30);
  auto row = OpenWithStored("peer-g", 3, 30);
  WsPullCounter wsPulls(real_.node.wss().answers());
  Report(row, 30);
  // The page came from the node, by its pull route or over the long connection.
  EXPECT_GE(Posts(kPullRoute) + wsPulls.pulls.load(), 1u);
  EXPECT_EQ(getActiveMaxTSeq(Inst()), 30);
  EXPECT_EQ(StoredMax("peer-g"), 30);
  // One page of 20 messages, the newest: the three stored and the newest seventeen of the gap.
  std::vector<int64_t> storedSeqs;
  for (int64_t seq = 1; seq <= 30; ++seq) {
    if (DB()->GetMessageBySeq(Ctx().get(), 100, "peer-g", seq)) storedSeqs.push_back(seq);
  }
  EXPECT_EQ(storedSeqs.size(), 20u);
  EXPECT_FALSE(DB()->GetMessageBySeq(Ctx().get(), 100, "peer-g", 4).has_value());
  ASSERT_TRUE(real_.node.messaging().log().WaitForCount(1));
  std::vector<nlohmann::json> reads;
  bool pulledThisConversation = wsPulls.pulls.load() > 0;
  for (const auto& req : real_.node.messaging().log().Snapshot()) {
    if (req.path == kReadRoute) reads.push_back(nlohmann::json::parse(req.body));
    if (req.path == kPullRoute && req.body.find("peer-g") != std::string::npos) pulledThisConversation = true;
  }
  EXPECT_TRUE(pulledThisConversation);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0]["convId"], "peer-g");
  EXPECT_EQ(reads[0]["hasReadSeq"], 30);
  auto stored = DB()->GetConversation(Ctx().get(), "peer-g", 100);
  ASSERT_TRUE(stored.has_value());
  EXPECT_GE(stored->ReadUiSeq, 30);
}

// The announcements have neither messages nor a preview: after the pull the newest message is the
// preview.
TEST_F(CatchUpTest, ACatchUpOfTheAnnouncementsRebuildsTheirPreview) {
  for (int seq = 1; seq <= 25; ++seq) {
    devnode::MsgPlan m;
    m.convId = "announce";
    m.convType = 202;
    m.sendID = "system";
    m.recvID = "acc1";
    m.seq = seq;
    m.sendTime = 1000 + seq;
    m.content = jsonx::Raw{nlohmann::json{{"text", "notice " + std::to_string(seq)}}.dump()};
    ASSERT_TRUE(devnode::BuildMsg(m, "main", real_.node.messaging().messages(), true).has_value());
  }
  // Nothing stored yet, so a preview can only come from the pulled page.
  LocalConversation row = Row(202, "announce");
  row.MaxTSeq = 25;
  row.MaxUiSeq = 25;
  row.LastMsgSendTime = 1025;
  StoreRow(row);
  setActiveConv(Inst(), ConvUniqueModel{"n1", "main", 202, "announce"});
  setActiveMaxTSeq(Inst(), 0);
  Report(row, 25);

  std::string preview;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (preview.empty() && std::chrono::steady_clock::now() < deadline) {
    if (auto stored = DB()->GetConversation(Ctx().get(), "announce", 202)) preview = stored->LastMessage;
    if (preview.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(StoredMax("announce", 202), 25);
  EXPECT_NE(preview.find("notice 25"), std::string::npos) << preview;
}

TEST_F(CatchUpTest, AReportOfAnotherConversationOrNoneOpenStartsNothing) {
  FileAtNode("peer-o", 30);
  auto row = OpenWithStored("peer-o", 3, 30);
  LocalConversation other = row;
  other.ConvId = "peer-other";
  Report(other, 30);
  setActiveConv(Inst(), std::nullopt);
  Report(row, 30);
  conv_events::emitFolderConvListChanged(Inst(), "not a list");
  WaitIdle();
  EXPECT_EQ(Posts(kPullRoute), 0u);
  EXPECT_EQ(Posts(kReadRoute), 0u);
}

// The whole road: a push past a gap that is shown but not kept raises the open conversation's server
// sequence; the engine's report reaches the catch-up, which pulls the newest page and marks it read.
TEST_F(CatchUpTest, APushPastAGapCatchesTheOpenConversationUp) {
  FileAtNode("peer-p", 29);
  OpenWithStored("peer-p", 3, 3);
  devnode::MsgPlan m;
  m.convId = "peer-p";
  m.recvID = "acc1";
  m.seq = 30;
  m.content = jsonx::Raw{nlohmann::json{{"text", "n30"}}.dump()};
  m.options = {{"history", false}};
  devnode::PushPlan push;
  push.operationID = "op-gap";
  push.msgs = {m};
  ASSERT_TRUE(real_.node.wss().Push(push));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Posts(kReadRoute) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  WaitIdle();
  EXPECT_EQ(Posts(kReadRoute), 1u);
  EXPECT_EQ(getActiveMaxTSeq(Inst()), 30);
  EXPECT_EQ(StoredMax("peer-p"), 30);
}

class ActiveBadgeTest : public ActiveEngineTest {
 protected:
  void Entry(const std::string& folder, int32_t type, const std::string& id, int32_t unread,
             const std::string& space = "main") {
    model_struct::LocalFolderVisibleConvEntry e;
    e.SpaceId = space;
    e.FolderId = folder;
    e.ConvId = id;
    e.ConvType = type;
    e.OrderKey = 1000;
    e.CalcUnreadCount = unread;
    auto store = conversation_msg::NewConversationFolderStore(engine_runtime::engineConversation(Inst()));
    ASSERT_EQ(store->UpsertFolderConvRelationOnLock(ccontext::WithBoundSpaceId(Ctx(), space), e), nullptr);
  }
  FolderUnreadCounts Excluded(FolderUnreadCounts counts) {
    return excludeActiveFromFolderUnread(Inst(), ccontext::Context::Background(), counts);
  }
};

TEST_F(ActiveBadgeTest, TheOpenConversationLeavesTheBadgesThatCountedIt) {
  Entry("all", 100, "u-open", 4);
  Entry("filter_frd", 100, "u-open", 4);
  Entry("all", 101, "g-open", 2);
  Entry("filter_grp", 101, "g-open", 2);
  const FolderUnreadCounts counts{7, 3, 2, 4};
  EXPECT_EQ(Excluded(counts), counts);

  setActiveConv(Inst(), ConvUniqueModel{"n1", "main", 100, "u-open"});
  EXPECT_EQ(Excluded(counts), (FolderUnreadCounts{7, 2, 2, 3}));
  EXPECT_EQ(Excluded({1, 1, 1, 1}), (FolderUnreadCounts{1, 0, 1, 0}));

  setActiveConv(Inst(), ConvUniqueModel{"n1", "", 101, "g-open"});
  EXPECT_EQ(Excluded(counts), (FolderUnreadCounts{7, 3, 1, 3}));
}

TEST_F(ActiveBadgeTest, AnOpenConversationOfAnotherSpaceChangesNothing) {
  Entry("all", 100, "u-far", 4, "s2");
  Entry("filter_frd", 100, "u-far", 4, "s2");
  setActiveConv(Inst(), ConvUniqueModel{"n1", "s2", 100, "u-far"});
  const FolderUnreadCounts counts{7, 3, 2, 4};
  EXPECT_EQ(Excluded(counts), counts);
}

// Written while the conversation was open, its entries hold 0 and were never counted: the badges
// keep their counts even though the stored row has unread messages.
TEST_F(ActiveBadgeTest, EntriesWrittenWhileOpenAreNotTakenOutAgain) {
  LocalConversation row = Row(100, "u-kept");
  row.MaxUiSeq = 6;
  StoreRow(row);
  Entry("all", 100, "u-kept", 0);
  Entry("filter_frd", 100, "u-kept", 0);
  setActiveConv(Inst(), ConvUniqueModel{"n1", "main", 100, "u-kept"});
  const FolderUnreadCounts counts{7, 3, 2, 4};
  EXPECT_EQ(Excluded(counts), counts);
}

TEST_F(ActiveBadgeTest, TheSpaceBadgeLeavesTheOpenConversationOutButKeepsItsMark) {
  LocalConversation open = Row(100, "u-five");
  open.MaxUiSeq = 5;
  open.MarkUnread = true;
  StoreRow(open);
  LocalConversation other = Row(100, "u-two");
  other.MaxUiSeq = 2;
  StoreRow(other);
  const int32_t before = unread_reports::currentSpaceBadgeUnread(&Inst());
  EXPECT_EQ(before, 7);
  setActiveConv(Inst(), ConvUniqueModel{"n1", "main", 100, "u-five"});
  auto loaded = unread_reports::loadActiveLocalConversation(Inst());
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->MaxUiSeq, 5);
  EXPECT_EQ(unread_reports::currentSpaceBadgeUnread(&Inst()), 3);
  setActiveConv(Inst(), ConvUniqueModel{"n1", "s9", 100, "u-five"});
  EXPECT_FALSE(unread_reports::loadActiveLocalConversation(Inst()).has_value());
  EXPECT_EQ(unread_reports::currentSpaceBadgeUnread(&Inst()), 7);
}

// After the open conversation changed, the store's total goes to the bridge, which queues the
// report; without a bridge the folder report is queued directly; signed out, nothing happens.
TEST_F(ActiveBadgeTest, AChangeOfTheOpenConversationQueuesOneUnreadReport) {
  std::atomic<int> queued{0};
  engine_runtime::installNeighbour(&engine_runtime::NeighbourSeams::dispatchFolderUnreadReport,
                                   std::function<void(core::CoreInstance&, std::function<void()>)>(
                                       [&queued](core::CoreInstance&, std::function<void()>) { ++queued; }));
  std::shared_ptr<core::listenerBridge> bridge;
  {
    std::shared_lock lock(Inst().mu);
    bridge = Inst().bridge;
  }
  ASSERT_TRUE(bridge);
  reportActiveConvUnreadAfterSet(Inst(), "t-set");
  EXPECT_EQ(queued, 1);
  {
    std::unique_lock lock(Inst().mu);
    Inst().bridge.reset();
  }
  reportActiveConvUnreadAfterSet(Inst(), "t-set");
  EXPECT_EQ(queued, 2);
  {
    std::unique_lock lock(Inst().mu);
    Inst().bridge = bridge;
  }
  ASSERT_EQ(engine_runtime::logoutOmbrixLocal(real_.inst.get(), "t-out"), nullptr);
  reportActiveConvUnreadAfterSet(Inst(), "t-set");
  EXPECT_EQ(queued, 2);
}

TEST_F(ActiveBadgeTest, ADraftIsLookedUpInTheKeysOwnSpace) {
  LocalConversation row = Row(100, "u-draft");
  row.SpaceId = "s2";
  row.LocalDraftText = R"({"textElem":{"text":"","refMsgId":"m7"}})";
  ASSERT_EQ(DB()->InsertConversation(ccontext::WithBoundSpaceId(Ctx(), "s2").get(), row), nullptr);
  EXPECT_TRUE(conversationHasDraft(Inst(), ConvUniqueModel{"n1", "s2", 100, "u-draft"}));
  EXPECT_FALSE(conversationHasDraft(Inst(), ConvUniqueModel{"n1", "main", 100, "u-draft"}));
  EXPECT_FALSE(conversationHasDraft(Inst(), ConvUniqueModel{"n1", "s2", 100, "u-none"}));
}

}  // namespace
}  // namespace pc::api_impl::conv_active
