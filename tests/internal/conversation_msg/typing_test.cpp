// The typing tracker on an engine whose long connection reaches the development node: own signals
// go out as real 1001 requests, peers' signals are handed in as the event loop hands them, and
// every memory and sweep runs on the engine's fake clock.
#include "internal/conversation_msg/typing.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <set>

#include "long_conn_fixture.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::conversation_msg::testing {
namespace {

using namespace std::chrono_literals;
// Name under which the listener records a typing report; Reports filters on it, so other callbacks
// never shift the counts the tests compare.
constexpr const char* kTypingInput = "OnConversationUserInputStatusChanged";

// Fixture with one single conversation and one group already stored. ChangeInputStates refuses a
// conversation the store does not hold, so tests that want a refusal or an unresolved report use
// other ids, such as "nobody" or "u9".
class TypingTracker : public LongConnFixture {
 protected:
  void SetUp() override {
    LongConnFixture::SetUp();
    // Must match the SenderPlatformID expected in the outgoing requests, and differs from the
    // platforms the peers use below.
    engine->SetPlatform(5);
    Store(Row(100, "u2"));
    Store(Row(101, "g1"));
  }

  std::string ConvID(int32_t type, const std::string& id) const { return engine->opaqueConvID(type, id); }

  // The typing requests the node received, in order.
  std::vector<protocol::sdkws::MsgData> SentTyping() const {
    // Rebuilt from the node's whole frame log on each call, so counts are cumulative within a test
    // and include requests the node refused. A request that fails to decode fails the test without
    // ending the loop.
    std::vector<protocol::sdkws::MsgData> out;
    for (const auto& f : wss->log().Frames()) {
      if (!f.req || f.req->ReqIdentifier != interaction::ReqIdSendMsg) continue;
      protocol::sdkws::MsgData m;
      EXPECT_EQ(protocol::Unmarshal(f.req->Data, m), nullptr);
      // ReqIdSendMsg is not specific to typing, so the content type has to separate these messages
      // from ordinary ones.
      if (m.ContentType == 113) out.push_back(std::move(m));
    }
    return out;
  }
  // Reduces the requests to their tips in sending order. Missing content is read as an empty
  // object and gives "", so it shows up as a mismatch rather than as a parse exception.
  std::vector<std::string> Tips() const {
    std::vector<std::string> out;
    for (const auto& m : SentTyping())
      out.push_back(nlohmann::json::parse(m.Content.value_or("{}")).value("msgTips", ""));
    return out;
  }

  // A peer's typing message as the event loop hands it over.
  static protocol::sdkws::MsgData PeerTyping(const std::string& tip, int32_t platform, std::string sender = "u2",
                                             std::string group = "") {
    protocol::sdkws::MsgData m;
    m.SendID = std::move(sender);
    m.RecvID = "u1";
    m.GroupID = std::move(group);
    // The session type follows from the group: PeerTyping("yes", 2, "u4", "g1") gives 101, and
    // without a group it is 100. RecvID stays "u1" in both cases.
    m.SessionType = m.GroupID.empty() ? 100 : 101;
    m.ContentType = 113;
    m.SenderPlatformID = platform;
    m.ClientMsgID = "typing-" + tip + std::to_string(platform);
    m.Content = jsonx::Write(sdk_struct::TypingElem{tip});
    return m;
  }

