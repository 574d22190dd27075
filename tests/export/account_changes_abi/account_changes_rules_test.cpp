// The rules every account-change flow shares, run for each flow: the task id and trace rules, the
// slot's matching, failures passed on unchanged, the Start that succeeds whatever it reads; then
// the e-mail change's own rules (new-address proofs, ordering with account fetches) and a task
// that outlives a sign-out but serves only the account that started it.
#include <future>

#include "account_changes_fixture.h"

namespace pc::hostsim {
namespace {

using devnode::ChangeAnswer;

// Entries are the shared name objects themselves, because the code below tells flows apart by
// address. A copy of kPasswordFlow in this array would fail that comparison and end in Finish as
// an account destroy.
const ChangeFlowNames* const kFlows[] = {&kEmailFlow, &kPasswordFlow, &kDestroyFlow};

// Adds the closing steps of a flow to the base fixture. Both helpers are static and keep nothing,
// so a test's progress lives only in the library's task and in the development node.
class AccountChangeRules : public AccountChangesThroughTheLibrary {
 protected:
  // The call that spends the task's identity proof (the e-mail change needs a new address first).
  static Envelope Finish(const ChangeFlowNames& flow, const std::string& task) {
    // The password confirmation needs its own parameters: without a new password it can answer
    // 50110, which would hide the 50140 that callers look for.
    if (&flow == &kPasswordFlow) return Call("AccountChangePasswordConfirm", {{"taskId", task}, {"newPassword", "Pw-9"}});
    return Call(&flow == &kEmailFlow ? "AccountChangeEmailReplace" : "AccountDestroyConfirm", {{"taskId", task}});
  }
  // Proves the new address of an e-mail task.
  static void ProveNewAddress(const std::string& task, const std::string& address) {
    // A failed ASSERT leaves only this helper, not the calling test, which goes on unless it
    // checks for failures itself.
    ASSERT_EQ(Call("AccountChangeEmailSendOtp", {{"taskId", task}, {"email", address}}).code(), 0);
    ASSERT_EQ(Call("AccountChangeEmailVerifyOtp", {{"taskId", task}, {"code", "557799"}}).code(), 0);
  }
};

// Takes each flow through refusal, binding, restart, replacement by a second task and failed
// proofs. Each block builds on the task state left by the one before, so their order matters.
// Request counts are compared with an earlier reading, so traffic from previous flows does not
// disturb them.
TEST_F(AccountChangeRules, TaskAndTraceRulesOfEveryFlow) {
  for (const ChangeFlowNames* flow : kFlows) {
    const std::string& f = flow->prefix;
    const std::string t1 = f + "-1", t2 = f + "-2";
    SCOPED_TRACE(f);
    const size_t before = NodeRequests();
    // Refused before the slot or the node is touched.
    EXPECT_EQ(Call(f + "Start", {{"taskId", t1}}, "another").code(), 50140);
    EXPECT_EQ(Call(f + "Start", {{"taskId", "  "}}).code(), 50110);
    EXPECT_EQ(Call(f + "IdentitySendOtp", {{"taskId", ""}}).code(), 50110);
    // A parameter of the wrong JSON type is a different error from a blank id: the number 7 as id,
    // or an array in place of the object, gives 50999, while "  " and "" give 50110.
    EXPECT_EQ(CallText(f + "Start", R"({"taskId":7})").code(), 50999);
    EXPECT_EQ(CallText(f + "IdentityVerifyTotp", R"([1])").code(), 50999);
    EXPECT_EQ(NodeRequests(), before);
    // The refused Start bound nothing: a proof for t1 is checked by the node, then has no task.
    EXPECT_TRUE(ProveIdentity(*flow, IdentityMethod::Authenticator, t1).starts_with("50140"));
    // The expectation above does not stop the test. Going on without the refused Start having been
    // confirmed would only add follow-up failures.
    if (HasFailure()) return;

    // A proof before and after starting the same task again is kept; starting another task drops
    // it, and the earlier task's calls that use the slot fail.
    ASSERT_EQ(Call(f + "Start", {{"taskId", t1}}).code(), 0);
    // ProveIdentity gives an empty text on success and otherwise a text that begins with the error
    // code.
    ASSERT_EQ(ProveIdentity(*flow, IdentityMethod::Authenticator, t1), "");
    // The padded id is accepted with the bare trace id, so the id is trimmed before the two are
    // compared.
    ASSERT_EQ(Call(f + "Start", {{"taskId", " " + t1 + " "}}, t1).code(), 0);
    // Gives t1 everything a replacement needs. Its refusal below then comes from the slot having
    // moved to t2 and not from a missing address.
    if (flow == &kEmailFlow) ProveNewAddress(t1, "kept@example.com");
    ASSERT_EQ(Call(f + "Start", {{"taskId", t2}}).code(), 0);
    // Read after the Start of t2, so that only the two confirmations and the late proof can move
    // the count.
    const size_t sent = NodeRequests();
    EXPECT_EQ(Finish(*flow, t1).code(), 50140);
    EXPECT_EQ(Finish(*flow, t2).code(), 50140) << "no proof in the new task";
    EXPECT_EQ(NodeRequests(), sent) << "confirmations without a proof are not sent";
    const auto late = Call(f + "IdentityVerifyTotp", {{"taskId", t1}, {"totpCode", "135790"}});
    EXPECT_EQ(late.code(), 50140);
    EXPECT_EQ(NodeRequests(), sent + 1) << "the identity check reached the node first";

    // The code send of the first two flows does not use the slot.
    const auto mail = Call(f + "IdentitySendOtp", {{"taskId", t1}});
    // With t2 bound, a send for t1 still succeeds in the e-mail and password flows; only the
    // destroy flow compares the id with the slot and answers 50140.
    EXPECT_EQ(mail.code(), flow == &kDestroyFlow ? 50140 : 0) << mail.text;

    // An identity answer without a proof stores nothing; a refusal is passed on as it came.
    changes->Script(flow->identityVerifyOtpPath, {ChangeAnswer::Data({{"other", 1}})});
    // The node reports success here, but its data holds only "other". Success without a usable
    // proof is turned into 50140.
    EXPECT_EQ(Call(f + "IdentityVerifyOtp", {{"taskId", t2}, {"code", "224466"}}).code(), 50140);
    // The password check goes to the factor routes, not to the flow's own, so it is scripted on
    // mfa. Null data counts as no proof as well.
    mfa->Script(devnode::kVerifyPasswordRoutePath, {devnode::MfaAnswer::Data(nullptr)});
    EXPECT_EQ(Call(f + "IdentityVerifyPassword", {{"taskId", t2}, {"password", "x"}}).code(), 50140);
    const auto wrong = Call(f + "IdentityVerifyOtp", {{"taskId", t2}, {"code", "000000"}});
    EXPECT_EQ(wrong.code(), 10421);
    EXPECT_EQ(wrong.strCode(), "MFA_CODE_INCORRECT");
    changes->Script(flow->identityVerifyTotpPath, {ChangeAnswer::NotAnObject()});
    EXPECT_EQ(Call(f + "IdentityVerifyTotp", {{"taskId", t2}, {"totpCode", "135790"}}).code(), 50999);
    EXPECT_EQ(Finish(*flow, t2).code(), 50140) << "still no proof";
    // An empty task id never matches.
    EXPECT_EQ(Call(f + "IdentityVerifyTotp", {{"totpCode", "135790"}}).code(), 50140);
  }
}

// Start reads the factor overview only to fill hasTotp and the masked address. Whatever goes wrong
// there, the task must still be bound, and the later proof for s-1 shows that it was.
TEST_F(AccountChangeRules, StartSucceedsWhateverTheOverviewGivesAndA1501IsRefreshedOnce) {
  mfa->SetUnreachable(devnode::kMfaManageListRoutePath, true);
  const auto offline = Call("AccountChangeEmailStart", {{"taskId", "s-1"}});
  ASSERT_EQ(offline.code(), 0) << offline.text;
  // Compares the whole object, so an extra key, such as an empty masked address, would fail as
  // well.
  EXPECT_EQ(Data(offline), nlohmann::json({{"ok", true}, {"hasTotp", false}}));
  mfa->SetUnreachable(devnode::kMfaManageListRoutePath, false);
  EXPECT_EQ(ProveIdentity(kEmailFlow, IdentityMethod::Authenticator, "s-1"), "") << "the task is bound";

  // The plan says the authenticator is on, yet hasTotp stays false because the flag arrives as
  // text.
  mfa->SetManageListPlan({devnode::ManageListForm::FlatTextFlags, true, false, "", " "});
  EXPECT_EQ(Data(Call("AccountChangePasswordStart", {{"taskId", "s-2"}})), nlohmann::json({{"ok", true}, {"hasTotp", false}}))
      << "a text flag is not a boolean; a blank masked address is left out";
  // The scripted answer is used ahead of the plan set above. Data that is a string gives the same
  // answer as an unreachable overview.
  mfa->Script(devnode::kMfaManageListRoutePath, {devnode::MfaAnswer::Data("not an object")});
  EXPECT_EQ(Data(Call("AccountChangePasswordStart", {{"taskId", "s-2"}})), nlohmann::json({{"ok", true}, {"hasTotp", false}}));

  const size_t before = changes->Requests(devnode::kPasswordIdentityVerifyTotpRoutePath).size();
  // The next request is refused as expired. The library refreshes the session and repeats it, so
  // the route sees two requests for one proof and the host sees only the success.
  changes->ExpireNext();
  EXPECT_EQ(ProveIdentity(kPasswordFlow, IdentityMethod::Authenticator, "s-2"), "");
  EXPECT_EQ(changes->Requests(devnode::kPasswordIdentityVerifyTotpRoutePath).size(), before + 2) << "refused once, repeated";
}

TEST_F(AccountChangeRules, PasswordConfirmAndSingleCallForms) {
  ASSERT_EQ(Call("AccountChangePasswordStart", {{"taskId", "p"}}).code(), 0);
  const size_t before = changes->Requests(devnode::kChangePasswordRoutePath).size();
  // The new password is valid here, so the missing proof is the only reason left for a refusal.
  EXPECT_EQ(Call("AccountChangePasswordConfirm", {{"taskId", "p"}, {"newPassword", "Pw-1"}}).code(), 50140) << "no proof";
  ASSERT_EQ(ProveIdentity(kPasswordFlow, IdentityMethod::Password, "p"), "");
  // A newPassword that is present but blank is refused even with a usable "password" beside it.
  // The second key counts only when the first is absent, as the calls below show.
  EXPECT_EQ(Call("AccountChangePasswordConfirm", {{"taskId", "p"}, {"newPassword", "   "}, {"password", "Pw-2"}}).code(), 50110);
  EXPECT_EQ(Call("AccountChangePasswordConfirm", {{"taskId", "p"}}).code(), 50110);
  // None of the three refusals above reached the node.
  EXPECT_EQ(changes->Requests(devnode::kChangePasswordRoutePath).size(), before);
  changes->Script(devnode::kChangePasswordRoutePath, {ChangeAnswer::Fail(10450, "PASSWORD_WEAK", "weak")});
  EXPECT_EQ(Call("AccountChangePasswordConfirm", {{"taskId", "p"}, {"password", " Pw-3 "}}).code(), 10450);
  const auto ok = Call("AccountChangePasswordConfirm", {{"taskId", "p"}, {"password", " Pw-3 "}});
  ASSERT_EQ(ok.code(), 0) << ok.text << " (a failed confirmation keeps the proof)";
  // The text given as "password" is trimmed and sent under "newPassword".
  EXPECT_EQ(Bodies(devnode::kChangePasswordRoutePath).back()["newPassword"], "Pw-3");

  // The single-call forms give a fixed answer whatever the parameters are. That holds while signed
  // in; signed out, the same calls answer 50102.
  for (const char* name : {"AccountChangePassword", "AccountDestroy"}) {
    const auto a = Call(name, {{"anything", 1}});
    EXPECT_EQ(a.code(), 50101) << name;
    EXPECT_EQ(a.strCode(), "OMBRIX_COMPAT_NOT_IMPLEMENTED");
    EXPECT_EQ(a.message(), "not implemented");
  }
}

TEST_F(AccountChangeRules, AnswersWithoutDataAndChecksThatDoNotDecode) {
  for (const ChangeFlowNames* flow : kFlows) {
    ASSERT_EQ(Call(flow->prefix + "Start", {{"taskId", "d"}}).code(), 0);
    // A code send has nothing to store, so success without data is still success, filled in with
    // an empty result. The identity checks differ: without a proof in the answer they fail.
    changes->Script(flow->identitySendOtpPath, {ChangeAnswer::NoData()});
    const auto sent = Call(flow->prefix + "IdentitySendOtp", {{"taskId", "d"}});
    ASSERT_EQ(sent.code(), 0) << flow->prefix << ": " << sent.text;
    EXPECT_EQ(Data(sent), nlohmann::json({{"hasMore", false}, {"resultData", nlohmann::json::array()}})) << flow->prefix;
  }
  // Scripted answers are used up one per call, in this order: no data and a non-object both give
  // 50999, and the node's own refusal keeps its 10470.
  changes->Script(devnode::kDestroyCheckRoutePath, {ChangeAnswer::NoData(), ChangeAnswer::NotAnObject(),
                                                     ChangeAnswer::Fail(10470, "DESTROY_BLOCKED", "blocked")});
  EXPECT_EQ(Call("AccountCheckDestroy", nlohmann::json::object()).code(), 50999);
  EXPECT_EQ(Call("AccountCheckDestroy", nlohmann::json::object()).code(), 50999);
  EXPECT_EQ(Call("AccountCheckDestroy", nlohmann::json::object()).code(), 10470);
}

TEST_F(AccountChangeRules, ANewAddressNeedsItsOwnProof) {
  ASSERT_EQ(Call("AccountChangeEmailStart", {{"taskId", "m"}}).code(), 0);
  const size_t before = NodeRequests();
  // Verification checks the address recorded by the last send, so before any send it is refused
  // without asking the node.
  EXPECT_EQ(Call("AccountChangeEmailVerifyOtp", {{"taskId", "m"}, {"code", "557799"}}).code(), 50140) << "no address yet";
  EXPECT_EQ(Call("AccountChangeEmailSendOtp", {{"taskId", "m"}, {"email", "  "}}).code(), 50110);
  EXPECT_EQ(Call("AccountChangeEmailReplace", {{"taskId", "m"}}).code(), 50140) << "no identity proof";
  EXPECT_EQ(NodeRequests(), before);
  ASSERT_EQ(ProveIdentity(kEmailFlow, IdentityMethod::EmailCode, "m"), "");
  // The same call and code as before the identity proof, now for the other missing half: a
  // replacement needs both proofs.
  EXPECT_EQ(Call("AccountChangeEmailReplace", {{"taskId", "m"}}).code(), 50140) << "no new address";

  ProveNewAddress("m", "a@example.com");
  // A send to B that fails still records B: A's proof does not stand for it.
  changes->Script(devnode::kNewEmailSendOtpRoutePath, {ChangeAnswer::Fail(10460, "EMAIL_TAKEN", "taken")});
  EXPECT_EQ(Call("AccountChangeEmailSendOtp", {{"taskId", "m"}, {"email", "b@example.com"}}).code(), 10460);
  const size_t sent = changes->Requests(devnode::kEmailReplaceRoutePath).size();
  EXPECT_EQ(Call("AccountChangeEmailReplace", {{"taskId", "m"}}).code(), 50140);
  EXPECT_EQ(changes->Requests(devnode::kEmailReplaceRoutePath).size(), sent);
  // Back to A (in another letter case): its proof counts again.
  ASSERT_EQ(Call("AccountChangeEmailSendOtp", {{"taskId", "m"}, {"email", "A@example.com"}}).code(), 0);
  // A replacement answered without data still counts as done.
  changes->Script(devnode::kEmailReplaceRoutePath, {ChangeAnswer::NoData()});
  const auto replaced = Call("AccountChangeEmailReplace", {{"taskId", "m"}});
  ASSERT_EQ(replaced.code(), 0) << replaced.text;
  EXPECT_EQ(Bodies(devnode::kEmailReplaceRoutePath).back()["email"], "A@example.com");
}

TEST_F(AccountChangeRules, AFetchBegunBeforeAReplaceCannotBringTheOldAddressBack) {
  self->SetSelfData({{"accountId", kChangeAccount}, {"email", kChangeEmail}});
  // Must be set before the fetch starts, so that its answer is parked at the node with the old
  // address in it.
  self->HoldNextSelf();
  // Call waits for the answer, and this answer is being held. The fetch therefore needs its own
  // thread while the test carries out the replacement.
  auto fetch = std::async(std::launch::async, [] { return Call("AccountFetchServerInfo", nlohmann::json::object()); });
  // Without this wait the replacement could finish before the fetch had begun, and the order under
  // test would not occur.
  ASSERT_TRUE(self->WaitHeld(1));

  ASSERT_EQ(Call("AccountChangeEmailStart", {{"taskId", "o"}}).code(), 0);
  ASSERT_EQ(ProveIdentity(kEmailFlow, IdentityMethod::Password, "o"), "");
  ProveNewAddress("o", "moved@example.com");
  ASSERT_EQ(Call("AccountChangeEmailReplace", {{"taskId", "o"}}).code(), 0);

  // Released only after the replacement succeeded, so the old address reaches the library last.
  self->ReleaseHeld();
  const auto fetched = fetch.get();
  ASSERT_EQ(fetched.code(), 0) << fetched.text;
  EXPECT_EQ(Data(fetched)["email"], kChangeEmail) << "the host gets what it fetched";
  // Reads the account as the library keeps it. The late answer went to its caller but must not
  // overwrite the newer address.
  const auto info = nlohmann::json::parse(host->lib().CallSync("AccountGetInfoSync", "", host->Ctx().c_str()));
  EXPECT_EQ(info["email"], "moved@example.com") << info.dump();
}

// Signs out and in again: ctest runs every test in a process of its own.
TEST_F(AccountChangeRules, ATaskOutlivesASignOutButServesOnlyItsAccount) {
  ASSERT_EQ(Call("AccountChangeEmailStart", {{"taskId", "keep"}}).code(), 0);
  ASSERT_EQ(ProveIdentity(kEmailFlow, IdentityMethod::Authenticator, "keep"), "");
  ProveNewAddress("keep", "later@example.com");
  ASSERT_EQ(host->SignOut(), "");
  // This flag belongs to the base fixture and is set by hand after each sign-out and sign-in here.
  signedIn = false;
  // Signed out, the answer is 50102 and not 50140, so the session is checked before the task.
  EXPECT_EQ(Call("AccountChangeEmailReplace", {{"taskId", "keep"}}).code(), 50102);
  for (const char* name : {"AccountChangePassword", "AccountDestroy", "AccountCheckDestroy"}) {
    EXPECT_EQ(Call(name, nlohmann::json::object()).code(), 50102) << name;
  }

  ASSERT_EQ(host->SignIn("acc-other", "other@example.com", "Pw-other"), "");
  signedIn = true;
  const size_t before = NodeRequests();
  // The task is refused, not dropped: the same id works again below once its own account is back.
  EXPECT_EQ(Call("AccountChangeEmailReplace", {{"taskId", "keep"}}).code(), 50140);
  EXPECT_EQ(Call("AccountChangeEmailSendOtp", {{"taskId", "keep"}, {"email", "x@example.com"}}).code(), 50140);
  EXPECT_EQ(NodeRequests(), before) << "another account's session carries none of the proofs";
  ASSERT_EQ(host->SignOut(), "");
  signedIn = false;

  ASSERT_EQ(host->SignIn(kChangeAccount, kChangeEmail, kChangeSignInPassword), "");
  signedIn = true;
  // No new Start and no new proof: both proofs from before the two sign-outs still serve.
  const auto replaced = Call("AccountChangeEmailReplace", {{"taskId", "keep"}});
  ASSERT_EQ(replaced.code(), 0) << replaced.text;
  EXPECT_EQ(Bodies(devnode::kEmailReplaceRoutePath).back()["email"], "later@example.com");

  // A Start of a bound id from another account starts afresh.
  ASSERT_EQ(Call("AccountChangeEmailStart", {{"taskId", "shared"}}).code(), 0);
  ASSERT_EQ(ProveIdentity(kEmailFlow, IdentityMethod::Authenticator, "shared"), "");
  ASSERT_EQ(host->SignOut(), "");
  ASSERT_EQ(host->SignIn("acc-other", "other@example.com", "Pw-other"), "");
  ASSERT_EQ(Call("AccountChangeEmailStart", {{"taskId", "shared"}}).code(), 0);
  // Supplies the new address, so the only thing missing in the restarted task is the identity
  // proof given by the first account.
  ProveNewAddress("shared", "fresh@example.com");
  EXPECT_EQ(Call("AccountChangeEmailReplace", {{"taskId", "shared"}}).code(), 50140) << "the other account's proof is gone";
}

}  // namespace
}  // namespace pc::hostsim
