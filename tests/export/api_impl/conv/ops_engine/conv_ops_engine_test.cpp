// The calls on one conversation against the development node: the engine's set and clear on the
// messaging service, the platform's copy and delete, the stored row, and the open-conversation
// switch with its read marks.
#include "../active_engine/active_engine_fixture.h"

#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <optional>

#include "answer_recorder.h"
#include "export/api_impl/conv/ops/active_switch.h"
#include "export/api_impl/conv/ops/conv_call_ops.h"
#include "export/api_impl/conv/ops/conv_ids.h"
#include "export/api_impl/conv/ops/install.h"
#include "export/api_impl/core/guard/call_space.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/db/db_interface/db_interface.h"
#include "tools/devnode/conversation_routes.h"

namespace pc::api_impl::conv_ops {
namespace {

using conv_active::ActiveEngineTest;
using conv_active::LocalConversation;
using devnode::ConversationRoutes;
using nlohmann::json;
using test_support::Answer;
using test_support::AnswerRecorder;

// These paths are compared whole with the path of each logged post, so a renamed route shows up in
// the tests as zero posts.
constexpr const char* kEngineSetRoute = "/platform/space/conversation/set";
constexpr const char* kClearRoute = "/platform/space/msg/clear_conversation_msg";
constexpr const char* kConvReadRoute = "/platform/space/msg/conversationRead";

using ConvOp = void (*)(core::Core&, const std::string&, const std::string&, api_intf::RltCallbackPtr);

// Holds a real core against the node and reads back three places after a call: the messaging log,
// the platform's conversation routes and the stored row.
class ConvOpsEngineTest : public ActiveEngineTest {
 protected:
  void SetUp() override {
    ActiveEngineTest::SetUp();
    // A fatal failure in the base SetUp returns from that function alone, so it has to be checked
    // here before real_ is used.
    if (HasFatalFailure()) return;
    routes_ = &real_.node.conversations();
    Install();
  }
  void TearDown() override {
    // Tasks left by the test finish first, because the base teardown takes away the core and node
    // they work on.
    WaitIdle();
    ActiveEngineTest::TearDown();
  }