  // Parses every typing report so far, oldest first. Tests index into this list, which is why they
  // assert its size before reading an element.
  std::vector<nlohmann::json> Reports() const {
    std::vector<nlohmann::json> out;
    for (const auto& [op, text] : listener->Calls()) {
      if (op == kTypingInput) out.push_back(nlohmann::json::parse(text));
    }
    return out;
  }
  // Needed for reports made by a sweep, which may still be running when Advance returns. Reports
  // caused by onNewMsg are there as soon as the call returns, so those tests read them directly.
  bool WaitReports(size_t n) {
    return WaitUntil([&] { return Reports().size() >= n; });
  }
  // Both sweeps have run up to now and wait for their next turn.
  bool WaitSweepsArmed() {
    // Two timers exactly one interval ahead mean that both sweeps are done with the current time.
    // Advancing earlier could move the clock before a sweep has armed its timer, and its next turn
    // would then fall later than the test expects.
    return WaitUntil([&] { return clock->PendingAt(clock->Now() + kTypingSweepInterval) == 2; });
  }
  // A send the node answers with an error.
  static devnode::AnswerStep RefusedSend() {
    // The code set here comes back to the caller of the send: the refusal test expects 1203 from
    // ChangeInputStates.
    devnode::AnswerStep step;
    step.errCode = 1203;
    step.errMsg = "refused";
    return step;
  }
  static std::vector<int32_t> PlatformsOf(const nlohmann::json& report) {
    return report.at("platformIDs").get<std::vector<int32_t>>();
  }
};

TEST_F(TypingTracker, OwnSignalsGoOutOncePerStateWhileTheyAreRemembered) {
  const std::string u2 = ConvID(100, "u2");
  // Three calls, one request: the first "yes" is sent and remembered, the other two succeed
  // without sending and leave the two log records checked below.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(engine->ChangeInputStates(Ctx(), u2, true), nullptr);
  EXPECT_EQ(Tips(), (std::vector<std::string>{"yes"}));
  EXPECT_EQ(Records("typing stateCodeSuccess").size(), 2u);

  // Advances by exactly the memory's length, so this also fixes the boundary: at that very moment
  // the state no longer counts as remembered.
  clock->Advance(kTypingSendMemory);
  ASSERT_EQ(engine->ChangeInputStates(Ctx(), u2, true), nullptr);
  EXPECT_EQ(Tips(), (std::vector<std::string>{"yes", "yes"})) << "the memory ran out after 10 s";

  // The first stop finds the remembered "yes" and sends "no"; the second finds "no" remembered and
  // only logs. So two calls add one tip.
  ASSERT_EQ(engine->ChangeInputStates(Ctx(), u2, false), nullptr);
  ASSERT_EQ(engine->ChangeInputStates(Ctx(), u2, false), nullptr);
  EXPECT_EQ(Tips(), (std::vector<std::string>{"yes", "yes", "no"}));
  EXPECT_EQ(Records("typing stateCodeEnd").size(), 1u);

  // Stopped without having started, in another conversation or once the memory ran out.
  ASSERT_EQ(engine->ChangeInputStates(Ctx(), ConvID(101, "g1"), false), nullptr);
  // Lets the remembered "no" run out. The stop that follows then takes the same path as the one
  // for g1, which makes two "not found" records while the tips stay at three.
  clock->Advance(kTypingSendMemory);
  ASSERT_EQ(engine->ChangeInputStates(Ctx(), u2, false), nullptr);
  EXPECT_EQ(Tips().size(), 3u);
  EXPECT_EQ(Records("typing send not found").size(), 2u);
}

TEST_F(TypingTracker, TheTypingRequestCarriesTheTipTheOptionsAndTheConversation) {
  ASSERT_EQ(engine->ChangeInputStates(Ctx(), ConvID(100, "u2"), true), nullptr);
  ASSERT_EQ(engine->ChangeInputStates(Ctx(), ConvID(101, "g1"), true), nullptr);
  // The direct call takes a user id instead of a conversation id and any text as the tip. "u3" has
  // no stored conversation, which shows that none is needed.
  ASSERT_EQ(engine->TypingStatusUpdate(Ctx(), "u3", "drafting"), nullptr);
  const auto sent = SentTyping();
  ASSERT_EQ(sent.size(), 3u);
  // The whole map is compared, so an option that is missing, added or switched on fails the test.
  const std::map<std::string, bool> allOff = {{"history", false},
                                              {"persistent", false},
                                              {"senderSync", false},
                                              {"conversationUpdate", false},
                                              {"senderConversationUpdate", false},
                                              {"unreadCount", false},
                                              {"offlinePush", false}};
  struct Want {
    int32_t sessionType;
    std::string recvID, groupID, content;
  };
  // Listed in the order of the three calls above, since sent[i] is checked against wants[i]. A
  // single chat fills only the receiver and a group only the group id.
  const std::vector<Want> wants = {{100, "u2", "", R"({"msgTips":"yes"})"},
                                   {101, "", "g1", R"({"msgTips":"yes"})"},
                                   {100, "u3", "", R"({"msgTips":"drafting"})"}};
  std::set<std::string> ids;
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& m = sent[i];
    EXPECT_EQ(m.ContentType, 113);
    EXPECT_EQ(m.Content.value_or(""), wants[i].content);
    EXPECT_EQ(m.Crypt, 0);
    EXPECT_EQ(m.Options, allOff);
    EXPECT_EQ(m.SessionType, wants[i].sessionType);
    EXPECT_EQ(m.RecvID, wants[i].recvID);
    EXPECT_EQ(m.GroupID, wants[i].groupID);
    EXPECT_EQ(m.SendID, "u1");
    EXPECT_EQ(m.MsgFrom, 100);
    EXPECT_EQ(m.SenderPlatformID, 5);
    EXPECT_GT(m.CreateTime, 0);
    // Collected in a set so that a repeated id shrinks it: three signals must leave three entries,
    // even though two carry the same tip.
    ids.insert(m.ClientMsgID);
    // A typing message is answered, never filed.
    EXPECT_TRUE(node_->shared_messages()->Messages(devnode::SenderConvKey(m, kSpace)).empty());
  }
  EXPECT_EQ(ids.size(), 3u);
  // Nothing of a typing message is stored locally.
  EXPECT_TRUE(store->GetAllSendingMessages(nullptr)->empty());
}

