/*
 * Checks how the engine prepares a message made on this device and how it writes one straight into
 * local storage. The first test runs initBasicInfo on one message struct again and again, with and
 * without a user module, and looks at which fields are overwritten and which are kept. The second
 * inserts messages, then applies the conversation update that each insert posts to the event
 * queue, so the stored row, the posted command and the conversation preview are compared in that
 * order. Expected times come from the fixture's fake clock, corrected by the process-wide server
 * clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "internal/user/user.h"
#include "pkg/timeutil/server_clock.h"

namespace pc::conversation_msg::testing {
namespace {

class LocalMessagesTest : public HostFixture {
 protected:
  // Only equal to a stamped time as long as the fake clock stands still between the call and the
  // check.
  int64_t AdjustedNow() const { return timeutil::ProcessServerClock().AdjustedNowUnixMilli(*clock); }
};

TEST_F(LocalMessagesTest, BasicInfoStampsTheSenderTimesAndANewId) {
  auto self = std::make_shared<user::User>();
  // The provider stands in for the signed-in user's own record; the nickname is taken from it.
  self->SetSelfInfoProvider([] {
    auto u = std::make_shared<model_struct::LocalUser>();
    u->UserID = "u1";
    u->Nickname = "Me";
    return std::shared_ptr<const model_struct::LocalUser>(u);
  });
  auto withUser = Conversation::NewConversation(nullptr, syncerQueue, eventQueue, nullptr, nullptr, self,
                                                ConversationOptions{clock, nullptr});
  withUser->SetLoginUserID("u1");
  withUser->SetPlatform(3);
  withUser->SetSelfSenderAvatar("prov", "key");
  // Moves the wall clock by 438,000 hours after the engine was built, so the stamps can match only
  // if the time is read at the call.
  clock->JumpWall(std::chrono::hours(24 * 365 * 50));

  sdk_struct::MsgStruct msg;
  // Values that a fresh message must not keep; the checks below show them replaced by unread,
  // status 1 and the signed-in user.
  msg.IsRead = true;
  msg.Status = 2;
  msg.SendID = "someone";
  ASSERT_EQ(withUser->initBasicInfo(Ctx(), &msg, 100, sdk_struct::content_type::Text), nullptr);
  EXPECT_EQ(msg.CreateTime, AdjustedNow());
  EXPECT_EQ(msg.SendTime, AdjustedNow());
  EXPECT_GT(msg.SendTime, 0);
  EXPECT_FALSE(msg.IsRead);
  EXPECT_EQ(msg.Status, 1);
  EXPECT_EQ(msg.SendID, "u1");
  EXPECT_EQ(msg.SenderNickname, "Me");
  EXPECT_EQ(msg.ProviderId, "prov");
  EXPECT_EQ(msg.ObjectKey, "key");
  EXPECT_EQ(msg.ClientMsgID.size(), 32u);
  EXPECT_TRUE(std::all_of(msg.ClientMsgID.begin(), msg.ClientMsgID.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  })) << msg.ClientMsgID;
  EXPECT_EQ(msg.MsgFrom, 100);
  EXPECT_EQ(msg.ContentType, sdk_struct::content_type::Text);
  EXPECT_EQ(msg.SenderPlatformID, 3);

  // The same struct is prepared a second time, because an identifier that is already set must be
  // replaced and not reused.
  const std::string first = msg.ClientMsgID;
  ASSERT_EQ(withUser->initBasicInfo(Ctx(), &msg, 200, sdk_struct::content_type::Picture), nullptr);
  EXPECT_NE(msg.ClientMsgID, first);
  EXPECT_EQ(msg.MsgFrom, 200);

  // Without a user module, or one that does not know the own record yet, the nickname stays.
  self->SetSelfInfoProvider(nullptr);
  msg.SenderNickname = "kept";
  ASSERT_EQ(withUser->initBasicInfo(Ctx(), &msg, 100, 101), nullptr);
  EXPECT_EQ(msg.SenderNickname, "kept");
  ASSERT_EQ(engine->initBasicInfo(Ctx(), &msg, 100, 101), nullptr);
  EXPECT_EQ(msg.SenderNickname, "kept");
  EXPECT_EQ(msg.ProviderId, "");  // this engine has no avatar reference
  EXPECT_EQ(engine->initBasicInfo(Ctx(), nullptr, 100, 101), nullptr);
}

TEST_F(LocalMessagesTest, SingleMessageIsStoredAsSentAndPostedAsThePreview) {
  sdk_struct::MsgStruct msg;
  msg.ContentType = sdk_struct::content_type::Text;
  msg.TextElem.emplace().Text = "note to u2";
  auto stored = engine->InsertSingleMessageToLocalStorage(Ctx(), msg, "u2", "u1");
  ASSERT_TRUE(stored) << errs::Text(stored.error());
  EXPECT_EQ(stored->SendID, "u1");
  EXPECT_EQ(stored->RecvID, "u2");
  EXPECT_EQ(stored->SessionType, 100);
  EXPECT_EQ(stored->Status, 2);
  EXPECT_EQ(stored->SendTime, AdjustedNow());
  auto row = StoredMessage(100, "u2", stored->ClientMsgID);
  EXPECT_EQ(row.Status, 2);
  EXPECT_EQ(row.SendTime, stored->SendTime);

  auto posted = Posted();
  ASSERT_EQ(posted.size(), 1u);
  const auto& node = Node(posted[0]);
  EXPECT_EQ(node.Action, ConvActLatestMsg);
  EXPECT_EQ(node.ConID, engine->opaqueConvID(100, "u2"));
  // The insert only posts the preview. No loop runs here, so the test applies the command by hand
  // before it reads the conversation.
  engine->doUpdateConversation(posted[0]);
  auto conv = Stored(100, "u2");
  EXPECT_EQ(conv.LastMsgSendTime, stored->SendTime);
  EXPECT_EQ(nlohmann::json::parse(conv.LastMessage)["clientMsgID"], stored->ClientMsgID);

  // From someone else: the conversation is the sender's.
  auto received = engine->InsertSingleMessageToLocalStorage(Ctx(), msg, "u1", "u3");
  ASSERT_TRUE(received) << errs::Text(received.error());
  StoredMessage(100, "u3", received->ClientMsgID);
  RunEventLoop();
  Stored(100, "u3");

  // An empty receiver or sender is refused with the argument error 10002, and the last check shows
  // that nothing was posted for it.
  for (auto [recv, send] : {std::pair{"", "u1"}, {"u2", ""}}) {
    auto refused = engine->InsertSingleMessageToLocalStorage(Ctx(), msg, recv, send);
    ASSERT_FALSE(refused);
    EXPECT_EQ(Code(refused.error()), 10002);
  }
  EXPECT_TRUE(Posted().empty());
}

}  // namespace
}  // namespace pc::conversation_msg::testing
