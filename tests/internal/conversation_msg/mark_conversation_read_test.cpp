// Whole conversations marked read against the development node: what the server is told, what the
// row and the listener see, and what holds while the server is slow, refuses or the store fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "compat/vymodel/conversation.h"
#include "read_mark_fixture.h"
#include "tools/devnode/push_plan.h"

namespace pc::conversation_msg::testing {
namespace {

using namespace std::chrono_literals;

class MarkConversationReadTest : public ReadMarkFixture {
 protected:
  errs::Error Mark(int32_t type, const std::string& id) {
    return engine->MarkConversationMessageAsRead(Ctx("op-mark", kSpace), type, id);
  }
  errs::Error MarkLocal(int32_t type, const std::string& id) {
    return engine->MarkConversationReadLocalThenNotify(Ctx("op-local", kSpace), type, id);
  }
  static int64_t CodeOf(const errs::Error& err) {
    auto coded = errs::AsCodeError(err);
    return coded ? coded->Code() : 0;
  }
};

TEST_F(MarkConversationReadTest, ServerKeptTypesPostTheReadTargetThenTheRowAndTheReports) {
  struct Case {
    int32_t callType;
    std::string callId;
    int32_t type;
    std::string id;
    int64_t maxUiSeq;
    std::vector<int64_t> storedUiSeqs;
    int64_t target;
  };
  const std::vector<Case> cases = {
      {100, " u2 ", 100, "u2", 5, {3, 7}, 7},           // a stored message above the row's top
      {101, "g1", 101, "g1", 9, {2, 4}, 9},             // the row's top above every stored message
      {0, "notification", 201, "notification", 4, {}, 4},  // no message stored, not even its table
      {202, "announce", 202, "announce", 6, {6}, 6},
  };
  for (const auto& c : cases) {
    StoreUnread(c.type, c.id, c.maxUiSeq, 1);
    for (int64_t ui : c.storedUiSeqs) {
      auto m = Msg(c.id + "-m" + std::to_string(ui), ui);
      m.UiSeq = ui;
      StoreMsg(c.type, c.id, m);
    }
    const size_t before = CallCount();
    const size_t posts = ReadPosts().size();
    ASSERT_EQ(Mark(c.callType, c.callId), nullptr) << c.id;

    auto sent = ReadPosts();
    ASSERT_EQ(sent.size(), posts + 1) << c.id;
    EXPECT_EQ(sent.back(), ReadPost(c.id, c.type, c.target));
    auto row = Stored(c.type, c.id);
    EXPECT_EQ(row.ReadUiSeq, c.target) << c.id;
    EXPECT_FALSE(row.MarkUnread) << c.id;
    EXPECT_EQ(row.UnreadNum(), 0) << c.id;
    EXPECT_EQ(OpsFrom(before),
              (std::vector<std::string>{"OnConversationChanged", "OnTotalUnreadMessageCountChanged"}))
        << c.id;
  }
}

// Memos and the command conversation never count; a row that is read has nothing to mark.
TEST_F(MarkConversationReadTest, NothingCountableIsASuccessThatTouchesNothing) {
  StoreUnread(200, "memos", 8, 1);
  StoreUnread(999, "self_cmd_sync", 8, 1);
  StoreUnread(100, "u2", 8, 8);
  const std::vector<std::pair<int32_t, std::string>> keys = {{200, "memos"}, {999, "self_cmd_sync"}, {100, "u2"}};
  for (const auto& [type, id] : keys) {
    ASSERT_EQ(Mark(type, id), nullptr) << id;
    ASSERT_EQ(MarkLocal(type, id), nullptr) << id;
    EXPECT_EQ(Stored(type, id).ReadUiSeq, type == 100 ? 8 : 1) << id;
  }
  EXPECT_EQ(Records("unread count is 0").size(), 3u);
  EXPECT_EQ(Records("deadlock- markRead skip unread=0").size(), 3u);
  EXPECT_TRUE(listener->Calls().empty());
  EXPECT_TRUE(ReadPosts().empty());
  EXPECT_EQ(Records("markConversationAsReadServer async failed").size(), 0u);
}

TEST_F(MarkConversationReadTest, AConversationMarkedUnreadCountsOne) {
  StoreUnread(100, "u2", 5, 5, /*markUnread=*/true);
  StoreUnread(100, "u3", 5, 5, /*markUnread=*/true);
  ASSERT_EQ(Mark(100, "u2"), nullptr);
  ASSERT_EQ(MarkLocal(100, "u3"), nullptr);
  for (const std::string id : {"u2", "u3"}) {
    auto row = Stored(100, id);
    EXPECT_EQ(row.ReadUiSeq, 5) << id;
    EXPECT_FALSE(row.MarkUnread) << id;
  }
  ASSERT_TRUE(node_->log().WaitForCount(2));
  EXPECT_EQ(ReadPosts(), (std::vector<nlohmann::json>{ReadPost("u2", 100, 5), ReadPost("u3", 100, 5)}));
}

TEST_F(MarkConversationReadTest, ARefusedPostLeavesTheRowUnreadExceptInTheLocalFirstVariant) {
  node_->ScriptError(kReadRoute, 1400, "refused");
  StoreUnread(100, "u2", 5, 1);
  StoreUnread(100, "u3", 5, 1);

  auto err = Mark(100, "u2");
  EXPECT_EQ(CodeOf(err), 1400) << errs::Text(err);
  EXPECT_EQ(Stored(100, "u2").ReadUiSeq, 1);
  EXPECT_TRUE(listener->Calls().empty());

  ASSERT_EQ(MarkLocal(100, "u3"), nullptr);
  EXPECT_EQ(Stored(100, "u3").ReadUiSeq, 5);
  EXPECT_EQ(OpsFrom(0), (std::vector<std::string>{"OnConversationChanged", "OnTotalUnreadMessageCountChanged"}));
  ASSERT_TRUE(WaitUntil([&] { return !Records("markConversationAsReadServer async failed").empty(); }));
  EXPECT_EQ(Stored(100, "u3").ReadUiSeq, 5) << "the local mark stays";
}

// The local-first variant marks and reports before the server has answered, for every type, with
// the call's context: its operation and its bound space.
TEST_F(MarkConversationReadTest, LocalFirstReportsAtOnceAndPostsOnTheCallersContext) {
  devnode::EnvelopeAnswer slow;
  slow.delay = 60s;
  slow.data = R"({"ok":true})";
  node_->Script(kReadRoute, slow);
  const std::vector<std::pair<int32_t, std::string>> keys = {
      {100, "u2"}, {101, "g1"}, {201, "notification"}, {202, "announce"}};
  for (const auto& [type, id] : keys) StoreUnread(type, id, 4, 1);
  for (const auto& [type, id] : keys) {
    const size_t before = CallCount();
    ASSERT_EQ(MarkLocal(type, id), nullptr) << id;
    EXPECT_EQ(Stored(type, id).ReadUiSeq, 4) << id;
    EXPECT_EQ(OpsFrom(before),
              (std::vector<std::string>{"OnConversationChanged", "OnTotalUnreadMessageCountChanged"}))
        << id;
  }
  ASSERT_TRUE(node_->log().WaitForCount(keys.size()));
  auto posts = ReadPosts();
  std::sort(posts.begin(), posts.end(), [](const auto& a, const auto& b) { return a.dump() < b.dump(); });
  std::vector<nlohmann::json> want;
  for (const auto& [type, id] : keys) want.push_back(ReadPost(id, type, 4));
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.dump() < b.dump(); });
  EXPECT_EQ(posts, want);
  for (const auto& req : node_->log().Snapshot()) EXPECT_EQ(req.Header("tid").value_or(""), "op-local");
  EXPECT_TRUE(Records("markConversationAsReadServer async failed").empty()) << "all still waiting";
  node_->Stop();
  ASSERT_TRUE(WaitUntil([&] { return Records("markConversationAsReadServer async failed").size() == keys.size(); }));
  for (const auto& [type, id] : keys) EXPECT_EQ(Stored(type, id).ReadUiSeq, 4) << id;
}

