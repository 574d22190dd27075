// What the factor changes, the password check and the password reset answer on a core without an
// instance: each is refused before it sends anything, the password check only after its own
// argument check.
#include "mfa_fixture.h"

namespace pc::api_impl::signin {
namespace {

class FactorChangeGuardsTest : public MfaFixture {};

TEST_F(FactorChangeGuardsTest, WithoutAnInstanceNothingIsSent) {
  auto bare = std::make_shared<core::Core>(nullptr);
  const nlohmann::json params{{"taskId", "g-task"}, {"bindSessionId", "b"}, {"sessionId", "s"}, {"password", "pw"}};
  for (MfaCoreCall call :
       {&core::Core::AuthMfaManageList, &core::Core::AuthMfaTotpBindStart, &core::Core::AuthMfaTotpBindConfirm,
        &core::Core::AuthMfaTotpUnbindStart, &core::Core::AuthMfaTotpUnbindConfirm, &core::Core::AuthMfaTotpRebindStart,
        &core::Core::AuthMfaTotpRebindConfirm, &core::Core::AuthMfaEmailBindStart, &core::Core::AuthMfaEmailBindConfirm,
        &core::Core::AuthMfaEmailConfirm, &core::Core::AuthMfaEmailRebindStart, &core::Core::AuthMfaEmailRebindConfirm,
        &core::Core::AuthMfaEmailUnbindStart, &core::Core::AuthMfaEmailUnbindConfirm,
        &core::Core::AuthResetPasswordStart, &core::Core::AuthResetPasswordConfirm, &core::Core::AuthVerifyPwd}) {
    const auto a = Run(bare, call, params);
    EXPECT_EQ(a.code, errcode::kCoreNotReady) << a.text();
    EXPECT_EQ(a.strCode, "err_core_not_ready");
  }
  // The password check has no guard: a blank password is its own error first.
  EXPECT_EQ(Run(bare, &core::Core::AuthVerifyPwd, {{"password", "  "}}).code, errcode::kArgs);
  EXPECT_TRUE(mfa_->AllRequests().empty());
}

}  // namespace
}  // namespace pc::api_impl::signin
