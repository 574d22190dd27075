// The two safe-check calls and the forgotten password's first call on the real cores, with the
// fake clock: what the checks refuse before answering "not implemented", an idle sign-in that has
// lost its password, and what AuthResetPasswordSubmitEmail leaves in the task.
#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/forget_pwd_task.h"
#include "signin_fixture.h"

namespace pc::api_impl::signin {
namespace {

using namespace std::chrono_literals;
using devnode::LoginAnswer;

// The bound reset task is reached through free functions, not through a core or the node, so
// nothing in the base fixture's teardown here clears it. Resetting it on both sides of each test
// keeps a bound id from leaking between tests; NoCoreIsNotReady, for one, expects a blank id.
class SafeCheckAndResetTest : public SignInFixture {
 protected:
  void SetUp() override {
    SignInFixture::SetUp();
    resetForgetPwdTaskForTest();
  }
  void TearDown() override {
    resetForgetPwdTaskForTest();
    SignInFixture::TearDown();
  }

  using Call = void (core::Core::*)(const std::string&, const std::string&, api_intf::RltCallbackPtr);
  // The three calls share one signature, so a member pointer picks the one to run. The sink is
  // shared with the core as the callback, and Wait turns the callback's answer into a return
  // value.
  static Answer Run(const core::CorePtr& c, Call call, const std::string& params, const std::string& tId = "") {
    auto sink = std::make_shared<AnswerRecorder>();
    ((*c).*call)(params, tId, sink);
    return sink->Wait();
  }
  static Answer CheckSend(const core::CorePtr& c, std::string_view taskId) {
    return Run(c, &core::Core::AuthLoginSafeCheckSend, nlohmann::json{{"taskId", taskId}}.dump());
  }
  static Answer CheckVerify(const core::CorePtr& c, std::string_view taskId) {
    return Run(c, &core::Core::AuthLoginSafeCheckVerify, nlohmann::json{{"taskId", taskId}, {"smsCode", "1"}}.dump());
  }
  static Answer Submit(const core::CorePtr& c, std::string_view taskId, std::string_view email,
                       const std::string& tId = "") {
    return Run(c, &core::Core::AuthResetPasswordSubmitEmail,
               nlohmann::json{{"taskId", taskId}, {"email", email}}.dump(), tId);
  }

  // Copies the task out inside the callback, so the tests compare a snapshot. The callback's
  // nullptr stands for success; if the lookup answers an error instead, the expectation fails and
  // a default context may come back.
  static ForgetPwdTaskContext ResetTask(std::string_view taskId) {
    ForgetPwdTaskContext out;
    EXPECT_EQ(withForgetPwdTask(taskId, [&](const ForgetPwdTaskContext& c) -> errs::Error {
                out = c;
                return nullptr;
              }),
              nullptr);
    return out;
  }
};

// Send and verify differ in what they need from the task: once idle, send answers that the task is
// gone, while verify still gets as far as "not implemented" and the id stays bound.
TEST_F(SafeCheckAndResetTest, AnIdleFailedPasswordSignInLosesWhatTheSendNeedsButNotTheTask) {
  auto core = AddNodeCore();
  node_.auth().ScriptLogin({LoginAnswer::Fail(20001, "PWD_WRONG", "wrong")});
  // The refused password still leaves the sign-in task behind, and both checks below depend on it.
  ASSERT_EQ(Login(core, SignInParams("t-idle", "a@x.com", "pw"), "").code, 20001);
  const auto fresh = CheckSend(core, "t-idle");
  EXPECT_EQ(fresh.code, errcode::kNotImplemented);
  EXPECT_EQ(fresh.strCode, "OMBRIX_COMPAT_NOT_IMPLEMENTED");
  EXPECT_EQ(fresh.message, "not implemented");

  clock_->Advance(10min);
  EXPECT_EQ(CheckSend(core, "t-idle").code, errcode::kTaskGone);
  EXPECT_EQ(CheckVerify(core, "t-idle").code, errcode::kNotImplemented);
  EXPECT_EQ(boundLoginTaskIdForTest(), "t-idle");
  EXPECT_EQ(node_.auth().LoginRequests().size(), 1u);  // the sign-in only
}

TEST_F(SafeCheckAndResetTest, NoCoreIsNotReady) {
  auto bare = std::make_shared<core::Core>(nullptr);
  EXPECT_EQ(CheckSend(bare, "t").code, errcode::kCoreNotReady);
  EXPECT_EQ(CheckVerify(bare, "t").code, errcode::kCoreNotReady);
  EXPECT_EQ(Submit(bare, "t", "a@x.com").code, errcode::kCoreNotReady);
  EXPECT_EQ(boundForgetPwdTaskIdForTest(), "");
}

// Uses r-1 twice, then r-2, then a refused r-3, to separate what a repeat keeps from what a new id
// drops.
TEST_F(SafeCheckAndResetTest, SubmittingAgainReplacesTheAddressAndKeepsTheResetSessionAndProofs) {
  auto core = AddNodeCore();
  ASSERT_TRUE(Submit(core, "  r-1 ", "first@x.com").ok);
  EXPECT_EQ(boundForgetPwdTaskIdForTest(), "r-1");  // bound as the trimmed id
  // What later calls of the flow would have stored.
  ASSERT_EQ(saveForgetPwdResetSessionId("r-1", "rs-1", "first@x.com"), nullptr);
  ASSERT_EQ(saveForgetPwdVerifyProof("r-1", "primary_email", "proof-1"), nullptr);

  // The padded address comes back trimmed, and a tId equal to the task id is accepted, unlike
  // "r-other" further down.
  const auto again = Submit(core, "r-1", " second@x.com ", "r-1");
  ASSERT_TRUE(again.ok) << again.text();
  EXPECT_EQ(again.text(), R"({"verifyMethod":[{"email":"second@x.com","type":"primary_email"},{"type":"totp"}]})");
  const auto kept = ResetTask("r-1");
  EXPECT_EQ(kept.Email, "second@x.com");
  // The task stores only the array, while the answer wraps the same array under "verifyMethod".
  EXPECT_EQ(kept.VerifyMethodsJSON, R"([{"email":"second@x.com","type":"primary_email"},{"type":"totp"}])");
  EXPECT_EQ(kept.ResetSessionId, "rs-1");
  // The proof saved for "primary_email" is read back here, and saving it has not switched the task
  // to its second factor.
  EXPECT_EQ(kept.FirstVerifySessionId, "proof-1");
  EXPECT_FALSE(kept.IsSecondFactor);

  // A new task id drops everything of the previous task.
  ASSERT_TRUE(Submit(core, "r-2", "third@x.com").ok);
  EXPECT_EQ(ResetTask("r-2").ResetSessionId, "");
  EXPECT_EQ(ResetTask("r-2").FirstVerifySessionId, "");
  EXPECT_FALSE(readForgetPwdEmail("r-1"));

  // A differing tId binds nothing.
  EXPECT_EQ(Submit(core, "r-3", "a@x.com", "r-other").code, errcode::kTaskGone);
  // The refused submit must leave the earlier binding alone, so r-2 is still the bound task.
  EXPECT_EQ(boundForgetPwdTaskIdForTest(), "r-2");
  // The platform's log is still empty after four submits, so they were answered without a platform
  // request.
  EXPECT_EQ(node_.platform().log().Count(), 0u);
}

}  // namespace
}  // namespace pc::api_impl::signin
