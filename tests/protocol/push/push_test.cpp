// Validators and both forms of the push service requests.
#include "protocol/push/push.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/runtime/codec.h"
#include "../rule_test_support.h"

namespace proto = pc::protocol;
namespace push = pc::protocol::push;
using proto::sdkws::MsgData;

namespace {

using namespace pc::protocol::testing;

// With its default types the message passes the message rules as long as the sender is not empty.
// The two type parameters exist for the cases that pair a content type with a session type.
MsgData Msg(std::string sender, int32_t content_type = 101, int32_t session_type = 1) {
  MsgData m;
  m.SendID = std::move(sender);
  m.Content = std::string("x");
  m.ContentType = content_type;
  m.SessionType = session_type;
  return m;
}

TEST(PushCheck, DelUserPushTokenReq) {
  // Kept in a named vector, unlike the other tables, because the loops below append one case for
  // each platform id.
  std::vector<Case<push::DelUserPushTokenReq>> cases = {
      {"no user, platform 0: user first", {.PlatformID = 0}, "UserID is empty"},
      {"platform 0", {.UserID = "u1", .PlatformID = 0}, "PlatformID is invalid"},
      {"platform -1", {.UserID = "u1", .PlatformID = -1}, "PlatformID is invalid"},
  };
  // Together with the 0 above and the 10 below, this loop pins both ends of the accepted range.
  for (int32_t id = 1; id <= 9; ++id)
    cases.push_back({"platforms 1 to 9 hold tokens", {.UserID = "u1", .PlatformID = id}, ""});
  for (int32_t id = 10; id <= 12; ++id)
    cases.push_back({"Admin, HarmonyOS and Bot do not", {.UserID = "u1", .PlatformID = id}, "PlatformID is invalid"});
  ExpectChecks(cases);
}

TEST(PushCheck, PushMsgReqRunsTheMessageRulesBeforeTheConversation) {
  MsgData no_content = Msg("u1");
  // Unset and set-but-empty content are different states: the first fails the content rule, the
  // second passes it.
  no_content.Content.reset();
  MsgData empty_content = Msg("u1");
  empty_content.Content = std::string();
  // The second case lacks both sender and conversation and must report the sender, which shows
  // that the message rules run first. Content type 1400 passes with session type 201 and fails
  // with 1.
  ExpectChecks<push::PushMsgReq>({
      {"no message", {.ConversationID = "c"}, "MsgData is empty"},
      {"no sender, no conversation", {.MsgData = Msg("")}, "sendID is empty"},
      {"content unset", {.MsgData = no_content, .ConversationID = "c"}, "content is empty"},
      {"content set but empty", {.MsgData = empty_content, .ConversationID = "c"}, ""},
      {"OA notice in a notification session", {.MsgData = Msg("u1", 1400, 201), .ConversationID = "c"}, ""},
      {"OA notice in a single chat",
       {.MsgData = Msg("u1", 1400, 1), .ConversationID = "c"},
       "OA notification must use notification session type"},
      {"no conversation", {.MsgData = Msg("u1")}, "ConversationID is empty"},
      {"all set", {.MsgData = Msg("u1"), .ConversationID = "c", .UserIDs = std::vector<std::string>{"u2"}}, ""},
  });
}

TEST(PushWire, DelUserPushTokenReqWithPlatformZero) {
  push::DelUserPushTokenReq req{.UserID = "u1", .PlatformID = 0};
  // A zero platform is left out of the binary form, while the JSON form below still writes its
  // key.
  EXPECT_EQ(proto::Marshal(req).value_or(""), "\x0a\x02u1");
  EXPECT_EQ(proto::MarshalJSON(req).value_or(""), R"({"userID":"u1","platformID":0})");
  push::DelUserPushTokenReq back;
  // 0x10 is the tag of field 2 as a varint (2 times 8 plus 0), and 0x05 is its value.
  ASSERT_EQ(proto::Unmarshal("\x0a\x02u1\x10\x05", back), nullptr);
  EXPECT_EQ(back.GetPlatformID(), 5);
  EXPECT_EQ(proto::Marshal(push::DelUserPushTokenResp{}).value_or("x"), "");
}

}  // namespace
