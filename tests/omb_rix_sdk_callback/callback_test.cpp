#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "../pkg/network/fixture.h"
#include "omb_rix_sdk_callback/api_err_callback.h"
#include "omb_rix_sdk_callback/default_listeners.h"
#include "omb_rix_sdk_callback/friendship_adapter.h"
#include "pkg/network/api_post.h"
#include "protocol/group/group.h"
#include "tools/jsonx/jsonx.h"

namespace pc::omb_rix_sdk_callback {
namespace {

using network::testing::MessagingFixture;

// Flattens each connection event into one string, in arrival order. The brackets around the reason
// and message make an empty or untrimmed text visible: a kick without a reason reads "kicked []",
// which a bare "kicked " would hide.
struct ConnRecorder : OnConnListener {
  std::vector<std::string> calls;
  void OnConnectFailed(int32_t code, const std::string& m) override { calls.push_back("failed " + std::to_string(code) + " " + m); }
  void OnConnectSuccess() override { calls.push_back("success"); }
  void OnConnecting() override { calls.push_back("connecting"); }
  void OnKickedOffline(const std::string& reason) override { calls.push_back("kicked [" + reason + "]"); }
  void OnUserTokenExpired() override { calls.push_back("expired"); }
  void OnUserTokenInvalid(const std::string& m) override { calls.push_back("invalid [" + m + "]"); }
};

// Joins a scripted server, a recording listener and the error callback, so a test only names a
// route and looks at conn_->calls. The base SetUp runs first, because Post later relies on the
// node and context that come from it.
class ApiErrFixture : public MessagingFixture {
 protected:
  void SetUp() override {
    MessagingFixture::SetUp();
    conn_ = std::make_shared<ConnRecorder>();
    NewSignIn();
  }
  // Builds a fresh callback while keeping the same recorder. The callback remembers that a kick
  // was already reported, so replacing it is how a test starts a new sign-in; the calls recorded
  // earlier remain in conn_. The lambda reads conn_ when it is invoked, not when it is created.
  void NewSignIn() {
    callback_ = NewApiErrCallback([this]() -> std::shared_ptr<OnConnListener> { return conn_; });
  }
  // Attaches callback_ to the request's context, which is the route by which ApiPost finds it. The
  // error is also returned, so a test can check that telling the listener does not swallow it for
  // the caller. The request type is arbitrary here; only the answer matters.
  errs::Error Post(const std::string& route) {
    return network::ApiPost(ccontext::WithApiErrCode(Ctx(), callback_), route, protocol::group::QuitGroupReq{});
  }
  std::shared_ptr<ConnRecorder> conn_;
  // Held across posts on purpose: the once-only rule for kicks needs the same callback object to
  // see both errors.
  std::shared_ptr<apiErrCallback> callback_;
};

// Each row gives a server code, its message and the exact listener calls expected. 1501 arrives
// without any text, while the invalid-token codes join code, message and detail with spaces, so
// 1504 gives "1504 token invalid why". An empty list means the error reaches the caller but no
// listener method runs, as for 1200 and 1508. Code 1506 is left to the kick test, since it depends
// on what was reported before.
TEST_F(ApiErrFixture, ServerCodesBecomeConnectionListenerCalls) {
  struct Case {
    int64_t code;
    const char* msg;
    std::vector<std::string> calls;
  } cases[] = {
      {1501, "token expired", {"expired"}},
      {1504, "token invalid", {"invalid [1504 token invalid why]"}},
      {1502, "t", {"invalid [1502 t why]"}},
      {1505, "t", {"invalid [1505 t why]"}},
      {1507, "t", {"invalid [1507 t why]"}},
      {1200, "not a sign-in code", {}},
      {1508, "outside the range", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The recorder is shared by all rows, so without this a row would also see the calls of the
    // rows before it.
    conn_->calls.clear();
    node_->ScriptError("/r", c.code, c.msg, "why");
    auto err = Post("/r");
    // Stops the test before the next line dereferences the result, which is null for an error that
    // carries no code.
    ASSERT_TRUE(errs::AsCodeError(err));
    EXPECT_EQ(errs::AsCodeError(err)->Code(), c.code);
    EXPECT_EQ(conn_->calls, c.calls);
  }
  EXPECT_TRUE(Logged("\"detail\":\"why\""));  // the "OnError callback CodeError" line; its msg key holds the server text
  EXPECT_TRUE(Logged("OnUserTokenExpired callback"));
  EXPECT_TRUE(Logged("OnUserTokenInvalid callback"));
}

TEST_F(ApiErrFixture, KickIsReportedOncePerSignIn) {
  node_->ScriptError("/r", 1506, "  signed in on another device ", "");
  Post("/r");
  // The second post fails in the same way but must add no call: the callback has already reported
  // this kick.
  Post("/r");
  EXPECT_EQ(conn_->calls, (std::vector<std::string>{"kicked [signed in on another device]"}));
  NewSignIn();
  // With a new callback the kick is reported again, but this reason is one of the internal texts
  // that are not shown to users, so the listener gets an empty string. The expected list has two
  // entries because the recorder was not cleared.
  node_->ScriptError("/r", 1506, " session revoked ", "");
  Post("/r");
  EXPECT_EQ(conn_->calls, (std::vector<std::string>{"kicked [signed in on another device]", "kicked []"}));
}

// Calls OnError directly, with a provider that returns no listener. Since there is nobody to
// record calls, the log lines are the only evidence that the right branch was taken.
TEST(ApiErrCallback, UncodedErrorsAndMissingListenerOnlyLog) {
  auto hook = std::make_shared<vylog::MemoryHook>();
  vylog::Init(vylog::Level::Debug, "", nullptr, {hook});
  auto cb = NewApiErrCallback([]() -> std::shared_ptr<OnConnListener> { return nullptr; });
  auto ctx = ccontext::Context::Background();
  // A null error has no log expectation; the check is that the call returns normally.
  cb->OnError(ctx, nullptr);
  cb->OnError(ctx, errs::New("plain"));
  cb->OnError(ctx, errs::WrapMsg(std::make_shared<const errs::CodeError>(1501, "x"), "wrapped"));
  cb->OnError(ctx, std::make_shared<const errs::CodeError>(1506, "x"));
  // Taken after the last OnError, because the expectations below search this copy and not the live
  // hook.
  auto lines = hook->Lines();
  auto has = [&](std::string_view s) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(s) != l.npos; });
  };
  EXPECT_TRUE(has("OnError callback not CodeError"));
  EXPECT_TRUE(has("OnUserTokenExpired callback"));  // found through the wrapping
  EXPECT_TRUE(has("OnKickedOffline callback"));
  // The logger is global, so leaving the hook installed would send the lines of later tests to it.
  vylog::ResetToDefault();
}