TEST_F(TypingTracker, RefusalsAndFailedSendsLeaveNothingRemembered) {
  const std::string u2 = ConvID(100, "u2");
  // The three refusals in this block come back before anything is sent, which the empty SentTyping
  // afterwards proves. An empty conversation id and an empty receiver give different codes, 1001
  // and 10002.
  auto noId = engine->ChangeInputStates(Ctx(), "", true);
  ASSERT_NE(noId, nullptr);
  EXPECT_EQ(errs::AsCodeError(noId)->Code(), 1001);
  EXPECT_NE(errs::Text(noId).find("conversationID can't be empty"), std::string::npos);
  EXPECT_NE(engine->ChangeInputStates(Ctx(), ConvID(100, "nobody"), true), nullptr) << "no such conversation";
  auto noReceiver = engine->TypingStatusUpdate(Ctx(), "", "yes");
  ASSERT_NE(noReceiver, nullptr);
  EXPECT_EQ(errs::AsCodeError(noReceiver)->Code(), 10002);
  EXPECT_TRUE(SentTyping().empty());

  // Scripts a single answer: the first send is refused, and the repeat further down is answered
  // normally.
  wss->answers().Script(interaction::ReqIdSendMsg, {RefusedSend()});
  auto failed = engine->ChangeInputStates(Ctx(), u2, true);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(errs::AsCodeError(failed)->Code(), 1203);
  ASSERT_EQ(Records("typing msg to server failed").size(), 1u);
  EXPECT_FALSE(Logged("msgTips")) << "a failed signal's content reached the log";
  // Not remembered: the same signal goes out again at once, and a stop finds nothing to stop.
  ASSERT_EQ(engine->ChangeInputStates(Ctx(), u2, true), nullptr);
  // Two tips because the refused request also reached the node. Had the failure been remembered,
  // the second call would have been suppressed and the list would hold one.
  EXPECT_EQ(Tips(), (std::vector<std::string>{"yes", "yes"}));

  // At this point the "yes" for u2 is remembered from the successful send, so the failing direct
  // signal has an entry it could wrongly clear.
  wss->answers().Script(interaction::ReqIdSendMsg, {RefusedSend()});
  ASSERT_NE(engine->TypingStatusUpdate(Ctx(), "u2", "yes"), nullptr);
  EXPECT_EQ(Records("send msg to server failed").size(), 1u);
  EXPECT_FALSE(Logged("msgTips"));
  // The direct signal neither reads nor writes the memory: the focus is still remembered.
  ASSERT_EQ(engine->ChangeInputStates(Ctx(), u2, true), nullptr);
  // Two focus signals and the direct one make three. A fourth would mean that the failed direct
  // signal had dropped the memory.
  EXPECT_EQ(Tips().size(), 3u);
}

