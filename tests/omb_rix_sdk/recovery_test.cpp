// The unsent-message recovery at sign-in on the real store: rows of the sending table left by an
// earlier run are resolved before the engine's loops start, and the repaired previews reach the
// event loop once it runs.
#include <gtest/gtest.h>

#include <mutex>

#include "engine_fixture.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/db/database.h"
#include "pkg/utils/ids.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"

namespace pc::omb_rix_sdk::testing {
namespace {

constexpr int32_t kSingle = 100;

struct Stored {
  std::string space;
  std::string convId;
  std::string clientMsgID;
  int32_t status = 1;
  bool latest = true;      // the conversation's preview shows this message
  bool conversation = true;  // the conversation row exists
};

struct HookCall {
  std::string conversationID;
  std::string clientMsgID;
  int32_t status = 0;
  LoginStatus loginStatus{};
  bool eventLoopRunning = false;
};

class Recovery : public EngineTest {
 protected:
  std::string IdOf(const Stored& s) const { return utils::ConversationIDFromConv(s.space, kSingle, s.convId, "u1"); }

  ccontext::ContextPtr SpaceCtx(const std::string& space) const {
    return ccontext::WithBoundSpaceId(ccontext::Context::Background(), space);
  }

  // Writes the rows an interrupted earlier run leaves behind, then closes the store.
  void Seed(const std::vector<Stored>& rows) {
    auto [db, err] = db::NewDataBase(nullptr, "u1", dataDir.string(), 5);
    ASSERT_EQ(err, nullptr);
    for (const auto& s : rows) {
      db->SetSpaceId(s.space);
      auto ctx = SpaceCtx(s.space);
      model_struct::LocalChatLog msg;
      msg.ClientMsgID = s.clientMsgID;
      msg.SpaceId = s.space;
      msg.ConvId = s.convId;
      msg.ConvType = kSingle;
      msg.SendID = "u1";
      msg.RecvID = s.convId;
      msg.SessionType = kSingle;
      msg.ContentType = 101;
      msg.Content = R"({"content":"hi"})";
      msg.Status = s.status;
      msg.SendTime = 1700000000000;
      std::vector<model_struct::LocalChatLog> list{msg};
      ASSERT_EQ(db->BatchInsertMessageList(ctx.get(), kSingle, s.convId, list), nullptr);
      if (s.conversation) {
        model_struct::LocalConversation conv;
        conv.SpaceId = s.space;
        conv.ConvId = s.convId;
        conv.ConvType = kSingle;
        sdk_struct::MsgStruct preview;
        preview.ClientMsgID = s.latest ? s.clientMsgID : "another-message";
        preview.Status = s.status;
        preview.SendTime = 1700000000000;
        conv.LastMessage = jsonx::Write(preview);
        conv.LastMsgSendTime = 1700000000000;
        ASSERT_EQ(db->InsertConversation(ctx.get(), conv), nullptr);
      }
      ASSERT_EQ(db->InsertSendingMessage(ctx.get(), {IdOf(s), s.clientMsgID, ""}), nullptr);
    }
    ASSERT_EQ(db->Close(nullptr), nullptr);
  }

  // Signs in with a hook that records every failed message and what ran at that moment.
  std::shared_ptr<UserContext> SignIn() {
    auto uc = MakeContext();
    std::weak_ptr<UserContext> weak = uc;
    uc->SetLocalMsgFailedFn([this, weak](const std::string& conversationID, const model_struct::LocalChatLog& row) {
      auto self = weak.lock();
      std::lock_guard lock(mu);
      calls.push_back({conversationID, row.ClientMsgID, row.Status,
                       self ? self->GetLoginStatus(nullptr) : LoginStatus::NotInitialised,
                       self && HasThread(self->ThreadTag(), "evloop")});
    });
    LoginAndConnect(uc);
    return uc;
  }

  model_struct::LocalChatLog Message(UserContext& uc, const Stored& s) {
    auto msg = uc.DB()->GetMessage(SpaceCtx(s.space).get(), kSingle, s.convId, s.clientMsgID);
    EXPECT_TRUE(msg.has_value()) << s.clientMsgID;
    return msg.value_or(model_struct::LocalChatLog{});
  }