// The post outlives the call and ends with the session its context belongs to.
TEST_F(MarkConversationReadTest, TheBackgroundPostEndsWithTheSession) {
  devnode::EnvelopeAnswer slow;
  slow.delay = 60s;
  node_->Script(kReadRoute, slow);
  StoreUnread(100, "u2", 4, 1);
  auto [session, endSession] = ccontext::WithCancel(ccontext::WithInfo(ccontext::Context::Background(), config_));
  auto ctx = ccontext::WithBoundSpaceId(ccontext::WithOperationID(session, "op-session"), kSpace);
  ASSERT_EQ(engine->MarkConversationReadLocalThenNotify(ctx, 100, "u2"), nullptr);
  ASSERT_TRUE(node_->log().WaitForCount(1));
  EXPECT_TRUE(Records("markConversationAsReadServer async failed").empty());
  endSession();
  ASSERT_TRUE(WaitUntil([&] { return !Records("markConversationAsReadServer async failed").empty(); }));
  const auto failed = Records("markConversationAsReadServer async failed").front();
  EXPECT_NE(failed.fields.at("error").get<std::string>().find("context canceled"), std::string::npos)
      << "ended by the session, not by the request's time limit";
  EXPECT_EQ(Stored(100, "u2").ReadUiSeq, 4);
}

