// The second-factor calls on the real manager, cores, task slots and pending-proof table against
// the development node's second-factor routes, on the fixture's fake default clock.
#pragma once

#include <memory>
#include <string>

#include "compat/errcode/errcode.h"
#include "compat/session/recent_logins.h"
#include "export/api_impl/auth/signin/forget_pwd_task.h"
#include "export/api_impl/auth/signin/mfa_pending_proofs.h"
#include "export/api_impl/auth/signin/regist_task.h"
#include "signin_fixture.h"
#include "tools/devnode/mfa_routes.h"

namespace pc::api_impl::signin {

using MfaCoreCall = void (core::Core::*)(const std::string&, const std::string&, api_intf::RltCallbackPtr);

class MfaFixture : public SignInFixture {
 protected:
  void SetUp() override {
    SignInFixture::SetUp();
    ResetMfaState();
    mfa_ = std::make_unique<devnode::MfaRoutes>(node_.platform().routes(), node_.auth());
  }
  void TearDown() override {
    SignInFixture::TearDown();
    ResetMfaState();
  }
  static void ResetMfaState() {
    resetRegistTaskForTest();
    resetForgetPwdTaskForTest();
    resetMFAPendingProofsForTest();
  }

  static std::shared_ptr<AnswerRecorder> Begin(const core::CorePtr& c, MfaCoreCall call, const nlohmann::json& params,
                                               const std::string& tId = "") {
    return BeginText(c, call, params.dump(), tId);
  }
  static std::shared_ptr<AnswerRecorder> BeginText(const core::CorePtr& c, MfaCoreCall call, const std::string& params,
                                                   const std::string& tId = "") {
    auto sink = std::make_shared<AnswerRecorder>();
    ((*c).*call)(params, tId, sink);
    return sink;
  }
  static Answer Run(const core::CorePtr& c, MfaCoreCall call, const nlohmann::json& params,
                    const std::string& tId = "") {
    return Begin(c, call, params, tId)->Wait();
  }
  static nlohmann::json Json(const Answer& a) { return nlohmann::json::parse(a.data, nullptr, false); }

  // A password sign-in of `taskId` that the node answers with a second-factor demand for `ticket`,
  // which the second-factor routes then know (password factor: "Pw-second").
  void StartSecondFactor(const core::CorePtr& c, const std::string& taskId, const std::string& ticket) {
    node_.auth().ScriptLogin({devnode::LoginAnswer::Mfa(
        {{"loginAction", "MFA_REQUIRED"},
         {"mfaTicket", ticket},
         {"primaryEmail", "user@example.com"},
         {"availableFactors", {{"trustedDevice", true}, {"primaryEmail", true}, {"totp", true}, {"password", true}}}})});
    devnode::MfaTicketPlan plan;
    plan.ticket = ticket;
    plan.password = "Pw-second";
    mfa_->AddTicket(plan);
    const auto a = Login(c, SignInParams(taskId, "user@example.com", "Pw-first"), "");
    ASSERT_TRUE(a.ok) << a.code << " " << a.text();
    ASSERT_EQ(Json(a)["action"], "MFA_REQUIRED");
  }

  // The bodies that reached one second-factor route, in order.
  std::vector<nlohmann::json> Bodies(const std::string& path) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : mfa_->Requests(path)) out.push_back(nlohmann::json::parse(r.body, nullptr, false));
    return out;
  }

  // Destroyed after TearDown has stopped the node.
  std::unique_ptr<devnode::MfaRoutes> mfa_;
};

}  // namespace pc::api_impl::signin
