/*
 * Pins down how errors of several kinds become the code, string code and message handed to a
 * callback. CallbackError walks the wrapped chain, and the tests fix which link wins when several
 * match: a compat error or coded error is preferred to a cancellation. Messages come from the
 * translation table in the language current when the error is made, so the language is state
 * shared by all these tests.
 */
#include <gtest/gtest.h>

#include "compat/errcode/errcode.h"
#include "pkg/i18n/i18n.h"
#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::errcode {
namespace {

class ErrcodeTest : public ::testing::Test {
 protected:
  // The language is process-wide. Without this reset a test that switches to Chinese would break
  // the English texts expected by the next one.
  void TearDown() override { i18n::SetCurrentLanguage("en-US"); }
};

TEST_F(ErrcodeTest, CallbackErrorRules) {
  // The message falls back in steps: code 7 without a message gives its detail "x", and without a
  // detail its text "7 ". Codes must fit 32 bits: 2147483647 is kept, but 1 << 32 becomes 50999,
  // since cutting it down would leave 0, the code for no error.
  struct Case {
    const char* name;
    errs::Error err;
    int32_t code;
    std::string str_code;
    std::string msg;
  } cases[] = {
      {"none", nullptr, 0, "", ""},
      {"coded", sdkerrs::ErrArgs(), 10002, "SDKERR_10002", "Invalid input arguments"},
      {"coded wrapped", errs::WrapMsg(sdkerrs::ErrArgs()->WrapMsg("x"), "y"), 10002, "SDKERR_10002",
       "Invalid input arguments"},
      {"empty msg uses detail", errs::NewCodeError(7, "")->WithDetail("x"), 7, "SDKERR_7", "x"},
      {"empty msg and detail uses text", errs::NewCodeError(7, ""), 7, "SDKERR_7", "7 "},
      {"negative code keeps sign", errs::NewCodeError(-5, "m"), -5, "SDKERR_-5", "m"},
      {"widest code that fits", errs::NewCodeError(2147483647, "m"), 2147483647, "SDKERR_2147483647", "m"},
      {"code wider than 32 bits", errs::NewCodeError(int64_t{1} << 32, "m"), 50999, "err_core_unknown", "m"},
      {"negative code wider than 32 bits", errs::NewCodeError(-(int64_t{1} << 31) - 1, "m"), 50999,
       "err_core_unknown", "m"},
      {"compat wins over deeper coded",
       errs::WrapMsg(std::make_shared<errs::ErrorWrapper>(New(kConvGone), "x"), "y"), kConvGone,
       "err_conv_gone", "Conversation not found"},
      {"cancel", errs::WrapMsg(errs::Canceled(), "call"), 50104, "NET_CANCELED", ""},
      {"deadline", errs::DeadlineExceeded(), 50105, "NET_TRANSPORT", "Network error, please retry"},
      {"anything else", errs::New("boom"), 50999, "err_core_unknown", "Unknown error"},
  };
  for (auto& c : cases) {
    CallbackResult r = CallbackError(c.err);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.str_code, c.str_code) << c.name;
    EXPECT_EQ(r.msg, c.msg) << c.name;
  }
}

TEST_F(ErrcodeTest, RuleOrderInMixedChains) {
  // A link that reports itself as the cancellation and wraps a coded error: the coded error wins.
  struct CancelOverCoded final : errs::ErrorBase {
    std::string Text() const override { return "cancelled"; }
    errs::Error Unwrap() const override { return sdkerrs::ErrNetwork(); }
    // Matching here is decided by IsTarget alone; no cancellation is present further down the
    // chain.
    bool IsTarget(const errs::Error& t) const override { return t == errs::Canceled(); }
  };
  errs::Error mixed = std::make_shared<CancelOverCoded>();
  // Confirms that the chain does match the cancellation, so that the next check really shows the
  // coded error taking precedence over 50104.
  ASSERT_TRUE(errs::Is(mixed, errs::Canceled()));
  EXPECT_EQ(CallbackError(mixed).code, 10000);

  // A CompatError whose chain also holds a cancellation keeps its own values.
  struct CompatOverCancel final : errs::ErrorBase {
    std::string Text() const override { return "x"; }
    errs::Error Unwrap() const override { return New(kUpCancel); }
    bool IsTarget(const errs::Error& t) const override { return t == errs::Canceled(); }
  };
  EXPECT_EQ(CallbackError(std::make_shared<CompatOverCancel>()).code, kUpCancel);
}

