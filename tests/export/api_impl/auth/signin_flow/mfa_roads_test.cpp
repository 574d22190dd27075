// The sign-in task's second-factor roads end to end: each proof gathered the way the host would,
// then one confirmation that commits, saves the prefill from the task and clears it; a task idle
// for ten minutes; a second demand that keeps the task; and the registration task's confirmation.
#include "mfa_fixture.h"
#include "tools/devnode/regist_routes.h"

namespace pc::api_impl::signin {
namespace {

using namespace std::chrono_literals;

// One row of the road table. The test binds the task "road" with the ticket "tk-road" first, then
// runs steps, sends confirm, and compares sentBody and paths with what the node recorded, so a row
// has to use those two ids.
struct MfaRoad {
  // Becomes part of the test's name once spaces are turned into underscores, so two rows must not
  // end up with the same one: googletest refuses duplicates.
  const char* name;
  // The calls before the confirmation; each must succeed.
  std::function<void(MfaFixture&, const core::CorePtr&)> steps;
  nlohmann::json confirm;
  nlohmann::json sentBody;  // what the confirmation sent
  std::vector<std::string> paths;  // every second-factor request, in order
};

// Found by googletest through argument-dependent lookup, so it must stay in MfaRoad's namespace;
// without it a failure would print the row as raw bytes.
void PrintTo(const MfaRoad& road, std::ostream* os) { *os << road.name; }

// The steps in the table are lambdas and not members, so they reach the fixture's protected
// statics through the public using-declarations here.
class MfaRoadTest : public MfaFixture, public ::testing::WithParamInterface<MfaRoad> {
 public:
  // Exposed for the road table.
  using MfaFixture::Json;
  using MfaFixture::Run;
};

// An ASSERT leaves just the function it stands in, so after a failure here the calling step still
// goes on to its next check.
void MfaRoadOk(const Answer& a, const char* what) { ASSERT_TRUE(a.ok) << what << ": " << a.code << " " << a.text(); }

// The confirmations differ in how much they name. The email row gives the task alone and still
// sends factor and code, both kept from the earlier calls. The other rows name mfaType, whose case
// and outer spaces do not matter: " TRUSTED_device " is sent as "trusted_device". The password row
// has no steps because its proof travels in the confirmation itself.
const MfaRoad kMfaRoads[] = {
    {"email",
     [](MfaFixture&, const core::CorePtr& c) {
       const auto sent = MfaRoadTest::Run(c, &core::Core::AuthMfaEmailSend, {{"taskId", "road"}, {"mfaType", "primary_email"}});
       MfaRoadOk(sent, "send");
       // Compared as whole text, so any further field, the ticket for example, would fail here.
       EXPECT_EQ(sent.data, R"({"action":"PASS","actionData":{"coolDownSeconds":60,"emailMasked":"m***@example.com"}})");
       // The task remembers what the code was mailed for.
       EXPECT_EQ(withLoginTask("road", [](LoginTaskContext& t) -> errs::Error {
                   EXPECT_EQ(t.MfaEmailSessionId, "tk-road");
                   EXPECT_EQ(t.MfaFactor, "primary_email");
                   return nullptr;
                 }),
                 nullptr);
       // The code goes in with spaces around it while the row's sentBody holds "246810", so it is
       // trimmed before the confirmation sends it.
       const auto verified =
           MfaRoadTest::Run(c, &core::Core::AuthMfaEmailVerify, {{"taskId", "road"}, {"emailCode", " 246810 "}});
       MfaRoadOk(verified, "verify");
       // The pending id stays in the task: the host never sees it.
       EXPECT_EQ(verified.data, R"({"action":"PASS"})");
     },
     {{"taskId", "road"}},
     {{"mfaTicket", "tk-road"}, {"factor", "primary_email"}, {"code", "246810"}},
     {devnode::kMfaEmailSendRoutePath, devnode::kMfaEmailVerifyRoutePath, devnode::kMfaLoginConfirmRoutePath}},
    {"authenticator",
     [](MfaFixture&, const core::CorePtr& c) {
       // This check makes no second-factor request: the row's paths hold the confirmation route
       // alone. The code is kept and first reaches the node in the confirmation body.
       const auto verified = MfaRoadTest::Run(c, &core::Core::AuthMfaTotpVerify, {{"taskId", "road"}, {"totpCode", "135790"}});
       MfaRoadOk(verified, "totp");
       EXPECT_EQ(verified.data, R"({"action":"PASS"})");
     },
     {{"taskId", "road"}, {"mfaType", "totp"}},
     {{"mfaTicket", "tk-road"}, {"factor", "totp"}, {"code", "135790"}},
     {devnode::kMfaLoginConfirmRoutePath}},
    {"password", [](MfaFixture&, const core::CorePtr&) {},
     {{"taskId", "road"}, {"mfaType", "Password"}, {"password", " Pw-second "}},
     {{"mfaTicket", "tk-road"}, {"factor", "password"}, {"password", "Pw-second"}},
     {devnode::kMfaLoginConfirmRoutePath}},
    {"trusted device",
     [](MfaFixture&, const core::CorePtr& c) {
       const auto req = MfaRoadTest::Run(c, &core::Core::AuthMfaTrustedDeviceRequest, {{"taskId", "road"}});
       MfaRoadOk(req, "request");
       const auto j = MfaRoadTest::Json(req);
       EXPECT_EQ(j["confirmId"], j["sessionId"]);
       EXPECT_EQ(j["expiredSeconds"], 120);
       EXPECT_EQ(j["correctNumber"], 42);
       EXPECT_EQ(j["trustDeviceNames"], nlohmann::json::array({"Desk PC"}));
       // The node answers the first poll with pending and the second with approved. The row's
       // paths list the status route twice to match, so a third poll would break that comparison.
       for (const char* want : {"pending", "approved"}) {
         const auto st = MfaRoadTest::Run(c, &core::Core::AuthMfaTrustedDeviceStatus, {{"taskId", "road"}});
         MfaRoadOk(st, "status");
         EXPECT_EQ(st.data, std::string(R"({"status":")") + want + "\"}");
       }
     },
     {{"taskId", "road"}, {"mfaType", " TRUSTED_device "}},
     {{"mfaTicket", "tk-road"}, {"factor", "trusted_device"}},
     {devnode::kMfaTrustedDeviceRequestRoutePath, devnode::kMfaTrustedDeviceStatusRoutePath,
      devnode::kMfaTrustedDeviceStatusRoutePath, devnode::kMfaLoginConfirmRoutePath}},
};

// The password sign-in leaves the task and its ticket, the steps gather the proof, and the
// confirmation needs both. Pw-first is the sign-in password and Pw-second the factor, two
// different values so that the prefill check can tell which one was saved.
TEST_P(MfaRoadTest, EachRoadCommitsSavesThePrefillFromTheTaskAndClearsIt) {
  const MfaRoad& road = GetParam();
  auto core = AddNodeCore();
  StartSecondFactor(core, "road", "tk-road");
  road.steps(*this, core);
  EXPECT_TRUE(pc::testing::Script().logins.empty()) << "nothing is signed in before the confirmation";

  const auto a = Run(core, &core::Core::AuthMfaLoginConfirm, road.confirm);
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();
  const auto action = Json(a);
  EXPECT_EQ(action["action"], "LOGIN_SUCCESS");
  EXPECT_EQ(action["actionData"]["accessToken"], "atk-mfa-1");

  const auto bodies = Bodies(devnode::kMfaLoginConfirmRoutePath);
  ASSERT_EQ(bodies.size(), 1u);
  // JSON objects compare by content, not by key order, and an extra key is a difference. The
  // trusted-device row therefore also proves that no code or password is sent with it.
  EXPECT_EQ(bodies[0], road.sentBody);
  std::vector<std::string> paths;
  for (const auto& r : mfa_->AllRequests()) paths.push_back(r.path);
  EXPECT_EQ(paths, road.paths);
  // Before sign-in every request is public, and each carries the task as its operation id.
  for (const auto& r : mfa_->AllRequests()) {
    EXPECT_FALSE(r.Header("atk").has_value()) << r.path;
    // No call in this test passes an operation id, so "road" here is taken from the taskId
    // parameter.
    EXPECT_EQ(r.Header("tid").value_or(""), "road") << r.path;
  }

  // StartSecondFactor names no account in its plan, so this is the node's default. Comparing the
  // whole vector also rules out a second engine sign-in.
  EXPECT_EQ(pc::testing::Script().logins, std::vector<std::string>{"acc-mfa"});
  EXPECT_TRUE(core->Inst()->isSessionActive("t"));
  EXPECT_EQ(core_manager::ActiveSlotKey(), "n1_acc-mfa");
  EXPECT_EQ(boundLoginTaskIdForTest(), "");
  const auto prefill = session::ListRecentLoginedAccounts("n1");
  ASSERT_EQ(prefill.size(), 1u);
  EXPECT_EQ(prefill[0].email, "user@example.com");
  EXPECT_EQ(prefill[0].password, "Pw-first");
  EXPECT_EQ(prefill[0].loginType, 1);
  EXPECT_EQ(mfaPendingProofCountForTest(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Roads, MfaRoadTest, ::testing::ValuesIn(kMfaRoads),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n) if (ch == ' ') ch = '_';
                           return n;
                         });

class MfaSignInTaskTest : public MfaFixture {};

TEST_F(MfaSignInTaskTest, AConfirmationAfterTenIdleMinutesStillCommitsAndLeavesNoPrefill) {
  auto core = AddNodeCore();
  StartSecondFactor(core, "idle", "tk-idle");
  // The fake clock steps one minute past the idle life without real waiting. The password is
  // wiped, while the task and its ticket stay usable for the two calls below.
  clock_->Advance(kLoginPasswordIdleLife + 1min);
  EXPECT_FALSE(loginTaskHoldsPasswordForTest());

  ASSERT_TRUE(Run(core, &core::Core::AuthMfaTotpVerify, {{"taskId", "idle"}, {"totpCode", "135790"}}).ok);
  // No mfaType is given: the factor comes from the code check just before.
  const auto a = Run(core, &core::Core::AuthMfaLoginConfirm, {{"taskId", "idle"}});
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();
  EXPECT_EQ(Json(a)["action"], "LOGIN_SUCCESS");
  EXPECT_EQ(pc::testing::Script().logins, std::vector<std::string>{"acc-mfa"});
  EXPECT_EQ(boundLoginTaskIdForTest(), "");
  EXPECT_TRUE(session::ListRecentLoginedAccounts("n1").empty());
}

TEST_F(MfaSignInTaskTest, ASecondDemandKeepsTheTaskWithItsNewTicketAndSavesNoPrefill) {
  auto core = AddNodeCore();
  // Scripted by hand because the plan made by StartSecondFactor sets no next_ticket.
  node_.auth().ScriptLogin({devnode::LoginAnswer::Mfa(
      {{"loginAction", "MFA_REQUIRED"}, {"mfaTicket", "tk-one"}, {"availableFactors", {{"password", true}}}})});
  devnode::MfaTicketPlan plan;
  plan.ticket = "tk-one";
  plan.password = "Pw-second";
  // Makes the confirmation of "tk-one" answer with a further demand, for "tk-two", in place of a
  // session.
  plan.next_ticket = "tk-two";
  mfa_->AddTicket(plan);
  ASSERT_TRUE(Login(core, SignInParams("twice", "user@example.com", "Pw-first"), "").ok);

  const auto first = Run(core, &core::Core::AuthMfaLoginConfirm,
                         {{"taskId", "twice"}, {"mfaType", "password"}, {"password", "Pw-second"}});
  // A further demand counts as success, so a caller has to read the action and not just ok.
  ASSERT_TRUE(first.ok) << first.code << " " << first.text();
  const auto demand = Json(first);
  EXPECT_EQ(demand["action"], "MFA_REQUIRED");
  EXPECT_EQ(demand["actionData"]["mfaSessionId"], "tk-two");  // the whole action, ticket included
  EXPECT_EQ(boundLoginTaskIdForTest(), "twice");
  EXPECT_TRUE(session::ListRecentLoginedAccounts("n1").empty());
  EXPECT_TRUE(pc::testing::Script().logins.empty());

  // The next round runs under the same task, with the ticket the task now holds.
  ASSERT_TRUE(Run(core, &core::Core::AuthMfaTrustedDeviceRequest, {{"taskId", "twice"}}).ok);
  // One poll would leave the request pending; the second brings the approval that the confirmation
  // relies on.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Run(core, &core::Core::AuthMfaTrustedDeviceStatus, {{"taskId", "twice"}}).ok);
  const auto second = Run(core, &core::Core::AuthMfaLoginConfirm, {{"taskId", "twice"}, {"mfaType", "trusted_device"}});
  ASSERT_TRUE(second.ok) << second.code << " " << second.text();
  EXPECT_EQ(Json(second)["action"], "LOGIN_SUCCESS");
  EXPECT_EQ(Bodies(devnode::kMfaLoginConfirmRoutePath).back()["mfaTicket"], "tk-two");
  EXPECT_EQ(boundLoginTaskIdForTest(), "");
  // The sign-in password was held through both rounds and is saved now that the second one has
  // signed in.
  ASSERT_EQ(session::ListRecentLoginedAccounts("n1").size(), 1u);
}

TEST_F(MfaSignInTaskTest, ARegistrationTaskDemandingASecondFactorIsConfirmedThroughTheTask) {
  auto core = AddNodeCore();
  devnode::RegistRoutes regist(node_.platform().routes(), node_.auth());
  regist.Script(devnode::kRegistEmailVerifyRoutePath,
                {devnode::RegistAnswer::Action(
                    "MFA_REQUIRED", {{"mfaSessionId", "tk-reg"}, {"verifyMethod", {{{"type", "password"}}}}})});
  devnode::MfaTicketPlan plan;
  plan.ticket = "tk-reg";
  plan.password = "Pw-reg";
  // Names an account other than the default, so the engine sign-in below is known to come from
  // this plan.
  plan.account = {{"accountId", "acc-reg-mfa"}};
  mfa_->AddTicket(plan);

  // The order is fixed: the pre-check binds the task with its address, the send gives it a
  // session, and the verify needs that session.
  ASSERT_TRUE(Run(core, &core::Core::RegisterPreCheck, {{"taskId", "reg"}, {"email", "new@example.com"}}).ok);
  ASSERT_TRUE(Run(core, &core::Core::RegisterSendOtp, {{"taskId", "reg"}}).ok);
  const auto verify = Run(core, &core::Core::RegisterEmailVerify, {{"taskId", "reg"}, {"emailCode", "1"}});
  ASSERT_TRUE(verify.ok) << verify.code << " " << verify.text();
  ASSERT_EQ(Json(verify)["action"], "MFA_REQUIRED");

  // Named by the operation id alone.
  const auto a = Run(core, &core::Core::AuthMfaLoginConfirm, {{"mfaType", "password"}, {"password", "Pw-reg"}}, "reg");
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();
  EXPECT_EQ(Json(a)["action"], "LOGIN_SUCCESS");
  EXPECT_EQ(Bodies(devnode::kMfaLoginConfirmRoutePath).at(0)["mfaTicket"], "tk-reg");
  // Here no taskId parameter exists, so the header can come from the operation id alone.
  EXPECT_EQ(mfa_->Requests(devnode::kMfaLoginConfirmRoutePath).at(0).Header("tid").value_or(""), "reg");
  EXPECT_EQ(pc::testing::Script().logins, std::vector<std::string>{"acc-reg-mfa"});
  EXPECT_TRUE(core->Inst()->isSessionActive("t"));
  // The registration flow ends its task itself.
  EXPECT_EQ(boundRegistTaskIdForTest(), "reg");
}

}  // namespace
}  // namespace pc::api_impl::signin
