/*
 * Runs authenticated and public platform calls against a local node and checks what is sent, what
 * is returned and what becomes of the session. An authenticated call sends the slot's stored
 * token; on an expired one the slot is refreshed and the call is sent again. The first tests cover
 * how that ends, by success, a dead refresh token, a network failure or a second refusal. The
 * later ones cover the space stamped onto queries and bodies, and inputs refused before sending.
 * Evidence comes from the node's request log, the stored tokens and the events FakeHost collects.
 */
#include <atomic>
#include <thread>

#include "compat/errcode/errcode.h"
#include "compat/platform/transport/http_error.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "fixture.h"
#include "pkg/ccontext/notify_space.h"

namespace pc::api_impl::testing {
namespace {

using platform_session::doPlatformAuthWithRefresh;
using Json = nlohmann::json;

class PlatformSessionTest : public SessionFixture {};

TEST_F(PlatformSessionTest, ConcurrentCallsOnAnExpiredTokenShareOneRefresh) {
  SignIn();
  auth_->AddProtectedEcho("POST", "/platform/space/echo");
  // Read before the calls, so that the difference at the end counts the refreshes made by this
  // test.
  const uint64_t epoch = token_refresh::getTokenRefreshEpochFor(host_.get());
  constexpr int kCalls = 5;
  // Sized in advance so that each thread writes its own element; growing the vector meanwhile
  // would move the elements under the other threads.
  std::vector<platform_session::DataResult> results(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    // i is captured by value because the loop goes on changing it. The references stay valid,
    // since the threads are joined within this scope.
    threads.emplace_back([&, i] {
      results[i] = doPlatformAuthWithRefresh(kCtx, host_.get(), "tid-" + std::to_string(i), "POST",
                                             "/platform/space/echo", Json{{"i", i}});
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(results[i]) << i << ": " << errs::Text(results[i].error());
    // The echo returns the headers it received, so this is the token of the successful send, the
    // one issued by the refresh.
    EXPECT_EQ(Json::parse(*results[i])["headers"]["Atk"], "atk-1");
  }
  auto refreshes = RequestsTo(devnode::kRefreshRoutePath);
  ASSERT_EQ(refreshes.size(), 1u);
  EXPECT_EQ(Json::parse(refreshes[0].body), Json({{"refreshToken", "rtk-0"}}));
  EXPECT_TRUE(refreshes[0].Header("Tid").has_value());
  // The refresh token travels in the body, and the stale access token is not sent along.
  EXPECT_FALSE(refreshes[0].Header("Atk").has_value());
  EXPECT_EQ(StoredTokens().AccessToken, "atk-1");
  EXPECT_EQ(StoredTokens().RefreshToken, "rtk-1");
  EXPECT_EQ(token_refresh::getTokenRefreshEpochFor(host_.get()), epoch + 1);
  EXPECT_TRUE(host_->invalidEvents.empty());
}

TEST_F(PlatformSessionTest, DeadRefreshEndsTheSessionAndLaterCallsSendNothing) {
  SignIn();
  auth_->AddProtectedEcho("POST", "/platform/space/echo");
  // The node refuses the refresh itself. The call then returns this 1503, not the 1501 that
  // started the refresh.
  auth_->ScriptRefresh({devnode::RefreshStep::Fail(1503, "TOKEN_INVALID", "token invalid")});
  auto r = doPlatformAuthWithRefresh(kCtx, host_.get(), "t1", "POST", "/platform/space/echo", Json::object());
  ASSERT_FALSE(r);
  auto cb = Reported(r.error());
  EXPECT_EQ(cb.code, 1503);
  EXPECT_EQ(cb.str_code, "TOKEN_INVALID");
  EXPECT_EQ(cb.msg, "token invalid");
  EXPECT_EQ(auth_->Count("POST", devnode::kRefreshRoutePath), 1u);
  ASSERT_EQ(host_->invalidEvents.size(), 1u);
  // The text comparison works because nlohmann::json keeps object keys sorted, whatever order they
  // were added in.
  EXPECT_EQ(host_->invalidEvents[0].dump(), R"({"accountId":"acc1","code":1503,"msg":"token invalid","nodeId":"n1"})");

  // The log size is noted here, so an unchanged size after the second call proves that it stopped
  // at the token check.
  const size_t sent = node_->log().Count();
  auto again = doPlatformAuthWithRefresh(kCtx, host_.get(), "t2", "POST", "/platform/space/echo", Json::object());
  ASSERT_FALSE(again);
  EXPECT_EQ(CodeOf(again.error()), errcode::kNotLoggedIn);
  EXPECT_EQ(node_->log().Count(), sent);
}

TEST_F(PlatformSessionTest, RefreshNetworkFailureKeepsTheSessionAndReturnsTheExpiredError) {
  SignIn();
  auth_->AddProtectedEcho("POST", "/platform/space/echo");
  // Six failures cover the first attempt and five retries, which matches the five waits below: 1,
  // 2, 4, 8 and 16 seconds, 31 in all.
  auth_->ScriptRefresh(std::vector<devnode::RefreshStep>(6, devnode::RefreshStep::Network()));
  platform_session::DataResult r;
  // Runs on its own thread because the call blocks in its back-off until this thread moves the
  // fake clock.
  std::thread call([&] { r = doPlatformAuthWithRefresh(kCtx, host_.get(), "t", "POST", "/platform/space/echo", {}); });
  for (int secs : {1, 2, 4, 8, 16}) {
    // Waiting for the timers comes first: if the clock moved before the back-off was armed, that
    // step would be lost and the call could wait forever.
    ASSERT_TRUE(clock_->WaitForTimers(2));  // the back-off and the refresh's deadline
    clock_->Advance(std::chrono::seconds(secs));
  }
  call.join();
  ASSERT_FALSE(r);
  auto he = transport::AsHTTPError(r.error());
  ASSERT_TRUE(he);
  // The caller gets the answer to its own request, not the network error. A refresh that never got
  // an answer says nothing about the refresh token, so the slot and the session stay as they were.
  EXPECT_EQ(he->Code, 1501);
  EXPECT_EQ(auth_->Count("POST", devnode::kRefreshRoutePath), 6u);
  EXPECT_EQ(StoredTokens().AccessToken, "atk-old");
  EXPECT_TRUE(host_->invalidEvents.empty());
  EXPECT_TRUE(host_->active);
}

TEST_F(PlatformSessionTest, AnExpiredTokenAfterTheRefreshEndsTheSession) {
  SignIn();
  // This answer ignores the token, so the call is refused even after a successful refresh. That
  // makes two sends around one refresh, after which the session ends with 1501 instead of going
  // round again.
  node_->routes().Script("POST", "/platform/space/stale",
                         {.body = R"({"code":1501,"strCode":"TOKEN_EXPIRED","message":"token expired"})"});
  auto r = doPlatformAuthWithRefresh(kCtx, host_.get(), "t", "POST", "/platform/space/stale", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), 1501);
  EXPECT_EQ(auth_->Count("POST", devnode::kRefreshRoutePath), 1u);
  EXPECT_EQ(RequestsTo("/platform/space/stale").size(), 2u);
  ASSERT_EQ(host_->invalidEvents.size(), 1u);
  EXPECT_EQ(host_->invalidEvents[0]["code"], 1501);
}

TEST_F(PlatformSessionTest, ATokenRefusedAgainAfterAnotherTasksRefreshIsRefreshedOnceMore) {
  SignIn();
  // The call's first send meets 1501 while another task refreshes the slot; the node then
  // revokes that new token too, so the call's second send meets 1501 again.
  std::atomic<int> sends{0};
  // On the first send the other task obtains "atk-1" and "rtk-1", then the node switches to
  // "atk-revoked". The request carried "atk-old" and gets 1501. The second send uses "atk-1" from
  // the slot and gets 1501 too. Now the call refreshes with "rtk-1", receives "atk-2", and the
  // third send succeeds.
  node_->routes().Handle("POST", "/platform/space/rotating", [this, &sends](const devnode::NodeRequest& req) {
    if (sends++ == 0) {
      // Called inside the handler, so the refresh is complete before the waiting call sees its
      // 1501.
      EXPECT_EQ(token_refresh::refreshTokenSingleFlightFor("other-task", host_.get()), nullptr);
      // The refresh token is left as it is, so just the access token is revoked and the next
      // refresh can still succeed.
      auth_->SetTokens("atk-revoked", auth_->RefreshToken());
    }
    const bool current = req.Header("Atk").value_or("") == auth_->AccessToken();
    return devnode::NodeResponse::Json(
        200, current ? R"({"code":0,"data":{"ok":1}})" : R"({"code":1501,"strCode":"TOKEN_EXPIRED","message":"x"})");
  });
  auto r = doPlatformAuthWithRefresh(kCtx, host_.get(), "t", "POST", "/platform/space/rotating", Json::object());
  ASSERT_TRUE(r) << errs::Text(r.error());
  EXPECT_EQ(*r, R"({"ok":1})");
  EXPECT_EQ(sends.load(), 3);
  auto refreshes = RequestsTo(devnode::kRefreshRoutePath);
  ASSERT_EQ(refreshes.size(), 2u);
  // The second refresh must use the token issued by the first; sending "rtk-0" again would mean
  // the slot was not read anew.
  EXPECT_EQ(Json::parse(refreshes[1].body), Json({{"refreshToken", "rtk-1"}}));
  EXPECT_EQ(StoredTokens().AccessToken, "atk-2");
  EXPECT_TRUE(host_->invalidEvents.empty());
}

TEST_F(PlatformSessionTest, TokenCodesOfACallEndTheSessionOthersDoNot) {
  struct Case {
    int code;
    bool ends;
  } cases[] = {{1504, true}, {1505, true}, {1502, true}, {1400, false}, {50000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A new host per case, because FakeHost records one session-invalid event in its life and a
    // later case would seem to raise none.
    host_ = std::make_shared<FakeHost>();
    host_->endpoints.PlatformAPI = node_->url();
    // Signing in again restores the slot, since a case that ended the session would otherwise
    // leave the next one without a usable token.
    SignIn();
    node_->routes().Script("POST", "/platform/space/code",
                           {.body = Json({{"code", c.code}, {"strCode", "X"}, {"message", "m"}}).dump()});
    auto r = doPlatformAuthWithRefresh(kCtx, host_.get(), "t", "POST", "/platform/space/code", Json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(CodeOf(r.error()), c.code);
    EXPECT_EQ(host_->invalidEvents.size(), c.ends ? 1u : 0u);
  }
  // Counted over the whole table: none of these codes leads to a refresh, whether or not it ends
  // the session.
  EXPECT_EQ(auth_->Count("POST", devnode::kRefreshRoutePath), 0u);
}

TEST_F(PlatformSessionTest, StampsTheCallSpaceOntoQueriesAndBodies) {
  SignIn("atk-current");
  auth_->AddProtectedEcho("GET", "/platform/space/x/list");
  auth_->AddProtectedEcho("POST", "/platform/space/foo");
  auth_->AddProtectedEcho("POST", "/platform/node/auth/login/loginWithPwd");
  auth_->AddProtectedEcho("POST", "/platform/space/member/profileUpdate");
  ccontext::NotifySpaceBinding bind("s1");

  // The method is given in lower case and still reaches the GET route. The existing query is kept
  // and the space is joined to it with '&'.
  auto get = doPlatformAuthWithRefresh(kCtx, host_.get(), "t", "get", "/platform/space/x/list?page=1");
  ASSERT_TRUE(get) << errs::Text(get.error());
  auto echo = Json::parse(*get);
  EXPECT_EQ(echo["query"], "page=1&spaceId=s1");
  EXPECT_EQ(echo["headers"]["Pid"], "7");
  EXPECT_EQ(echo["headers"]["Did"], "dev-device");
  EXPECT_EQ(echo["headers"]["Tid"], "t");

  struct BodyCase {
    const char* path;
    std::optional<Json> body;
    const char* sent;
  } cases[] = {
      {"/platform/space/foo", Json::parse(R"({"a":1})"), R"({"a":1,"spaceId":"s1"})"},
      {"/platform/space/foo", Json::parse("[1]"), "[1]"},
      {"/platform/space/foo", std::nullopt, R"({"spaceId":"s1"})"},
      {"/platform/space/foo", Json::parse(R"({"spaceId":" "})"), R"({"spaceId":"s1"})"},
      {"/platform/space/foo", Json::parse(R"({"spaceId":7})"), R"({"spaceId":"s1"})"},
      {"/platform/space/foo", Json::parse(R"({"spaceId":"other"})"), R"({"spaceId":"other"})"},
      {"/platform/space/foo", Json::parse(R"({"id":9007199254740993,"u":18446744073709551615})"),
       R"({"id":9007199254740993,"spaceId":"s1","u":18446744073709551615})"},
      {"/platform/node/auth/login/loginWithPwd", Json::parse(R"({"a":1})"), R"({"a":1})"},
      {"/platform/space/member/profileUpdate", Json::parse(R"({"a":1})"), R"({"a":1})"},
  };
  // A missing body becomes an object with just the space. A blank or numeric spaceId is replaced,
  // "other" is kept, an array passes unchanged, and the last two paths are exempt. bodyRaw is
  // compared as text, so the large integers must survive digit for digit: 18446744073709551615 is
  // the uint64 maximum and would not fit a signed type.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    auto r = doPlatformAuthWithRefresh(kCtx, host_.get(), "t", "POST", c.path, c.body);
    ASSERT_TRUE(r) << errs::Text(r.error());
    EXPECT_EQ(Json::parse(*r)["bodyRaw"], c.sent);
  }
}

// The text path hands values on undecoded: the body as written (rewritten only to stamp the
// space), the answer's data as the server wrote it. Its first call meets an expired token.
TEST_F(PlatformSessionTest, TextBodiesAndAnswersKeepEveryValueAsWritten) {
  SignIn();
  auth_->AddProtectedEcho("POST", "/platform/space/foo");
  ccontext::NotifySpaceBinding bind("s1");
  struct Case {
    std::optional<std::string> body;
    const char* sent;
  } cases[] = {
      {R"( {"a" : 1.50, "big":123456789012345678901234567890} )",
       R"({"a":1.50,"big":123456789012345678901234567890,"spaceId":"s1"})"},
      {R"({"spaceId":"other", "n" : 1e2})", R"({"spaceId":"other", "n" : 1e2})"},
      {R"({"spaceId":" ","z":[1, 2],"spaceId":7})", R"({"z":[1, 2],"spaceId":"s1"})"},
      {R"({"spaceId":"x","spaceId":""})", R"({"spaceId":"s1"})"},
      {"{}", R"({"spaceId":"s1"})"},
      {std::nullopt, R"({"spaceId":"s1"})"},
      {"[1, 2]", "[1, 2]"},
  };
  // Stamping drops the blanks between members but not the spelling of values, so 1.50 stays 1.50,
  // and the space is appended last rather than sorted in. A body with a usable space goes out byte
  // for byte. With repeated keys the last one decides: "x" followed by "" counts as blank, so both
  // are removed and "s1" is added.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    auto r = platform_session::doPlatformAuthWithRefreshText(kCtx, host_.get(), "t", "POST", "/platform/space/foo",
                                                             c.body);
    ASSERT_TRUE(r) << errs::Text(r.error());
    EXPECT_EQ(Json::parse(*r)["bodyRaw"], c.sent);
  }
  EXPECT_EQ(auth_->Count("POST", devnode::kRefreshRoutePath), 1u);

  // The digits exceed what a double or 64-bit integer can hold, so decoding and writing them again
  // would change them.
  const std::string data =
      R"({"n" : 123456789012345678901234567890, "d":[0.10000000000000000000000000000000000001, -98765432109876543210]})";
  struct Answer {
    std::string body;
    std::string data;
  } answers[] = {
      {R"({"code":0,"data":)" + data + "}", data},
      {R"({"data":1,"code":0,"data":)" + data + "}", data},  // the last one, as the decoded envelope has it
      {R"({"code":0,"data":null})", ""},
      {R"({"code":0})", ""},
      {R"({"code":0,"data":"t\u00e9xt"})", R"("t\u00e9xt")"},
  };
  // A null data and an absent one both come back as empty text. The escaped letter in the last
  // case stays escaped and keeps its quotes, since the value is cut out and not decoded.
  for (const auto& a : answers) {
    SCOPED_TRACE(a.body);
    node_->routes().Script("POST", "/platform/space/exact", {.body = a.body});
    auto r = platform_session::doPlatformAuthWithRefreshText(kCtx, host_.get(), "t", "POST", "/platform/space/exact",
                                                             "{}");
    ASSERT_TRUE(r) << errs::Text(r.error());
    EXPECT_EQ(*r, a.data);
  }
}

TEST_F(PlatformSessionTest, GetQueriesAreStampedPercentEncodedAndOnlyOnce) {
  SignIn("atk-current");
  auth_->AddProtectedEcho("GET", "/platform/space/q");
  // No space is bound here, so the instance's own is used. It is trimmed to "a b&c=d" and then
  // encoded as a%20b%26c%3Dd; a raw '&' or '=' would be read as the start of another parameter.
  host_->uiSpace = " a b&c=d ";
  struct Case {
    const char* path;
    const char* query;
  } cases[] = {{"/platform/space/q", "spaceId=a%20b%26c%3Dd"},
               {"/platform/space/q?x=1", "x=1&spaceId=a%20b%26c%3Dd"},
               {"/platform/space/q?spaceId=mine", "spaceId=mine"}};
  // The last case already names a space, so nothing is added and "mine" is kept.
  for (const auto& c : cases) {
    auto r = doPlatformAuthWithRefresh(kCtx, host_.get(), "t", "GET", c.path);
    ASSERT_TRUE(r) << errs::Text(r.error());
    EXPECT_EQ(Json::parse(*r)["query"], c.query);
  }
}

TEST_F(PlatformSessionTest, PublicPostsCarryNoTokenAndNoSpace) {
  node_->routes().Script("POST", "/platform/node/auth/login/loginWithPwd", {.body = R"({"code":0,"data":{"ok":1}})"});
  // The instance has a space, so the unchanged body below shows that a public post does not add
  // it. There is no sign-in either, so the call cannot depend on a stored token.
  host_->uiSpace = "s1";
  auto r = platform_session::postPlatformPublicFrom(kCtx, host_.get(), "tid-p", "/platform/node/auth/login/loginWithPwd",
                                                    Json{{"a", 1}});
  ASSERT_TRUE(r) << errs::Text(r.error());
  EXPECT_EQ(*r, R"({"ok":1})");
  auto sent = RequestsTo("/platform/node/auth/login/loginWithPwd");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"a":1})");
  EXPECT_FALSE(sent[0].Header("Atk"));
  EXPECT_EQ(sent[0].Header("Tid").value_or(""), "tid-p");
}