// Pins the order of the two steps: trim first, then compare with the internal texts. " session
// revoked " therefore becomes empty, while "Session Revoked" passes through because the comparison
// is case-sensitive. Tabs and newlines are trimmed as well as spaces.
TEST(ApiErrCallback, UserFacingKickMessage) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"   ", ""},
               {" session revoked ", ""},
               {"TokenKicekdError", ""},
               {"socket receive client kicked offline", ""},
               {"Session Revoked", "Session Revoked"},
               {"\tlogged in on phone\n", "logged in on phone"}};
  for (const auto& c : cases) EXPECT_EQ(userFacingKickMsg(c.in), c.out) << c.in;
}

// Keeps method name and payload as a pair, so a test notices an event that arrives under the wrong
// name even when its JSON is right. This matters because several events carry the same record type
// and would otherwise look alike.
struct FriendRecorder : OnFriendshipListener {
  std::vector<std::pair<std::string, std::string>> calls;
  void OnBlackAdded(const std::string& v) override { calls.emplace_back("OnBlackAdded", v); }
  void OnBlackDeleted(const std::string& v) override { calls.emplace_back("OnBlackDeleted", v); }
  void OnFriendAdded(const std::string& v) override { calls.emplace_back("OnFriendAdded", v); }
  void OnFriendApplicationAccepted(const std::string& v) override { calls.emplace_back("OnFriendApplicationAccepted", v); }
  void OnFriendApplicationAdded(const std::string& v) override { calls.emplace_back("OnFriendApplicationAdded", v); }
  void OnFriendApplicationDeleted(const std::string& v) override { calls.emplace_back("OnFriendApplicationDeleted", v); }
  void OnFriendApplicationRejected(const std::string& v) override { calls.emplace_back("OnFriendApplicationRejected", v); }
  void OnFriendDeleted(const std::string& v) override { calls.emplace_back("OnFriendDeleted", v); }
  void OnFriendInfoChanged(const std::string& v) override { calls.emplace_back("OnFriendInfoChanged", v); }
};