// The row is read again after the server answered: what changed meanwhile is kept.
TEST_F(MarkConversationReadTest, TheRowIsReadAgainAfterTheServerAnswered) {
  struct Case {
    std::string name;
    int64_t readMeanwhile, maxMeanwhile;  // the row as another writer left it
    int64_t wantRead;
    bool reported;
  };
  const std::vector<Case> cases = {
      {"marked read elsewhere", 7, 7, 7, false},          // nothing left: nothing written
      {"a newer message arrived", 1, 12, 7, true},        // read up to what the server was told
      {"read further elsewhere", 9, 12, 9, true},         // the position never moves back
  };
  for (const auto& c : cases) {
    const std::string id = "u-" + std::to_string(&c - cases.data());
    StoreUnread(100, id, 7, 1);
    HeldReadAnswer held(*node_);
    const size_t posts = node_->log().Count();
    auto marking = std::async(std::launch::async, [&] { return Mark(100, id); });
    ASSERT_TRUE(node_->log().WaitForCount(posts + 1)) << c.name;
    ASSERT_EQ(store->UpdateColumnsConversation(nullptr, id, 100,
                                               {{"read_ui_seq", c.readMeanwhile}, {"max_ui_seq", c.maxMeanwhile}}),
              nullptr);
    const size_t before = CallCount();
    held.Release();
    ASSERT_EQ(marking.get(), nullptr) << c.name;
    EXPECT_EQ(ReadPosts().back()["hasReadSeq"], 7) << c.name;
    EXPECT_EQ(Stored(100, id).ReadUiSeq, c.wantRead) << c.name;
    EXPECT_EQ(CallCount() > before, c.reported) << c.name;
  }
}

// The server was told, so the row write that failed is returned (a retry is safe); the local-first
// variant reports nothing and posts nothing.
TEST_F(MarkConversationReadTest, AFailedRowWriteIsReturnedWithoutReports) {
  StoreUnread(100, "u2", 5, 1);
  StoreUnread(100, "u3", 5, 1);
  RefuseReadPositionWrites();
  EXPECT_NE(Mark(100, "u2"), nullptr);
  EXPECT_EQ(ReadPosts(), std::vector<nlohmann::json>{ReadPost("u2", 100, 5)});
  EXPECT_NE(MarkLocal(100, "u3"), nullptr);
  EXPECT_TRUE(listener->Calls().empty());
  EXPECT_EQ(Records("UpdateColumnsConversation err").size(), 2u);
  EXPECT_EQ(Stored(100, "u2").ReadUiSeq, 1);
  EXPECT_EQ(Stored(100, "u3").ReadUiSeq, 1);

  AllowReadPositionWrites();
  ASSERT_EQ(Mark(100, "u2"), nullptr);
  EXPECT_EQ(Stored(100, "u2").ReadUiSeq, 5);
  // A post of the failed local-first call would have been started before this one.
  ASSERT_EQ(MarkLocal(100, "u3"), nullptr);
  ASSERT_TRUE(node_->log().WaitForCount(3));
  EXPECT_EQ(ReadPosts(),
            (std::vector<nlohmann::json>{ReadPost("u2", 100, 5), ReadPost("u2", 100, 5), ReadPost("u3", 100, 5)}));
}