TEST_F(TypingTracker, AnUnansweredSignalEndsAfterFiveSecondsOfTheEnginesClock) {
  // With no answer coming, the send can end only through its timeout on the fake clock.
  wss->answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Never()});
  // Taken before the send starts, so that timers already due at that moment are not mistaken for
  // the send's own.
  const auto pendingBefore = clock->PendingAt(clock->Now() + kTypingSendTimeout);
  // The call blocks until the timeout, so it runs on its own thread while the test drives the
  // clock.
  auto sending =
      std::async(std::launch::async, [&] { return engine->ChangeInputStates(Ctx(), ConvID(100, "u2"), true); });
  // The timeout must be armed before the clock moves. Otherwise its deadline would be counted from
  // the advanced time, and the single Advance below would not reach it.
  ASSERT_TRUE(WaitUntil([&] { return clock->PendingAt(clock->Now() + kTypingSendTimeout) > pendingBefore; }));
  ASSERT_TRUE(wss->log().WaitForFrame(interaction::ReqIdSendMsg));
  // A zero wait only polls: the send must still be blocked while the clock stands still.
  EXPECT_EQ(sending.wait_for(0s), std::future_status::timeout);
  clock->Advance(kTypingSendTimeout);
  // The 30 s are real time and only bound the wait for the other thread to wake; the timeout under
  // test has already passed on the fake clock.
  ASSERT_EQ(sending.wait_for(30s), std::future_status::ready);
  auto err = sending.get();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(errs::AsCodeError(err)->Code(), 10003) << errs::Text(err);
}

TEST_F(TypingTracker, PeersAreTrackedPerPlatformAndEveryChangeIsReported) {
  const auto ctx = Ctx();
  auto& tracker = engine->Typing();
  const std::string u2 = ConvID(100, "u2");

  // Calls the handler directly on the test's thread, so the report can be counted right after it
  // returns.
  tracker.onNewMsg(ctx, PeerTyping("yes", 3));
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0],
            nlohmann::json::parse(R"({"spaceId":"s1","convId":"u2","convType":100,"userID":"u2","platformIDs":[3]})"));

  clock->Advance(5s);
  tracker.onNewMsg(ctx, PeerTyping("yes", 3));
  EXPECT_EQ(Reports().size(), 1u) << "a renewal reports nothing";
  clock->Advance(8s);  // 13 s after the first "yes", 8 s after the renewal
  EXPECT_EQ(engine->GetInputStates(u2, "u2"), (std::vector<int32_t>{3}));

  // Platform 1 starts after 3 but is listed first: the report holds all platforms still typing, in
  // ascending order, not just the one that changed.
  tracker.onNewMsg(ctx, PeerTyping("yes", 1));
  ASSERT_EQ(Reports().size(), 2u);
  EXPECT_EQ(PlatformsOf(Reports()[1]), (std::vector<int32_t>{1, 3}));

  // A stop removes only the platform it came from, so platform 1 remains in the report.
  tracker.onNewMsg(ctx, PeerTyping("no", 3));
  ASSERT_EQ(Reports().size(), 3u);
  EXPECT_EQ(PlatformsOf(Reports()[2]), (std::vector<int32_t>{1}));
  tracker.onNewMsg(ctx, PeerTyping("no", 3));
  // A tip other than "yes" does not start typing, so platform 7 never appears.
  tracker.onNewMsg(ctx, PeerTyping("maybe", 7));
  EXPECT_EQ(Reports().size(), 3u) << "a stop of nobody typing reports nothing";

  // Ignored: the own user, unknown platforms, content that does not decode.
  tracker.onNewMsg(ctx, PeerTyping("yes", 3, "u1"));
  tracker.onNewMsg(ctx, PeerTyping("yes", 0));
  // 0 and 13 lie just outside the accepted platforms; 12 is accepted further down.
  tracker.onNewMsg(ctx, PeerTyping("yes", 13));
  auto garbled = PeerTyping("yes", 3);
  garbled.Content = std::string("not json");
  tracker.onNewMsg(ctx, garbled);
  EXPECT_EQ(Reports().size(), 3u);
  EXPECT_EQ(Records("typing onNewMsg Unmarshal failed").size(), 1u);
  // The failure is logged without the content that caused it.
  EXPECT_FALSE(Logged("not json"));
  EXPECT_EQ(engine->GetInputStates(ConvID(100, "u1"), "u1"), std::vector<int32_t>{});

  // A group message counts for the group; a conversation the store does not hold still reports.
  tracker.onNewMsg(ctx, PeerTyping("yes", 2, "u4", "g1"));
  tracker.onNewMsg(ctx, PeerTyping("yes", 12, "u9"));
  ASSERT_EQ(Reports().size(), 5u);
  EXPECT_EQ(Reports()[3],
            nlohmann::json::parse(R"({"spaceId":"s1","convId":"g1","convType":101,"userID":"u4","platformIDs":[2]})"));
  // Without a stored conversation the report still names the user and platform, but the
  // conversation id is empty, its type is 0 and there is no spaceId.
  EXPECT_EQ(Reports()[4], nlohmann::json::parse(R"({"convId":"","convType":0,"userID":"u9","platformIDs":[12]})"));
  EXPECT_EQ(engine->GetInputStates(ConvID(101, "g1"), "u4"), (std::vector<int32_t>{2}));
}