TEST_F(ErrcodeTest, TableMessages) {
  EXPECT_EQ(New(kNotImplemented)->Msg, "not implemented");
  EXPECT_EQ(New(kNotImplemented)->StrCode, "OMBRIX_COMPAT_NOT_IMPLEMENTED");
  // A cancellation has no message, so a host has nothing to display for it.
  EXPECT_EQ(New(kNetCanceled)->Msg, "");
  EXPECT_EQ(New(kNetTransport)->Msg, "Network error, please retry");
  EXPECT_EQ(NewArgs()->Code, 50110);
  EXPECT_EQ(NewArgs()->Text(), "Invalid parameters");
  // A code missing from the table still yields an error, with the string code for unknown ones.
  EXPECT_EQ(New(12345)->StrCode, "err_core_unknown");
  EXPECT_EQ(StrCodeOf(50132), "err_media_cas");
  // The screen-capture codes carry their translated texts.
  struct Shot {
    int32_t code;
    const char* strCode;
    const char* msg;
  } shots[] = {{kShotFail, "err_shot_fail", "Screenshot failed"},
               {kShotUnavail, "err_shot_unavail", "Screenshot not supported"},
               {kShotPerm, "err_shot_perm", "Screenshot permission denied"},
               {kShotNoDisp, "err_shot_no_disp", "Display not found"}};
  for (const auto& s : shots) {
    EXPECT_EQ(New(s.code)->StrCode, s.strCode);
    EXPECT_EQ(New(s.code)->Msg, s.msg);
  }
  // The table above compares names and texts only, so the first and last number of the group are
  // fixed here.
  EXPECT_EQ(kShotFail, 50160);
  EXPECT_EQ(kShotNoDisp, 50163);
}

TEST_F(ErrcodeTest, KeepsTheLanguageItWasMadeIn) {
  i18n::SetCurrentLanguage("zh-CN");
  CompatErrorPtr e = New(kNotLoggedIn);
  i18n::SetCurrentLanguage("en-US");
  // The text was looked up in New, so the later language switch does not alter an error that
  // already exists.
  EXPECT_EQ(e->Msg, "未登录");
  EXPECT_EQ(New(kNotLoggedIn)->Msg, "Not signed in");
}

TEST_F(ErrcodeTest, LoginTokenMissingIsMadeWhenRaised) {
  i18n::SetCurrentLanguage("zh-CN");
  // The error has to be built at each raise. One shared instance would keep the language of its
  // first use.
  errs::Error e = errs::WrapMsg(LoginTokenMissing(), "login");
  EXPECT_TRUE(IsLoginTokenMissing(e));
  EXPECT_EQ(CallbackError(e).msg, "登录凭证缺失");
  EXPECT_FALSE(IsLoginTokenMissing(New(kTaskGone)));
  EXPECT_FALSE(IsLoginTokenMissing(nullptr));
  // The same code and string code from elsewhere (a server's own 50141) are not the missing token.
  EXPECT_FALSE(IsLoginTokenMissing(New(kLoginToken)));
  EXPECT_FALSE(IsLoginTokenMissing(errs::WrapMsg(NewRaw(kLoginToken, "err_login_token", "from server"), "x")));
  EXPECT_EQ(CallbackError(LoginTokenMissing()).code, kLoginToken);
}

TEST_F(ErrcodeTest, AsAndUpCancel) {
  CompatErrorPtr out;
  EXPECT_FALSE(AsCompatError(nullptr, &out));
  // Without a place to store the result the answer is false, even though the error would match.
  EXPECT_FALSE(AsCompatError(New(kArgs), nullptr));
  EXPECT_TRUE(AsCompatError(errs::WrapMsg(New(kArgs), "x"), &out));
  EXPECT_EQ(out->Code, kArgs);

  // Either the code or the exact string code is enough. A trailing space spoils the match, and a
  // plain error with the same text is no compat error.
  EXPECT_TRUE(IsUpCancel(NewRaw(50130, "anything", "")));
  EXPECT_TRUE(IsUpCancel(NewRaw(0, "err_up_cancel", "")));
  EXPECT_FALSE(IsUpCancel(NewRaw(0, "err_up_cancel ", "")));
  EXPECT_FALSE(IsUpCancel(errs::New("err_up_cancel")));
}

}  // namespace
}  // namespace pc::errcode