TEST(FriendshipAdapter, RecordsReachTheCurrentListenerAsJsonUnderTheSameName) {
  auto first = std::make_shared<FriendRecorder>();
  std::shared_ptr<OnFriendshipListener> current;  // none yet: events are dropped
  // Captures current by reference, so the adapter asks for the listener at each event. A capture
  // by value would keep the null pointer and the later assignment would have no effect.
  auto sdk = NewOnFriendshipListenerSdk([&] { return current; });
  model_struct::LocalFriend f;
  f.OwnerUserID = "me";
  f.FriendUserID = "you";
  f.CreateTime = 1700000000123;
  // Raised while current is null, so it must leave no trace. Ten events are raised in this test
  // and nine are expected, and the missing one is this.
  sdk->OnFriendAdded(f);
  current = first;  // stored later: visible at once
  sdk->OnFriendAdded(f);
  model_struct::LocalBlack b;
  b.SpaceId = "s1";
  b.BlockUserID = "x";
  sdk->OnBlackDeleted(b);
  model_struct::LocalFriendRequest r;
  r.FromUserID = "a";
  r.HandleResult = -1;
  sdk->OnFriendApplicationRejected(r);
  sdk->OnFriendApplicationAccepted(r);
  sdk->OnFriendApplicationAdded(r);
  sdk->OnFriendApplicationDeleted(r);
  sdk->OnFriendDeleted(f);
  sdk->OnFriendInfoChanged(f);
  sdk->OnBlackAdded(b);
  // An assertion rather than an expectation, as the indexing below would run past the end of a
  // shorter list.
  ASSERT_EQ(first->calls.size(), 9u);
  EXPECT_EQ(first->calls[0].first, "OnFriendAdded");
  auto fj = nlohmann::json::parse(first->calls[0].second);
  // SpaceId was left unset on the friend, so its key is missing altogether, not present with an
  // empty value. The black record below sets it and must show it.
  EXPECT_FALSE(fj.contains("spaceId"));
  // FriendUserID is written under the key "userID", so the key cannot be derived from the member's
  // name.
  EXPECT_EQ(fj["userID"], "you");
  EXPECT_EQ(fj["createTime"], 1700000000123);
  EXPECT_EQ(first->calls[1].first, "OnBlackDeleted");
  EXPECT_EQ(nlohmann::json::parse(first->calls[1].second)["spaceId"], "s1");
  EXPECT_EQ(first->calls[2].first, "OnFriendApplicationRejected");
  EXPECT_EQ(nlohmann::json::parse(first->calls[2].second)["handleResult"], -1);
  EXPECT_EQ(first->calls[3].first, "OnFriendApplicationAccepted");
  EXPECT_EQ(first->calls[4].first, "OnFriendApplicationAdded");
  EXPECT_EQ(first->calls[5].first, "OnFriendApplicationDeleted");
  EXPECT_EQ(first->calls[6].first, "OnFriendDeleted");
  EXPECT_EQ(first->calls[7].first, "OnFriendInfoChanged");
  EXPECT_EQ(first->calls[8].first, "OnBlackAdded");
}

// Every field set, so that each key and its place in the text is checked.
model_struct::LocalFriend FullFriend() {
  // Positional initialisation: the values follow the declaration order of the struct's members.
  // Reordering members there shifts values here, and adjacent members of one type would still
  // compile. The distinct values make such a swap show up in the compared text.
  return {"s1", "me", "you", "pal", 11, 2, "op", "Nick", "ex1", "info1", true};
}
model_struct::LocalBlack FullBlack() {
  return {"s2", "me", "spam", "Bad", "prov", "key", 12, 3, "op", "ex2", "info2"};
}
model_struct::LocalFriendRequest FullRequest() {
  return {"s3", "a", "Ann", "pa", "ka", "b", "Bob", "pb", "kb", -1, "hi", 13, "h", "no", 14, "ex3", "info3"};
}