  Answer Call(ConvOp op, const json& params) {
    auto rec = std::make_shared<AnswerRecorder>();
    op(*real_.core, params.dump(), "t-op", rec);
    Answer a = rec->Wait();
    // The answer can come before the call's remaining tasks are done. Waiting here lets the test
    // read the row and the logs right after Call.
    WaitIdle();
    return a;
  }
  static json Key(int32_t type, const std::string& id, const std::string& space = "main") {
    json k{{"nodeId", "host-node"}, {"convType", type}, {"convId", id}};
    // An empty space leaves the field out altogether instead of sending an empty string, which is
    // how the case without a space is built.
    if (!space.empty()) k["spaceId"] = space;
    return k;
  }
  std::optional<LocalConversation> Stored(int32_t type, const std::string& id) {
    // Reads the row anew on each call and returns a copy, so a value taken before an operation
    // does not follow later writes.
    auto row = engine_runtime::engineConversation(Inst())->GetLocalConversation(Ctx(), id, type);
    if (!row) return std::nullopt;
    return *row;
  }
  std::vector<json> EngineBodies(const char* path) {
    std::vector<json> out;
    for (const auto& r : real_.node.messaging().log().Snapshot()) {
      // A body that is not JSON becomes a discarded value instead of throwing. It still takes a
      // place in the result, so the size equals the number of posts.
      if (r.path == path) out.push_back(json::parse(r.body, nullptr, false));
    }
    return out;
  }
  std::vector<json> PlatformBodies(const char* path) { return routes_->Bodies(path); }
  size_t MessagingPosts(const char* path) { return real_.node.messaging().log().CountPath(path); }
  // Read reports are posted on tasks of their own: waits until at least n reached the node.
  size_t MessagingPostsAtLeast(const char* path, size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (MessagingPosts(path) < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Gives the real count, which is below n when the 20 seconds ran out and may be above n.
    // Callers compare it for equality to catch both.
    return MessagingPosts(path);
  }

  // Borrowed from real_.node and set in SetUp; the fixture does not own it.
  ConversationRoutes* routes_ = nullptr;
};

TEST_F(ConvOpsEngineTest, ConversationIdsFollowTheTypeRules) {
  struct Case {
    const char* space;
    int32_t type;
    const char* id;
    const char* want;
  };
  // A group id is the id plus its type, while a single chat joins both account ids in byte order.
  // "acc1" comes before "peer", but "0peer" comes before "acc1" because '0' is a smaller byte than
  // 'a'. Type 200 lands in "main" although "s1" was passed, and types 200, 201, 202 and 999 use a
  // fixed word instead of the given id.
  const Case cases[] = {
      {"s1", 101, "g1", "s1|g1_101"},
      {"s1", 202, "whatever", "s1|announce_202"},
      {"s1", 100, "peer", "s1|acc1_peer_100"},     // account first: it sorts before the peer
      {"s1", 100, "0peer", "s1|0peer_acc1_100"},   // byte order, not who is who
      {" s1 ", 100, " peer ", "s1|acc1_peer_100"},  // both trimmed
      {"s1", 200, "anything", "main|acc1_memos_200"},
      {"s1", 201, "", "s1|acc1_notification_201"},
      {"s1", 999, "", "s1|acc1_self_cmd_sync_999"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(conversationIDForPath(&Inst(), c.space, c.type, c.id), c.want) << c.type << " " << c.id;
  }
  // A blank space is the space the calling task works in.
  auto bound = guard::CallSpaceBinding("sX");
  // The binding is kept in a local so that it still holds during this call. The single blank trims
  // to nothing, and the bound "sX" takes its place.
  EXPECT_EQ(conversationIDForPath(&Inst(), " ", 100, "peer"), "sX|acc1_peer_100");
}

TEST_F(ConvOpsEngineTest, SourceIdsOfChatsAndSpecialConversations) {
  EXPECT_EQ(ensureLocalSourceID(100, "peer", " peer ", ""), "peer");
  EXPECT_EQ(ensureLocalSourceID(101, "g1", "acc1", " g1 "), "g1");
  EXPECT_EQ(ensureLocalSourceID(201, "notification", "acc1", ""), "notification");
  // With no conversation id the third argument is the fallback, and it comes out trimmed. The line
  // before shows that a given id wins over it.
  EXPECT_EQ(ensureLocalSourceID(201, "", " acc1 ", ""), "acc1");
  // The special id replaces the type: memos sent as a single chat stay memos.
  EXPECT_EQ(convTypeForId(100, "memos"), 200);
  // Were this treated as a plain single chat, the peer would be the wanted source; the special id
  // is returned instead of "acc1".
  EXPECT_EQ(ensureLocalSourceID(100, "memos", "acc1", ""), "memos");
}

TEST_F(ConvOpsEngineTest, UnpinGoesToEngineAndPlatformAndRowEvenWhenThePlatformFails) {
  auto row = Row(100, "peer-p");
  // The row starts pinned, so the 0 checked at the end must come from the call and not from a
  // default.
  row.IsPinned = 1;
  StoreRow(row);
  // The platform answers 7001 from here on, yet the call is expected to succeed: the engine's
  // result decides the answer.
  routes_->Fail(ConversationRoutes::kSetPath, 7001);
  auto params = Key(100, "peer-p");
  params["isPinned"] = false;
  const Answer a = Call(&ConvPin, params);
  ASSERT_TRUE(a.ok) << a.text();
  EXPECT_EQ(json::parse(a.data), (json{{"ok", true}}));
  const auto engine = EngineBodies(kEngineSetRoute);
  ASSERT_EQ(engine.size(), 1u);
  // The search runs over the dumped text, so it finds the field at any depth. It also pins the
  // number form: a body with false instead of 0 would not match.
  EXPECT_EQ(engine[0].dump().find("\"isPinned\":0") != std::string::npos, true) << engine[0].dump();
  const auto platform = PlatformBodies(ConversationRoutes::kSetPath);
  ASSERT_EQ(platform.size(), 1u);
  EXPECT_EQ(platform[0].value("isPinned", -1), 0);
  EXPECT_EQ(platform[0].value("spaceId", ""), "main");
  ASSERT_TRUE(Stored(100, "peer-p"));
  EXPECT_EQ(Stored(100, "peer-p")->IsPinned, 0);
}

TEST_F(ConvOpsEngineTest, AFailingEngineSetAnswersItsErrorAndChangesNothingLocally) {
  StoreRow(Row(100, "peer-f"));
  // The scripted error has to hold for two calls, the pin and the hide below, since both are
  // expected to fail.
  real_.node.messaging().ScriptError(kEngineSetRoute, 5001, "engine says no");
  auto pin = Key(100, "peer-f");
  pin["isPinned"] = true;
  const Answer a = Call(&ConvPin, pin);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(Stored(100, "peer-f")->IsPinned, 0);
  auto hide = Key(100, "peer-f");
  hide["hide"] = true;
  EXPECT_FALSE(Call(&ConvHide, hide).ok);
  EXPECT_EQ(Stored(100, "peer-f")->HideTime, 0);
  // No platform post after either call shows the order: the engine must accept the change before
  // the platform is told.
  EXPECT_TRUE(PlatformBodies(ConversationRoutes::kSetPath).empty());
}

TEST_F(ConvOpsEngineTest, RefusedParamsAnswerTheirCodes) {
  struct Case {
    ConvOp op;
    json params;
    int32_t code;
  };
  // The key is taken by value, so the field is added to a copy and each case keeps parameters of
  // its own.
  auto withPin = [](json k) { k["isPinned"] = true; return k; };
  auto withHide = [](json k) { k["hide"] = true; return k; };
  // Memos refuse pin, hide and delete with 50110, and so does a missing space. An empty id and the
  // type 999 conversation get 50120.
  const Case cases[] = {
      {&ConvPin, withPin(Key(200, "memos")), 50110},
      {&ConvPin, withPin(Key(100, "memos")), 50110},  // the id makes it memos
      {&ConvHide, withHide(Key(200, "memos")), 50110},
      {&ConvDelete, Key(200, "memos"), 50110},
      {&ConvDelete, Key(100, ""), 50120},
      {&ConvSetRecvOpt, Key(100, ""), 50120},
      {&ConvGetRecvOpt, Key(100, ""), 50120},
      {&ConvPin, withPin(Key(100, "peer", "")), 50110},  // no space
      {&ConvGetInfo, Key(999, "self_cmd_sync"), 50120},
  };
  for (const auto& c : cases) {
    const Answer a = Call(c.op, c.params);
    EXPECT_FALSE(a.ok) << c.params.dump();
    EXPECT_EQ(a.code, c.code) << c.params.dump();
  }
  // Checked once after the whole table: a refusal comes from looking at the parameters, before the
  // engine set is posted.
  EXPECT_EQ(MessagingPosts(kEngineSetRoute), 0u);
}

TEST_F(ConvOpsEngineTest, HideAndShow) {
  StoreRow(Row(100, "peer-h"));
  auto show = Key(100, "peer-h");
  show["hide"] = false;
  ASSERT_TRUE(Call(&ConvHide, show).ok);  // not hidden: nothing to do
  EXPECT_EQ(MessagingPosts(kEngineSetRoute), 0u);
  EXPECT_TRUE(PlatformBodies(ConversationRoutes::kSetPath).empty());

  auto hide = Key(100, "peer-h");
  hide["hide"] = true;
  ASSERT_TRUE(Call(&ConvHide, hide).ok);
  const auto hidden = Stored(100, "peer-h");
  ASSERT_TRUE(hidden);
  // The hide time has to lie after the last message, not merely be nonzero, for the row to count
  // as hidden.
  EXPECT_GT(hidden->HideTime, hidden->LastMsgSendTime);
  // One post in total, so the earlier show request on a visible row added nothing.
  ASSERT_EQ(PlatformBodies(ConversationRoutes::kSetPath).size(), 1u);
  EXPECT_EQ(PlatformBodies(ConversationRoutes::kSetPath)[0].value("hide", false), true);
}

TEST_F(ConvOpsEngineTest, DeleteHidesAChatAndClearsAGroupWaitingForDeletion) {
  StoreRow(Row(100, "peer-d"));
  // Deleting a single chat hides its row; the messages are not cleared and the platform gets no
  // delete.
  ASSERT_TRUE(Call(&ConvDelete, Key(100, "peer-d")).ok);
  EXPECT_GT(Stored(100, "peer-d")->HideTime, 0);
  EXPECT_EQ(MessagingPosts(kClearRoute), 0u);
  EXPECT_TRUE(PlatformBodies(ConversationRoutes::kDeletePath).empty());

  auto group = Row(101, "g-gone");
  // This status is what sends a group delete down the other path: clear on the engine, delete on
  // the platform, then status back to 0 in a row that stays stored.
  group.Status = 2;
  StoreRow(group);
  ASSERT_TRUE(Call(&ConvDelete, Key(101, "g-gone")).ok);
  EXPECT_EQ(MessagingPosts(kClearRoute), 1u);
  ASSERT_EQ(PlatformBodies(ConversationRoutes::kDeletePath).size(), 1u);
  // Compares the whole object, so an added field in the delete body would fail here as well as a
  // missing one.
  EXPECT_EQ(PlatformBodies(ConversationRoutes::kDeletePath)[0],
            (json{{"spaceId", "main"}, {"convId", "g-gone"}, {"convType", 101}}));
  ASSERT_TRUE(Stored(101, "g-gone"));
  EXPECT_EQ(Stored(101, "g-gone")->Status, 0);

  auto notice = Row(201, "notification");
  // The same status on a notification conversation changes nothing: it is hidden like a chat, and
  // the clear count stays at the 1 left by the group.
  notice.Status = 2;
  StoreRow(notice);
  ASSERT_TRUE(Call(&ConvDelete, Key(201, "notification")).ok);
  EXPECT_GT(Stored(201, "notification")->HideTime, 0);
  EXPECT_EQ(MessagingPosts(kClearRoute), 1u);
}

TEST_F(ConvOpsEngineTest, AFailingPlatformDeleteLeavesTheRowWaitingSoTheNextDeleteRetries) {
  auto group = Row(101, "g-retry");
  group.Status = 2;
  StoreRow(group);
  routes_->Fail(ConversationRoutes::kDeletePath, 7002);
  EXPECT_FALSE(Call(&ConvDelete, Key(101, "g-retry")).ok);
  // The status is reset after the platform accepted the delete. Resetting it earlier would lose
  // the mark that lets the next call take this path again.
  EXPECT_EQ(Stored(101, "g-retry")->Status, 2);
  // Code 0 lifts the failure set above.
  routes_->Fail(ConversationRoutes::kDeletePath, 0);
  ASSERT_TRUE(Call(&ConvDelete, Key(101, "g-retry")).ok);
  EXPECT_EQ(Stored(101, "g-retry")->Status, 0);
  // The refused delete is recorded too, so the two attempts give two bodies.
  EXPECT_EQ(PlatformBodies(ConversationRoutes::kDeletePath).size(), 2u);
}

TEST_F(ConvOpsEngineTest, ReadsAnswerBareValuesAndModels) {
  auto row = Row(100, "peer-r");
  row.RecvOpt = 2;
  StoreRow(row);
  const Answer opt = Call(&ConvGetRecvOpt, Key(100, "peer-r"));
  ASSERT_TRUE(opt.ok) << opt.text();
  // The answer is the bare number as text, not an object with a field.
  EXPECT_EQ(opt.data, "2");

  // No row was stored for this peer. The call still succeeds and the model carries the id and type
  // that were asked for.
  const Answer info = Call(&ConvGetInfo, Key(100, "peer-unknown"));
  ASSERT_TRUE(info.ok) << info.text();
  const json model = json::parse(info.data);
  EXPECT_EQ(model.value("convId", ""), "peer-unknown");
  EXPECT_EQ(model.value("convType", 0), 100);

  const Answer total = Call(&ConvGetTotalUnreadCount, json::object());
  ASSERT_TRUE(total.ok) << total.text();
  const json t = json::parse(total.data);
  EXPECT_TRUE(t.contains("totalUnreadCount") && t.contains("nodeId") && t["spaces"].is_array()) << total.data;
}

TEST_F(ConvOpsEngineTest, DeviceDraftNeedsTheRow) {
  // The draft is itself JSON carried as a string inside the parameters, hence the escaped quotes.
  auto draft = json{{"nodeId", "n"}, {"spaceId", "main"}, {"convType", 100}, {"convId", "peer-none"},
                    {"draftTextMsg", "{\"text\":\"hi\"}"}};
  EXPECT_FALSE(Call(&ConvSetDraftOnlyPC, draft).ok);
  StoreRow(Row(100, "peer-draft"));
  // Nothing but the id changes between the two calls, so the stored row is what makes the second
  // one succeed.
  draft["convId"] = "peer-draft";
  ASSERT_TRUE(Call(&ConvSetDraftOnlyPC, draft).ok);
  EXPECT_FALSE(Stored(100, "peer-draft")->LocalDraftText.empty());
}

// The open conversation: read marks of the left and the entered one.
class ActiveSwitchEngineTest : public ConvOpsEngineTest {
 protected:
  std::string Switch(const std::string& params) {
    // The call answers directly: an empty string on success, otherwise JSON with an "error"
    // member. Read reports may still be on their way after WaitIdle, so tests wait for them
    // separately.
    std::string out = ConvSetActiveSync(*real_.core, params, "t-switch");
    WaitIdle();
    return out;
  }
  // A row with one unread message of the peer, so a read mark has something to report.
  void StoreUnread(const std::string& peer) {
    auto m = Text(100, peer, peer + "-1", 1, 1001, "hi");
    // Sender and receiver make this a message received by acc1.
    m.SendID = peer;
    m.RecvID = "acc1";
    StoreMsg(m);
    auto row = Row(100, peer);
    // The row has to agree with the message stored above: sequence 1 and send time 1001.
    row.MaxTSeq = 1;
    row.MaxUiSeq = 1;
    row.LastMsgSendTime = 1001;
    StoreRow(row);
  }
  // A second unread message of the peer arrives in the stored conversation.
  void ArriveSecond(const std::string& peer) {
    auto m = Text(100, peer, peer + "-2", 2, 1002, "again");
    m.SendID = peer;
    m.RecvID = "acc1";
    StoreMsg(m);
    // Patches three columns by their database names. Storing a fresh row instead would also
    // overwrite what opening the conversation had already changed, such as its read position.
    const db_interface::ColumnMap columns{{"max_ui_seq", 2}, {"max_t_seq", 2}, {"last_msg_send_time", 1002}};
    ASSERT_EQ(engine_runtime::engineConversation(Inst())->PatchLocalConversationFields(Ctx(), 100, peer, &columns),
              nullptr);
  }
};

TEST_F(ActiveSwitchEngineTest, LeavingMarksReadAndForgetsTheSequence) {
  StoreUnread("peer-a");
  ASSERT_EQ(Switch(Key(100, "peer-a").dump()), "");
  ASSERT_TRUE(conv_active::getActiveConv(Inst()));
  const size_t afterOpen = MessagingPostsAtLeast(kConvReadRoute, 1);
  EXPECT_EQ(afterOpen, 1u);
  ArriveSecond("peer-a");
  // The second message is already stored, so a repeated switch would have something to report if
  // it did not notice that the conversation is the same.
  ASSERT_EQ(Switch(Key(100, "peer-a").dump()), "");  // the same again marks nothing
  ASSERT_EQ(Switch("{}"), "");  // leaving marks what arrived while it was open
  // One more post for the last two switches together: with 1 after opening, the total is 2. A mark
  // from the repeated switch would make it 3.
  EXPECT_EQ(MessagingPostsAtLeast(kConvReadRoute, afterOpen + 1), afterOpen + 1);
  EXPECT_FALSE(conv_active::getActiveConv(Inst()));
  EXPECT_EQ(conv_active::getActiveMaxTSeq(Inst()), 0);
}

TEST_F(ActiveSwitchEngineTest, SwitchingMarksTheLeftConversationThenTheEnteredOne) {
  StoreUnread("peer-from");
  StoreUnread("peer-to");
  ASSERT_EQ(Switch(Key(100, "peer-from").dump()), "");
  ArriveSecond("peer-from");
  ASSERT_EQ(Switch(Key(100, "peer-to").dump()), "");
  // The server reports run on tasks of their own: their arrival order is not the marks' order.
  std::multiset<std::string> reports;
  // Three reports are due: peer-from when opened, peer-from again when left with its second
  // message, and peer-to when entered.
  MessagingPostsAtLeast(kConvReadRoute, 3);
  for (const auto& body : EngineBodies(kConvReadRoute)) reports.insert(body.value("convId", ""));
  EXPECT_EQ(reports, (std::multiset<std::string>{"peer-from", "peer-from", "peer-to"}));
  // This is the sequence of peer-to, whose row holds 1. A value of 2 would be left over from
  // peer-from, which got a second message.
  EXPECT_EQ(conv_active::getActiveMaxTSeq(Inst()), 1);
}

TEST_F(ActiveSwitchEngineTest, ANextConversationWithoutSpaceChangesNothing) {
  StoreUnread("peer-s");
  ASSERT_EQ(Switch(Key(100, "peer-s").dump()), "");
  // The key has no spaceId, so the switch is refused before the open conversation is left; peer-s
  // stays active.
  const std::string answer = Switch(Key(100, "peer-t", "").dump());
  EXPECT_TRUE(json::parse(answer).contains("error")) << answer;
  ASSERT_TRUE(conv_active::getActiveConv(Inst()));
  EXPECT_EQ(conv_active::getActiveConv(Inst())->convId, "peer-s");
}

TEST_F(ActiveSwitchEngineTest, OpeningAHiddenConversationShowsItAgainEverywhere) {
  auto row = Row(100, "peer-hid");
  // Ten past the last message puts the hide time on the hidden side of the comparison.
  row.HideTime = row.LastMsgSendTime + 10;
  StoreRow(row);
  ASSERT_EQ(Switch(Key(100, "peer-hid").dump()), "");
  EXPECT_EQ(Stored(100, "peer-hid")->HideTime, 0);
  const auto engine = EngineBodies(kEngineSetRoute);
  ASSERT_EQ(engine.size(), 1u);
  EXPECT_EQ(engine[0].dump().find("\"hide\":false") != std::string::npos, true) << engine[0].dump();
  ASSERT_EQ(PlatformBodies(ConversationRoutes::kSetPath).size(), 1u);
  // The default is true, so a body without the field fails the check instead of passing by
  // accident.
  EXPECT_EQ(PlatformBodies(ConversationRoutes::kSetPath)[0].value("hide", true), false);
}

}  // namespace
}  // namespace pc::api_impl::conv_ops
