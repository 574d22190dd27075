/*
 * Checks how errors are read as token codes and what those codes do to a signed-in session. The
 * TokenCodes tests need no session: they pass errors and texts straight to the readers. The
 * TokenSessionTest cases sign a fake host in first, hand an error to the engine or the platform
 * handler, then look at the stored tokens and at what the host recorded. A code may be ignored,
 * cured by a refresh or end the session, depending on the code, on where the error came from and
 * on the relogin window.
 */
#include "../../core/platform_session/fixture.h"
#include "compat/errcode/errcode.h"
#include "compat/platform/transport/http_error.h"
#include "export/api_impl/auth/token_session/token_session.h"

namespace pc::api_impl::testing {
namespace {

using namespace std::chrono_literals;
using namespace token_session;

TEST(TokenCodes, ReadsTheCodeOfEachKindOfError) {
  i18n::SetCurrentLanguage("en-US");
  struct Case {
    const char* name;
    errs::Error err;
    int64_t code;
    std::string text;
    bool found, tokenError, dead;
  } cases[] = {
      {"none", nullptr, 0, "", false, false, false},
      {"platform", errs::WrapMsg(transport::NewHTTPError(1502, "TOKEN_INVALID", " bad "), "call"), 1502, "bad", true,
       false, true},
      {"platform str code", transport::NewHTTPError(1504, " S ", " "), 1504, "S", true, false, false},
      {"host", errcode::New(errcode::kNotLoggedIn), 50102, "Not signed in", true, false, false},
      {"engine", errs::NewCodeError(1506, " kicked ")->Wrap(), 1506, "kicked", true, true, true},
      {"engine 1505", errs::NewCodeError(1505, "x"), 1505, "x", true, true, false},
      {"plain", errs::New(" plain "), 0, "plain", false, false, false},
  };
  // Wrapping does not hide a code, and a blank message falls back to the trimmed string code, so "
  // S " gives "S". Only engine errors count as token errors here: platform 1502 is dead without
  // being one, and engine 1505 is one without being dead.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = extractTokenBizCode(c.err);
    EXPECT_EQ(t.code, c.code);
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.found, c.found);
    EXPECT_EQ(isOmbrixTokenError(c.err), c.tokenError);
    EXPECT_EQ(refreshCredentialDeadCode(c.err).found, c.dead);
  }
}

TEST(TokenCodes, StockKickedOfflineTextsAreNotShown) {
  for (const char* stock : {"session revoked", " TokenKickedError ", "socket receive client kicked offline", "  "}) {
    EXPECT_EQ(kickedOfflineUserText(stock), "") << stock;
  }
  EXPECT_EQ(kickedOfflineUserText(" signed in elsewhere "), "signed in elsewhere");
}

class TokenSessionTest : public SessionFixture {};

// The same kick is sent twice, inside the window and after it, so only the clock explains the
// different outcome.
TEST_F(TokenSessionTest, KickedOfflineIsIgnoredDuringTheReloginWindowOnly) {
  SignIn();
  host_->hasBridge = true;
  token_refresh::beginTokenRelogin(host_.get());
  const auto kicked = errs::NewCodeError(1506, "session revoked");
  handleOmbrixTokenError(host_.get(), kicked);
  EXPECT_TRUE(host_->bridgeKicked.empty());
  EXPECT_EQ(StoredTokens().AccessToken, "atk-old");
  clock_->Advance(8s);
  handleOmbrixTokenError(host_.get(), kicked);
  // The bridge receives the raw text, although kickedOfflineUserText would blank this one for the
  // user.
  EXPECT_EQ(host_->bridgeKicked, std::vector<std::string>{"session revoked"});
  EXPECT_TRUE(host_->bridgeInvalid.empty());
  EXPECT_FALSE(session::LoadSlotTokens("n1", "acc1")) << "a dead session keeps no tokens";
}

// Engine code 1504 is not dead in itself, so it leads to a refresh. The refresh is refused with
// 1502, which is dead, and the event carries that code and message, not the engine's 1504.
TEST_F(TokenSessionTest, EngineTokenErrorRefreshesAndEndsTheSessionOnADeadCredential) {
  SignIn();
  auth_->ScriptRefresh({devnode::RefreshStep::Fail(1502, "TOKEN_INVALID", "token invalid")});
  handleOmbrixTokenError(host_.get(), errs::NewCodeError(1504, "send failed"));
  EXPECT_EQ(auth_->Count("POST", devnode::kRefreshRoutePath), 1u);
  ASSERT_EQ(host_->invalidEvents.size(), 1u);
  EXPECT_EQ(host_->invalidEvents[0].dump(), R"({"accountId":"acc1","code":1502,"msg":"token invalid","nodeId":"n1"})");
  EXPECT_FALSE(host_->active);
  EXPECT_EQ(host_->logouts, 1);
}

TEST_F(TokenSessionTest, CuredOrUnrelatedErrorsLeaveTheSession) {
  SignIn();
  handleOmbrixTokenError(host_.get(), errs::NewCodeError(1501, "expired"));  // refreshed
  EXPECT_EQ(StoredTokens().AccessToken, "atk-1");
  handleOmbrixTokenError(host_.get(), errs::New("1502 in text only"));
  handlePlatformHTTPErrorOn(host_.get(), transport::NewHTTPError(1400, "X", "y"));
  // The code is a dead one, but the platform handler ignores it because the error is not a
  // platform HTTP error.
  handlePlatformHTTPErrorOn(host_.get(), errs::NewCodeError(1502, "engine, not platform"));
  EXPECT_TRUE(host_->invalidEvents.empty());
  EXPECT_TRUE(host_->active);
  // Unlike 1400, code 1505 from the platform is reported, and its blank message is replaced by the
  // string code.
  handlePlatformHTTPErrorOn(host_.get(), transport::NewHTTPError(1505, "S", " "));
  ASSERT_EQ(host_->invalidEvents.size(), 1u);
  EXPECT_EQ(host_->invalidEvents[0]["msg"], "S");
}

}  // namespace
}  // namespace pc::api_impl::testing