TEST(FriendshipAdapter, PayloadsCarryTheRecordsOwnKeysInOrder) {
  // The three texts are compared as strings, not as parsed JSON, so key order, number form and
  // spacing all count. A parsed comparison would accept reordered keys.
  const std::string kFriend =
      R"({"spaceId":"s1","ownerUserID":"me","userID":"you","remark":"pal","createTime":11,"addSource":2,)"
      R"("operatorUserID":"op","nickname":"Nick","ex":"ex1","attachedInfo":"info1","isPinned":true})";
  const std::string kBlack =
      R"({"spaceId":"s2","ownerUserID":"me","blockUserID":"spam","nickname":"Bad","avatarProviderId":"prov",)"
      R"("avatarObjectKey":"key","createTime":12,"addSource":3,"operatorUserID":"op","ex":"ex2",)"
      R"("attachedInfo":"info2"})";
  const std::string kRequest =
      R"({"spaceId":"s3","fromUserID":"a","fromNickname":"Ann","fromAvatarProviderId":"pa","fromAvatarObjectKey":"ka",)"
      R"("toUserID":"b","toNickname":"Bob","toAvatarProviderId":"pb","toAvatarObjectKey":"kb","handleResult":-1,)"
      R"("reqMsg":"hi","createTime":13,"handlerUserID":"h","handleMsg":"no","handleTime":14,"ex":"ex3",)"
      R"("attachedInfo":"info3"})";
  auto recorder = std::make_shared<FriendRecorder>();
  auto sdk = NewOnFriendshipListenerSdk([&] { return recorder; });
  // Pairs an event's name with the action that raises it and the text it must produce. The want
  // member is a reference, so the three strings above have to outlive the table. The lambdas
  // capture by reference and run only inside the loop below, while sdk is still alive.
  const struct {
    const char* name;
    std::function<void()> raise;
    const std::string& want;
  } cases[] = {
      {"OnFriendAdded", [&] { sdk->OnFriendAdded(FullFriend()); }, kFriend},
      {"OnFriendDeleted", [&] { sdk->OnFriendDeleted(FullFriend()); }, kFriend},
      {"OnFriendInfoChanged", [&] { sdk->OnFriendInfoChanged(FullFriend()); }, kFriend},
      {"OnBlackAdded", [&] { sdk->OnBlackAdded(FullBlack()); }, kBlack},
      {"OnBlackDeleted", [&] { sdk->OnBlackDeleted(FullBlack()); }, kBlack},
      {"OnFriendApplicationAdded", [&] { sdk->OnFriendApplicationAdded(FullRequest()); }, kRequest},
      {"OnFriendApplicationDeleted", [&] { sdk->OnFriendApplicationDeleted(FullRequest()); }, kRequest},
      {"OnFriendApplicationAccepted", [&] { sdk->OnFriendApplicationAccepted(FullRequest()); }, kRequest},
      {"OnFriendApplicationRejected", [&] { sdk->OnFriendApplicationRejected(FullRequest()); }, kRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->calls.clear();
    c.raise();
    // Exactly one call for each raised event; this also guards the access to element 0.
    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(recorder->calls[0].first, c.name);
    EXPECT_EQ(recorder->calls[0].second, c.want);
  }
  // The documents of the same records say the same.
  EXPECT_EQ(jsonx::Dump(FriendJSON(FullFriend())), kFriend);
  // The adapter's payload and the document built by the matching JSON function must be byte for
  // byte the same, so a key added to only one of them fails here.
  EXPECT_EQ(jsonx::Dump(BlackJSON(FullBlack())), kBlack);
  EXPECT_EQ(jsonx::Dump(FriendRequestJSON(FullRequest())), kRequest);
}

// Makes nine calls, each on a newly made listener, and expects seven entries because the two
// marked silent log nothing. Entries are matched by position, so adding a call in the middle moves
// the indexes of those after it.
TEST(DefaultListeners, LogTheirTextAtWarnLevel) {
  auto hook = std::make_shared<vylog::MemoryHook>();
  vylog::Init(vylog::Level::Debug, "", nullptr, {hook});
  auto ctx = ccontext::Context::Background();
  newEmptyAdvancedMsgListener(ctx)->OnRecvNewMessage(R"({"m":1})");
  newEmptyAdvancedMsgListener(ctx)->OnRecvOnlineOnlyMessage("x");     // silent
  newEmptyConversationListener(ctx)->OnConversationUserInputStatusChanged("x");  // silent
  newEmptyConversationListener(ctx)->OnTotalUnreadMessageCountChanged(7);
  newEmptyConversationListener(ctx)->OnSyncServerStart(true);
  newEmptyGroupListener(ctx)->OnGroupMemberAdded("gm");
  newEmptyFriendshipListener(ctx)->OnBlackAdded("b");
  newEmptyUserListener(ctx)->OnSelfInfoUpdated("u");
  newEmptyCustomBusinessListener(ctx)->OnRecvCustomBusinessMessage("c");
  auto entries = hook->Entries();
  ASSERT_EQ(entries.size(), 7u);
  for (const auto& e : entries) EXPECT_EQ(e.level, vylog::Level::Warn);
  EXPECT_EQ(entries[0].Message, "AdvancedMsgListener is not implemented OnRecvNewMessage");
  EXPECT_EQ(entries[0].fields.at("message"), R"({"m":1})");
  EXPECT_EQ(entries[1].Message, "ConversationListener is not implemented");
  // Compared as a number: the count is logged as a value, not turned into text. The at() lookup
  // throws when the field is missing, so a renamed field fails the test too.
  EXPECT_EQ(entries[1].fields.at("totalUnreadCount"), 7);
  EXPECT_EQ(entries[2].Message, "ConversationListener is not implemented");
  EXPECT_EQ(entries[3].Message, "GroupListener is not implemented");
  EXPECT_EQ(entries[3].fields.at("groupMemberInfo"), "gm");
  EXPECT_EQ(entries[4].Message, "FriendshipListener is not implemented");
  EXPECT_EQ(entries[4].fields.at("blackInfo"), "b");
  EXPECT_EQ(entries[5].Message, "UserListener is not implemented");
  EXPECT_EQ(entries[5].fields.at("userInfo"), "u");
  EXPECT_EQ(entries[6].Message, "CustomBusinessListener is not implemented");
  EXPECT_EQ(entries[6].fields.at("businessMessage"), "c");
  vylog::ResetToDefault();
}

}  // namespace
}  // namespace pc::omb_rix_sdk_callback