TEST_F(TypingTracker, APeerThatFallsSilentIsReportedByTheSweepAndNoSweepRunsAfterStop) {
  engine->Typing().onNewMsg(Ctx(), PeerTyping("yes", 4));
  ASSERT_EQ(Reports().size(), 1u);
  ASSERT_TRUE(WaitSweepsArmed());
  // Reading checks the age itself: the entry is still held, yet GetInputStates already leaves it
  // out. Removing and reporting it is left to the sweep.
  clock->Advance(kTypingStateLifetime);
  EXPECT_EQ(engine->GetInputStates(ConvID(100, "u2"), "u2"), std::vector<int32_t>{}) << "expired reads as gone";
  EXPECT_EQ(Reports().size(), 1u) << "nothing is reported before the sweep";

  // Completes exactly one sweep interval since the sweeps were armed, so the sweep runs and finds
  // the entry expired. An empty platform list is how the listener learns that the user stopped.
  clock->Advance(kTypingSweepInterval - kTypingStateLifetime);
  ASSERT_TRUE(WaitReports(2));
  EXPECT_EQ(PlatformsOf(Reports()[1]), std::vector<int32_t>{});
  EXPECT_EQ(Reports()[1].at("userID"), "u2");
  ASSERT_TRUE(WaitSweepsArmed());
  // A further full turn with nothing new must add no report, since the first sweep removed the
  // entry.
  clock->Advance(kTypingSweepInterval);
  ASSERT_TRUE(WaitSweepsArmed());
  EXPECT_EQ(Reports().size(), 2u) << "an entry leaves once";

  // Reported again as a new start because the entry is gone. It also leaves something that would
  // expire, so that silence after Stop means something.
  engine->Typing().onNewMsg(Ctx(), PeerTyping("yes", 4));
  ASSERT_EQ(Reports().size(), 3u);
  engine->Typing().Stop();
  // Checked without waiting: the sweeps' timers must be gone by the time Stop returns.
  EXPECT_EQ(clock->PendingAt(clock->Now() + kTypingSweepInterval), 0u) << "a sweep is still armed";
  clock->Advance(kTypingSweepInterval * 3);
  EXPECT_EQ(Reports().size(), 3u);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
