// Typing on a signed-in user context against the development node: a peer's typing message pushed
// by the node goes the whole inbound road to the tracker, the own signal goes out as a real 1001,
// and the sign-out ends the tracker's sweeps with the rest of the sign-in.
#include "internal/conversation_msg/typing.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "devnode_fixture.h"
#include "engine_fixture.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/network/api_client.h"
#include "pkg/timer/fake_clock.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::omb_rix_sdk::testing {
namespace {

using namespace std::chrono_literals;
constexpr const char* kTypingSpace = "s1";

// The typing reports the engine gives its conversation listener.
class TypingReports final : public cb::OnConversationListener {
 public:
  void OnConversationChanged(const std::string&) override {}
  void OnConversationUserInputStatusChanged(const std::string& change) override {
    {
      std::lock_guard lock(mu_);
      reports_.push_back(change);
    }
    cv_.notify_all();
  }
  void OnNewConversation(const std::string&) override {}
  void OnSyncServerFailed(bool) override {}
  void OnSyncServerFinish(bool) override {}
  void OnSyncServerProgress(int) override {}
  void OnSyncServerStart(bool) override {}
  void OnTotalUnreadMessageCountChanged(int32_t) override {}

  std::vector<std::string> Reports() const {
    std::lock_guard lock(mu_);
    return reports_;
  }
  bool Wait(size_t n) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kGuard, [&] { return reports_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> reports_;
};

class TypingOnTheNode : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    network::APIClientSettings s;
    s.tls = devnode_fixture::TlsFrom(node.pki());
    network::SetAPIClientSettingsForTest(std::move(s));
    apiAddr = node.messaging().url();
    vymodel::ConvVO vo;
    vo.spaceId = kTypingSpace;
    vo.convType = 100;
    vo.convId = "u2";
    vo.showName = "Two";
    vo.hashShare = "hash-share-u2";
    node.messaging().details().Set(vo, devnode::DetailAnswer{});
    // A peer that answers every message it is sent.
    node.peers().Add(devnode::Peer{
        .userId = "u2", .nickname = "Two", .hashShare = "hash-share-u2", .replyText = "hi back", .replyDelay = 0ms});
  }
  void TearDown() override {
    EngineTest::TearDown();
    network::SetAPIClientSettingsForTest({});
  }

  // The typing requests the node received.
  std::vector<protocol::sdkws::MsgData> SentTyping() {
    std::vector<protocol::sdkws::MsgData> out;
    for (const auto& f : node.wss().log().Frames()) {
      if (!f.req || f.req->ReqIdentifier != interaction::ReqIdSendMsg) continue;
      protocol::sdkws::MsgData m;
      EXPECT_EQ(protocol::Unmarshal(f.req->Data, m), nullptr);
      if (m.ContentType == 113) out.push_back(std::move(m));
    }
    return out;
  }
};

TEST_F(TypingOnTheNode, APushedTypingMessageIsReportedOnceAndSignOutEndsTheSweeps) {
  auto clock = timer::FakeClock::Make();
  auto uc = MakeContext([&](UserContextOptions& o) { o.clock = clock; });
  uc->SetSpaceId(kTypingSpace);
  auto reports = std::make_shared<TypingReports>();
  uc->SetConversationListener(reports);
  LoginAndConnect(uc);
  auto engine = uc->Conversation();
  ASSERT_TRUE(engine->EnsureLocalConversation(OpCtx(uc), 100, "u2"));

  devnode::PushPlan push;
  push.spaceId = kTypingSpace;
  push.store = false;
  push.msgs.push_back(devnode::MsgPlan{.convId = "u2",
                                       .sendID = "u2",
                                       .recvID = "u1",
                                       .senderPlatformID = 3,
                                       .contentType = 113,
                                       .content = jsonx::Raw{R"({"msgTips":"yes"})"},
                                       .options = {{"history", false}, {"unreadCount", false}}});
  ASSERT_TRUE(node.wss().Push(push));
  ASSERT_TRUE(reports->Wait(1));
  const auto report = nlohmann::json::parse(reports->Reports()[0]);
  EXPECT_EQ(report,
            nlohmann::json::parse(R"({"spaceId":"s1","convId":"u2","convType":100,"userID":"u2","platformIDs":[3]})"));
  const std::string conversationID = engine->opaqueConvID(100, "u2");
  EXPECT_EQ(engine->GetInputStates(conversationID, "u2"), std::vector<int32_t>{3});

  // The own signal reaches the node, which answers it and neither files it nor lets the peer
  // echo or answer it.
  ASSERT_EQ(engine->ChangeInputStates(OpCtx(uc), conversationID, true), nullptr);
  const auto sent = SentTyping();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Content.value_or(""), R"({"msgTips":"yes"})");
  EXPECT_EQ(sent[0].RecvID, "u2");
  EXPECT_EQ(sent[0].SessionType, 100);
  EXPECT_EQ(sent[0].Options.at("history"), false);
  EXPECT_TRUE(node.wss().messages().Messages(devnode::SenderConvKey(sent[0], kTypingSpace)).empty());
  EXPECT_TRUE(node.peers().Replies().empty());
  EXPECT_EQ(reports->Reports().size(), 1u) << "one pushed typing message, one report";

  // The peer is still typing, so a sweep after the sign-out would report it gone.
  const std::string tag = uc->ThreadTag();
  // Each sweep names its own thread once it runs, so the names are waited for.
  EXPECT_TRUE(WaitUntil([&] { return HasThread(tag, "typstate"); }));
  EXPECT_TRUE(WaitUntil([&] { return HasThread(tag, "typsend"); }));
  ASSERT_EQ(uc->LogoutLocal(ccontext::Context::Background()), nullptr);
  // The engine is still held here: the sweeps ended with the sign-in, not with the engine.
  // Joined by the sign-out; the kernel may list a joined thread for a moment longer.
  EXPECT_TRUE(WaitUntil([&] { return !HasThread(tag, "typstate") && !HasThread(tag, "typsend"); }));
  EXPECT_EQ(clock->PendingAt(clock->Now() + conversation_msg::kTypingSweepInterval), 0u);
  clock->Advance(conversation_msg::kTypingSweepInterval * 4);
  EXPECT_EQ(reports->Reports().size(), 1u) << "a sweep ran after the sign-out";
  // The engine holds the sign-in's connection, whose last threads end with it.
  engine.reset();
  EXPECT_TRUE(WaitNoThreadsWithTag(tag)) << "left: " << ::testing::PrintToString(ThreadsWithTag(tag));
}

}  // namespace
}  // namespace pc::omb_rix_sdk::testing
