/*
 * Checks a User by the two things a caller can see: the record that GetSelfUserInfo returns and
 * the log entries that DoNotification leaves behind. The fixture hands a MemoryHook to the global
 * logger before each test and resets the logger afterwards, so entries pile up within one test but
 * not from one test to the next. Each test therefore either counts entries from the start or looks
 * only at the newest one.
 */
#include "internal/user/user.h"

#include <gtest/gtest.h>

#include <memory>

#include "protocol/sdkws/sdkws.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::user {
namespace {

class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hook_ = std::make_shared<vylog::MemoryHook>();
    vylog::Init(vylog::Level::Debug, "", nullptr, {hook_});
    user.SetLoginUserID("me");
  }
  void TearDown() override { vylog::ResetToDefault(); }

  // The fixed identifiers c-1 and s-1 come back in the expected error text of the failure test.
  static protocol::sdkws::MsgData Msg(int32_t contentType, std::string content) {
    protocol::sdkws::MsgData m;
    m.ContentType = contentType;
    m.ClientMsgID = "c-1";
    m.ServerMsgID = "s-1";
    m.Content = std::move(content);
    return m;
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (const auto& e : hook_->Entries()) out.push_back(e.Message);
    return out;
  }

  std::shared_ptr<vylog::MemoryHook> hook_;
  User user;
  ccontext::ContextPtr ctx = ccontext::Context::Background();
};

TEST_F(UserTest, SelfInfoComesFromTheProviderElseOnlyTheUserID) {
  EXPECT_EQ(user.GetSelfUserInfo(ctx)->UserID, "me");
  EXPECT_EQ(user.GetSelfUserInfo(ctx)->Nickname, "");

  // A provider that is set but returns null must give the same fallback as no provider at all.
  user.SetSelfInfoProvider([] { return std::shared_ptr<const model_struct::LocalUser>(); });
  auto fallback = user.GetSelfUserInfo(ctx);
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->UserID, "me");
  EXPECT_EQ(fallback->Nickname, "");

  auto known = std::make_shared<model_struct::LocalUser>();
  known->UserID = "me";
  known->Nickname = "Mia";
  known->AvatarObjectKey = "k";
  user.SetSelfInfoProvider([known] { return known; });
  // Compares shared pointers, so the provider's own object has to come back, not an equal copy.
  EXPECT_EQ(user.GetSelfUserInfo(ctx), known);
}

TEST_F(UserTest, AnUpdateAboutSomeoneElseIsOnlyNoted) {
  // The detail field is a JSON text inside a JSON text, hence the escaped quotes.
  const std::string aboutMe = R"({"detail":"{\"userID\":\"me\"}"})";
  user.DoNotification(ctx, Msg(1303, aboutMe));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"user notification"}));

  user.DoNotification(ctx, Msg(1303, R"({"detail":"{\"userID\":\"other\"}"})"));
  auto entries = hook_->Entries();
  // One entry from the first call plus two from the second, so index 2 is the newest.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].Message, "detail.UserID != u.loginUserID, do nothing");
  EXPECT_EQ(entries[2].level, vylog::Level::Debug);
  EXPECT_EQ(entries[2].fields["detail.UserID"], "other");
  EXPECT_EQ(entries[2].fields["u.loginUserID"], "me");
}

TEST_F(UserTest, FailuresAreLoggedWithTheMessageIdentifiers) {
  struct Case {
    int32_t contentType;
    std::string content;
    std::string errorPart;
  };
  // The last two rows fail at different depths: the first is not JSON at all, the second is valid
  // outside but its detail is an empty text.
  for (const auto& c : std::vector<Case>{
           {1304, "{}", "unknown content type, contentType=1304, clientMsgID=c-1, serverMsgID=s-1"},
           {1303, "not json", "json Unmarshal failed"},
           {1303, R"({"detail":""})", "json Unmarshal failed"},
       }) {
    SCOPED_TRACE(c.contentType);
    user.DoNotification(ctx, Msg(c.contentType, c.content));
    auto entries = hook_->Entries();
    ASSERT_FALSE(entries.empty());
    // Entries of earlier rows are still in the hook, so only the last one belongs to this row.
    const auto& last = entries.back();
    EXPECT_EQ(last.Message, "DoUserNotification failed");
    EXPECT_EQ(last.level, vylog::Level::Error);
    EXPECT_NE(last.fields.at("error").get<std::string>().find(c.errorPart), std::string::npos) << last.fields.at("error");
  }
}

}  // namespace
}  // namespace pc::user
