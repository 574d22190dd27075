// A forgotten password's proofs and new password through the library's exports against the
// development node, when the task's address changes midway: the new password is remembered under
// the address the reset was started for, and a proof carried into a registration vouches only for
// the address it was made for.
#include "signin_host_suite.h"
#include "tools/devnode/mfa_routes.h"
#include "tools/devnode/regist_routes.h"

namespace pc::hostsim {
namespace {

class ForgetPwdAddresses : public SignInHostSuite {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost(HostOptions{.seededNodeListed = true});
    if (!host->Start().empty()) return;
    mfa = new devnode::MfaRoutes(host->node().platform().routes(), host->node().auth());
    regist = new devnode::RegistRoutes(host->node().platform().routes(), host->node().auth());
  }
  // The node stops with the host, before the routes it calls go.
  static void TearDownTestSuite() {
    if (regist) regist->ReleaseHeld();
    delete host;
    delete mfa;
    delete regist;
    host = nullptr;
    mfa = nullptr;
    regist = nullptr;
  }

  static nlohmann::json Data(const Envelope& e) { return nlohmann::json::parse(e.data(), nullptr, false); }
  static nlohmann::json BodyOf(const devnode::NodeRequest& r) { return nlohmann::json::parse(r.body, nullptr, false); }
  // The reset of `task` started for `email`, with its e-mail code verified (filed as the proof).
  static std::string StartAndProve(const std::string& task, const std::string& email) {
    if (auto c = CodeOf("AuthResetPasswordSubmitEmail", {{"taskId", task}, {"email", email}}, task)) {
      return "submit " + std::to_string(c);
    }
    if (auto c = CodeOf("AuthResetPasswordStart", {{"taskId", task}, {"email", email}}, task)) {
      return "start " + std::to_string(c);
    }
    if (auto c = CodeOf("AuthMfaEmailVerify", {{"taskId", task}, {"emailCode", "Code-" + task}}, task)) {
      return "verify " + std::to_string(c);
    }
    return "";
  }
  // The node's sign-in prefill entries, e-mail -> entry.
  static nlohmann::json PrefillEntries() {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& node : Data(Call("GetNodeList", nlohmann::json::object(), "").only())) {
      for (const auto& e : node.value("recentLoginedAccounts", nlohmann::json::array())) out[e.value("email", "")] = e;
    }
    return out;
  }

  inline static devnode::MfaRoutes* mfa = nullptr;
  inline static devnode::RegistRoutes* regist = nullptr;
};

TEST_F(ForgetPwdAddresses, AResetWhoseAddressChangedSavesTheNewPasswordUnderTheResetsOwnAddress) {
  ASSERT_EQ(StartAndProve("reset-1", "alice@a.example"), "");
  // Submitted again for another address: the reset session and the proof stay.
  ASSERT_EQ(CodeOf("AuthResetPasswordSubmitEmail", {{"taskId", "reset-1"}, {"email", "bob@b.example"}}, "reset-1"), 0);

  const auto confirmed = Call("AuthResetPasswordConfirm", {{"taskId", "reset-1"}, {"password", "NewPw-X"}}, "reset-1");
  ASSERT_EQ(confirmed.only().code(), 0) << confirmed.only().text;
  const auto starts = mfa->Requests(devnode::kResetPasswordStartRoutePath);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(BodyOf(starts[0]), (nlohmann::json{{"email", "alice@a.example"}}));
  const auto confirms = mfa->Requests(devnode::kResetPasswordConfirmRoutePath);
  ASSERT_EQ(confirms.size(), 1u);
  EXPECT_EQ(BodyOf(confirms[0])["code"], "Code-reset-1");

  // The platform reset alice's password: her entry holds it, bob's saved password is untouched.
  const auto prefill = PrefillEntries();
  ASSERT_TRUE(prefill.contains("alice@a.example")) << prefill.dump();
  EXPECT_EQ(prefill["alice@a.example"].value("password", ""), "NewPw-X");
  EXPECT_FALSE(prefill.contains("bob@b.example")) << prefill.dump();
}

TEST_F(ForgetPwdAddresses, AForgottenPasswordProofRegistersOnlyTheAddressItWasMadeFor) {
  ASSERT_EQ(StartAndProve("lost-1", "alice@a.example"), "");
  ASSERT_EQ(CodeOf("ForgetPwdMarkNeedRegist", {{"forgetPwdTaskId", "lost-1"}}, ""), 0);

  // Another address: refused, nothing imported, so the submit after it finds no task.
  const auto other = Call("RegisterPrepareFromForgetPwd",
                          {{"registTaskId", "reg-1"}, {"forgetPwdTaskId", "lost-1"}, {"email", "mallory@b.example"}}, "");
  EXPECT_EQ(other.only().code(), 50110) << other.only().text;
  EXPECT_EQ(CodeOf("AuthRegister", {{"taskId", "reg-1"}, {"password", "Pw-mallory"}}, "reg-1"), 50140);
  EXPECT_TRUE(regist->AllRequests().empty()) << "nothing posted";

  // The same address in other letter case: prepared, and the submit carries the proof for it.
  regist->Script(devnode::kRegistSubmitRoutePath,
                 {devnode::RegistAnswer::Success({{"accountId", "acc-alice"}, {"email", "alice@a.example"}})});
  const auto same = Call("RegisterPrepareFromForgetPwd",
                         {{"registTaskId", "reg-1"}, {"forgetPwdTaskId", "lost-1"}, {"email", " ALICE@A.example "}}, "");
  ASSERT_EQ(same.only().code(), 0) << same.only().text;
  const auto submitted = Call("AuthRegister", {{"taskId", "reg-1"}, {"password", "Pw-alice"}}, "reg-1");
  ASSERT_EQ(submitted.only().code(), 0) << submitted.only().text;
  const auto posts = regist->Requests(devnode::kRegistSubmitRoutePath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(BodyOf(posts[0])["sessionId"], "Code-lost-1");
  EXPECT_EQ(BodyOf(posts[0])["identityKey"], "ALICE@A.example");
  EXPECT_TRUE(host->WaitForEvent("OnConnectionConnected"));
  ASSERT_EQ(host->SignOut(), "");
}

}  // namespace
}  // namespace pc::hostsim