TEST_F(PlatformSessionTest, BadInputsFailBeforeAnythingIsSent) {
  // No stored token.
  auto r = doPlatformAuthWithRefresh(kCtx, host_.get(), "t", "POST", "/platform/space/echo", Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(CodeOf(r.error()), errcode::kNotLoggedIn);
  // No instance.
  auto none = doPlatformAuthWithRefresh(kCtx, nullptr, "t", "POST", "/platform/space/echo", Json::object());
  // The slot has no token at this point either, so the missing instance is reported ahead of it.
  EXPECT_EQ(CodeOf(none.error()), errcode::kCoreNotReady);
  // Blank platform address.
  SignIn();
  // The slot now has a token, which leaves the blank address as the reason for kArgs.
  host_->endpoints.PlatformAPI = "  ";
  auto blank = doPlatformAuthWithRefresh(kCtx, host_.get(), "t", "POST", "/platform/space/echo", Json::object());
  EXPECT_EQ(CodeOf(blank.error()), errcode::kArgs);
  // This variant takes the address as an argument instead of asking a host, and applies the same
  // blank check.
  auto pub = platform_session::postPlatformPublicOn(kCtx, "t", "n1", " ", "/platform/node/auth/x", Json::object());
  EXPECT_EQ(CodeOf(pub.error()), errcode::kArgs);
  // Covers all four calls above; SignIn itself sends nothing.
  EXPECT_EQ(node_->log().Count(), 0u);
}

TEST_F(PlatformSessionTest, RecordsTheNodeVersionOfEveryAnswer) {
  SignIn("atk-current");
  // The version is padded to show that it is trimmed before it is stored.
  node_->routes().Script("POST", "/platform/space/v", {.body = R"({"code":0,"data":null})", .node_ver = " 9.1 "});
  auto r = doPlatformAuthWithRefresh(kCtx, host_.get(), "t", "POST", "/platform/space/v", Json::object());
  ASSERT_TRUE(r) << errs::Text(r.error());
  EXPECT_EQ(*r, "");
  // Read straight from the store, under a key that ends in the node id, so versions of different
  // nodes do not overwrite each other.
  auto stored = kv::GetRaw("_prod_serverNodeVer_n1");
  ASSERT_TRUE(stored) << errs::Text(stored.error());
  EXPECT_EQ(*stored, "9.1");
}

TEST(PlatformSpacePaths, ExemptPathsCarryNoSpace) {
  struct Case {
    const char* path;
    bool skips;
  } cases[] = {{"/platform/node/auth/login/loginWithPwd", true},
               {"/platform/node/account/info", true},
               {"/platform/space/member/profileUpdate", true},
               {"/platform/space/inviteCode/recognize?x=1", true},
               {"/member/profileUpdat", false},
               {"/platform/space/list?next=/platform/node/auth/", false},
               {"/platform/space/conversation/set", false}};
  // The query is left out of the match: "recognize?x=1" is exempt, while an exempt path inside
  // "next=" does not count. "/member/profileUpdat" is one letter short of an exempt ending and so
  // still carries a space.
  for (const auto& c : cases) EXPECT_EQ(platform_session::platformPathSkipsSpace(c.path), c.skips) << c.path;
}

}  // namespace
}  // namespace pc::api_impl::testing