// The stored preview is set read when it is a peer's message the mark covers.
TEST_F(MarkConversationReadTest, ThePreviewIsMarkedReadWhenThePeersMessageIsCovered) {
  struct Case {
    std::string id;
    std::string sender;
    int64_t previewUiSeq;
    bool localFirst;
    bool previewRead;
  };
  const std::vector<Case> cases = {
      {"peer", "peer", 5, false, true},
      {"peer-local", "peer-local", 5, true, true},
      {"own", "u1", 5, false, false},
      {"above", "above", 9, false, false},  // not covered by the read target (5)
  };
  for (const auto& c : cases) {
    auto latest = Msg(c.id + "-last", 5, c.sender);
    latest.UiSeq = c.previewUiSeq;
    auto row = Row(100, c.id);
    row.LastMessage = PreviewOf(latest);
    row.MaxUiSeq = 5;
    Store(row);
    ASSERT_EQ(c.localFirst ? MarkLocal(100, c.id) : Mark(100, c.id), nullptr) << c.id;
    EXPECT_EQ(PreviewIn(Stored(100, c.id)).IsRead, c.previewRead) << c.id;
  }
  auto broken = Row(100, "broken");
  broken.LastMessage = "not json";
  broken.MaxUiSeq = 5;
  Store(broken);
  ASSERT_EQ(Mark(100, "broken"), nullptr);
  EXPECT_EQ(Stored(100, "broken").LastMessage, "not json");
  EXPECT_EQ(Stored(100, "broken").ReadUiSeq, 5);
}

TEST_F(MarkConversationReadTest, MarkingAllStopsAtTheFirstFailure) {
  for (const std::string id : {"a", "b", "c", "d", "e"}) StoreUnread(100, id, 3, id == "b" ? 3 : 0);
  // The store's order decides which conversation comes when; the second unread one fails.
  auto all = store->GetAllConversations(Ctx("op-list", kSpace).get());
  ASSERT_TRUE(all);
  std::vector<std::string> unread;
  for (const auto& row : *all) {
    if (row.UnreadNum() > 0) unread.push_back(row.ConvId);
  }
  ASSERT_EQ(unread.size(), 4u);
  const std::string failing = unread[1];
  node_->listener().routes().Handle("POST", kReadRoute, [failing](const devnode::NodeRequest& req) {
    const bool refuse = nlohmann::json::parse(req.body).value("convId", "") == failing;
    return devnode::NodeResponse::Json(
        200, devnode::MessagingApi::Envelope(refuse ? 1400 : 0, refuse ? "refused" : "", "", R"({"ok":true})"));
  });

  auto err = engine->MarkAllConversationMessageAsRead(Ctx("op-all", kSpace));
  EXPECT_EQ(CodeOf(err), 1400) << errs::Text(err);
  EXPECT_EQ(ReadPosts(), (std::vector<nlohmann::json>{ReadPost(unread[0], 100, 3), ReadPost(failing, 100, 3)}));
  EXPECT_EQ(Stored(100, unread[0]).ReadUiSeq, 3) << "marked before the failure";
  EXPECT_EQ(Stored(100, failing).ReadUiSeq, 0);
  EXPECT_EQ(Stored(100, unread[2]).ReadUiSeq, 0);
  EXPECT_EQ(Stored(100, unread[3]).ReadUiSeq, 0);
}

// While the server holds a conversation-read answer, a push to another conversation is stored and
// reported: the conversation-sync lock is free during the wait.
TEST_F(MarkConversationReadTest, APushIsStoredAndReportedWhileTheServerHoldsTheMark) {
  ASSERT_NO_FATAL_FAILURE(StartInboundRoad());
  devnode::EnvelopeAnswer slow;
  slow.delay = 60s;
  node_->Script(kReadRoute, slow);
  StoreUnread(100, "u2", 4, 1);
  vymodel::ConvVO vo;
  vo.spaceId = kSpace;
  vo.convType = 100;
  vo.convId = "u3";
  node_->details().Set(vo);

  const size_t posts = ReadPosts().size();
  auto marking = std::async(std::launch::async, [&] { return Mark(100, "u2"); });
  ASSERT_TRUE(WaitUntil([&] { return ReadPosts().size() > posts; }));
  devnode::MsgPlan msg;
  msg.convId = "u3";
  msg.recvID = "u1";
  msg.clientMsgID = "pushed-1";
  devnode::PushPlan push;
  push.spaceId = kSpace;
  push.msgs = {msg};
  ASSERT_TRUE(wss->Push(push));
  ASSERT_TRUE(WaitUntil([&] { return !msgListener->Of("OnRecvNewMessage").empty(); }));
  EXPECT_TRUE(StoredMsg(100, "u3", "pushed-1").has_value());
  EXPECT_EQ(marking.wait_for(0s), std::future_status::timeout) << "the mark still waits for the server";

  node_->Stop();  // cuts the held answer short
  EXPECT_NE(marking.get(), nullptr);
  EXPECT_EQ(Stored(100, "u2").ReadUiSeq, 1);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