  sdk_struct::MsgStruct Preview(UserContext& uc, const Stored& s) {
    auto conv = uc.DB()->GetConversation(SpaceCtx(s.space).get(), s.convId, kSingle);
    EXPECT_TRUE(conv.has_value()) << s.convId;
    sdk_struct::MsgStruct preview;
    if (conv) {
      EXPECT_EQ(jsonx::Read(conv->LastMessage, preview), nullptr);
    }
    return preview;
  }

  std::mutex mu;
  std::vector<HookCall> calls;
};

TEST_F(Recovery, UnsentMessagesAreMarkedFailedBeforeTheLoopsRun) {
  const Stored latest{"main", "peerA", "m-latest", 1, true, true};
  const Stored older{"main", "peerB", "m-older", 1, false, true};
  const Stored sent{"main", "peerC", "m-sent", 2, true, true};
  const Stored noConversation{"main", "peerD", "m-orphan", 1, true, false};
  const Stored otherSpace{"s2", "peerE", "m-elsewhere", 1, true, true};
  Seed({latest, older, sent, noConversation, otherSpace});
  auto uc = SignIn();

  // Marked failed, with the preview repaired only where it shows that message.
  EXPECT_EQ(Message(*uc, latest).Status, 3);
  EXPECT_EQ(Preview(*uc, latest).Status, 3);
  EXPECT_EQ(Message(*uc, older).Status, 3);
  EXPECT_EQ(Preview(*uc, older).ClientMsgID, "another-message");
  EXPECT_EQ(Preview(*uc, older).Status, 1);
  // Left alone: a sent message, one without a conversation, one of another space.
  EXPECT_EQ(Message(*uc, sent).Status, 2);
  EXPECT_EQ(Message(*uc, noConversation).Status, 1);

  {
    std::lock_guard lock(mu);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].conversationID, IdOf(latest));
    EXPECT_EQ(calls[0].clientMsgID, "m-latest");
    EXPECT_EQ(calls[1].clientMsgID, "m-older");
    for (const auto& c : calls) {
      EXPECT_EQ(c.status, 3);
      EXPECT_EQ(c.loginStatus, LoginStatus::LoggingIn);
      EXPECT_FALSE(c.eventLoopRunning);
    }
  }
  auto left = uc->DB()->GetAllSendingMessages(nullptr);
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->empty()) << "every row is deleted, handled or not";
  EXPECT_EQ(logs->Count("handlerSendingMsg failed"), 2u);

  // The repaired preview reaches the event loop once, after it started.
  ASSERT_TRUE(logs->WaitFor("doUpdateConversation"));
  EXPECT_LT(logs->IndexOf("startup sending handle"), logs->IndexOf("UserContext run begin longConnMgr"));
  EXPECT_LT(logs->IndexOf("UserContext run begin longConnMgr"), logs->IndexOf("doUpdateConversation"));
  ASSERT_EQ(uc->LogoutLocal(OpCtx(uc)), nullptr);
  EXPECT_EQ(logs->Count("doUpdateConversation"), 1u);

  // The message of the other space, read where it lives, is as it was stored.
  auto [db, err] = db::NewDataBase(nullptr, "u1", dataDir.string(), 5);
  ASSERT_EQ(err, nullptr);
  db->SetSpaceId("s2");
  auto elsewhere = db->GetMessage(SpaceCtx("s2").get(), kSingle, otherSpace.convId, otherSpace.clientMsgID);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(elsewhere->Status, 1);
  (void)db->Close(nullptr);
}

TEST_F(Recovery, EmptyTableOnlyCountsNothing) {
  Seed({});
  auto uc = SignIn();
  EXPECT_EQ(logs->Count("startup sending list"), 1u);
  EXPECT_EQ(logs->Count("startup sending handle"), 0u);
  std::lock_guard lock(mu);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace pc::omb_rix_sdk::testing
