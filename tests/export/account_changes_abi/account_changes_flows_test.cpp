// Each account-change flow end to end with each way of proving the holder's identity: the bodies
// the node receives, the answers the host gets (never a key its flow filters), what changes locally
// afterwards, and no proof id in any log file.
#include "account_changes_fixture.h"

namespace pc::hostsim {
namespace {

using devnode::ChangeAnswer;

// Every key a flow's answers must not carry.
void ExpectFiltered(const Envelope& e, std::initializer_list<const char*> keys) {
  // The object check has to come first: contains() is false for anything that is not an object, so
  // an unreadable answer would otherwise pass for every key.
  const auto d = nlohmann::json::parse(e.data(), nullptr, false);
  ASSERT_TRUE(d.is_object()) << e.text;
  for (const char* key : keys) EXPECT_FALSE(d.contains(key)) << key << " in " << e.text;
}

// The two lists differ on purpose: the e-mail flow removes newEmailSessionId, while the password
// and deletion flows remove the two tokens instead. sessionId and identitySessionId are on both.
constexpr std::initializer_list<const char*> kEmailFiltered = {"sessionId", "identitySessionId", "newEmailSessionId"};
constexpr std::initializer_list<const char*> kTokenFiltered = {"sessionId", "accessToken", "refreshToken",
                                                               "identitySessionId"};

// The identity proof a confirm carried, read back from the node.
std::string ProofIn(const nlohmann::json& body) { return body.value("identitySessionId", ""); }

class AccountChangeFlows : public AccountChangesThroughTheLibrary {
 protected:
  // ProofIn gives empty text when a confirm carried no proof. Empty text is found at position 0 of
  // any log, so it is refused first to report the real cause.
  static void ExpectNoProofInTheLogs(const std::vector<std::string>& proofs) {
    const std::string logs = host->LogText();
    for (const auto& proof : proofs) {
      ASSERT_FALSE(proof.empty());
      EXPECT_EQ(logs.find(proof), std::string::npos) << proof;
    }
  }
};

TEST_F(AccountChangeFlows, EmailChangeWithEachIdentityMethodMovesTheAccountToTheNewAddress) {
  std::vector<std::string> proofs;
  std::string current = kChangeEmail;
  int round = 0;
  for (IdentityMethod method : kIdentityMethods) {
    // Every round needs a new task, because a successful replacement ends the one it used.
    const std::string task = "mail-" + std::to_string(++round);
    // The mixed case is part of the test: the node and the local copies must get the address as
    // typed, without its outer blanks but not lowered.
    const std::string address = "New" + std::to_string(round) + "@Example.com";
    // The only call of the round that passes the task as its operation identifier. The later ones
    // pass none, yet their requests are expected to carry it, so the library has to take it from
    // the task.
    const auto start = Call("AccountChangeEmailStart", {{"taskId", task}}, task);
    ASSERT_EQ(start.code(), 0) << start.text;
    // hasTotp is false because no authenticator has been scripted for this test. It only informs
    // the host: the Authenticator round below succeeds all the same.
    EXPECT_EQ(Data(start), nlohmann::json({{"ok", true}, {"hasTotp", false}, {"currentEmailMasked", "u***@example.com"}}));
    ASSERT_EQ(ProveIdentity(kEmailFlow, method, task), "");

    const auto send = Call("AccountChangeEmailSendOtp", {{"taskId", task}, {"email", " " + address + " "}});
    ASSERT_EQ(send.code(), 0) << send.text;
    ExpectFiltered(send, kEmailFiltered);
    EXPECT_EQ(Data(send)["expireTimeSeconds"], 60) << "the rest is passed on";
    EXPECT_EQ(Bodies(devnode::kNewEmailSendOtpRoutePath).back(), nlohmann::json({{"email", address}}));
    const auto verify = Call("AccountChangeEmailVerifyOtp", {{"taskId", task}, {"code", " 557799 "}});
    ASSERT_EQ(verify.code(), 0) << verify.text;
    EXPECT_EQ(Data(verify), nlohmann::json({{"ok", true}}));
    EXPECT_EQ(Bodies(devnode::kNewEmailVerifyOtpRoutePath).back(), nlohmann::json({{"email", address}, {"code", "557799"}}));

    // The padded task id must still find the task, so ids are trimmed like the other inputs.
    const auto replace = Call("AccountChangeEmailReplace", {{"taskId", " " + task + " "}});
    ASSERT_EQ(replace.code(), 0) << replace.text;
    EXPECT_EQ(Data(replace), nlohmann::json({{"ok", true}}));
    const auto body = Bodies(devnode::kEmailReplaceRoutePath).back();
    // Exactly the new address and the two proofs, one for the identity and one for the new
    // address. Any further key sent to the node fails here.
    ASSERT_EQ(body.size(), 3u) << body.dump();
    EXPECT_EQ(body["email"], address);
    proofs.push_back(ProofIn(body));
    proofs.push_back(body.value("newEmailSessionId", ""));
    // Every request of the task carries it as its operation identifier.
    for (const auto& r : changes->AllRequests()) {
      // Requests are picked by the new address, which sending, verifying and replacing carry in
      // their bodies. It differs in each round, so requests of earlier tasks are left out.
      if (Body(r).value("email", "") == address) {
        EXPECT_EQ(r.Header("tid").value_or(""), task) << r.path;
      }
    }

    // The cache, the saved sign-in and the prefill follow; the prefill's password stays protected.
    const auto info = nlohmann::json::parse(host->lib().CallSync("AccountGetInfoSync", "", host->Ctx().c_str()));
    EXPECT_EQ(info["email"], address) << info.dump();
    const auto prefill = PrefillEntries();
    EXPECT_FALSE(prefill.contains(current)) << prefill.dump();
    ASSERT_TRUE(prefill.contains(address)) << prefill.dump();
    // The host gets the password back in readable form, while the file search after the loop shows
    // that it is not kept that way on disk.
    EXPECT_EQ(prefill[address]["password"], kChangeSignInPassword);
    EXPECT_EQ(Call("AccountChangeEmailReplace", {{"taskId", task}}).code(), 50140) << "the task ended";
    current = address;
  }
  EXPECT_FALSE(AnyFileHolds(kChangeSignInPassword));
  const auto logined = Call("GetLoginedNodes", nlohmann::json::object());
  EXPECT_NE(logined.data().find(current), std::string::npos) << "the saved sign-in carries the address: " << logined.text;
  ExpectNoProofInTheLogs(proofs);
}

TEST_F(AccountChangeFlows, PasswordChangeWithEachIdentityMethodRefreshesThePrefill) {
  std::vector<std::string> proofs;
  int round = 0;
  for (IdentityMethod method : kIdentityMethods) {
    const std::string task = "pw-" + std::to_string(++round);
    const std::string password = "New-pw-" + std::to_string(round);
    // Makes the start below answer hasTotp true, in contrast to the e-mail flow.
    mfa->SetManageListPlan({devnode::ManageListForm::Flat, true, false});
    const auto start = Call("AccountChangePasswordStart", {{"taskId", task}});
    ASSERT_EQ(start.code(), 0) << start.text;
    EXPECT_EQ(Data(start), nlohmann::json({{"ok", true}, {"hasTotp", true}, {"currentEmailMasked", "u***@example.com"}}));
    if (method == IdentityMethod::EmailCode) {
      // This flow's filter differs from the e-mail change's: tokens go, the new-address key stays.
      const auto sent = Call("AccountChangePasswordIdentitySendOtp", {{"taskId", task}});
      ASSERT_EQ(sent.code(), 0) << sent.text;
      ExpectFiltered(sent, kTokenFiltered);
      EXPECT_TRUE(Data(sent).contains("newEmailSessionId")) << sent.text;
    }
    ASSERT_EQ(ProveIdentity(kPasswordFlow, method, task), "");
    // The stray "password" key must have no effect: the new password is read from newPassword
    // alone and trimmed, so " New-pw-1 " reaches the node as New-pw-1.
    const auto confirm =
        Call("AccountChangePasswordConfirm", {{"taskId", task}, {"newPassword", " " + password + " "}, {"password", "other"}});
    ASSERT_EQ(confirm.code(), 0) << confirm.text;
    EXPECT_EQ(Data(confirm), nlohmann::json({{"ok", true}}));
    const auto body = Bodies(devnode::kChangePasswordRoutePath).back();
    // The expected proof is copied from the body itself, so this checks the other two values and
    // that nothing else is sent. A missing proof is caught at the end, where the log check refuses
    // an empty one.
    EXPECT_EQ(body, nlohmann::json({{"identitySessionId", ProofIn(body)}, {"newPassword", password}, {"currentDeviceId", "dev-1"}}));
    proofs.push_back(ProofIn(body));
    const auto prefill = PrefillEntries();
    ASSERT_TRUE(prefill.contains(kChangeEmail)) << prefill.dump();
    EXPECT_EQ(prefill[kChangeEmail]["password"], password);
    EXPECT_EQ(prefill[kChangeEmail]["loginType"], 1);
    EXPECT_FALSE(AnyFileHolds(password));
  }
  // Three password changes in a row leave the session in place, with no new sign-in by the test.
  EXPECT_EQ(host->lib().CallSync("AccountIsLoginSync", "", host->Ctx().c_str()), "true");
  ExpectNoProofInTheLogs(proofs);
}

TEST_F(AccountChangeFlows, DeletionWithEachIdentityMethodForgetsThePrefillAndStaysSignedIn) {
  // The check answers the platform's whole object, whatever the parameters.
  const auto check = CallText("AccountCheckDestroy", "not json");
  ASSERT_EQ(check.code(), 0) << check.text;
  EXPECT_EQ(Data(check)["canDestroy"], true);
  EXPECT_EQ(Data(check)["sessionId"], "leak-session") << "unfiltered";

  // The answers of a deletion the platform performed: its object filtered, no data, null, and one
  // that does not decode (still a deletion).
  const std::vector<std::pair<ChangeAnswer, nlohmann::json>> answers = {
      {ChangeAnswer::Data({{"deleted", true}, {"sessionId", "leak"}, {"accessToken", "leak"}}),
       {{"deleted", true}, {"ok", true}}},
      {ChangeAnswer::NoData(), {{"hasMore", false}, {"ok", true}, {"resultData", nlohmann::json::array()}}},
      {ChangeAnswer::NotAnObject(), {{"ok", true}}},
  };
  std::vector<std::string> proofs;
  // Counts from 0 because it also indexes the answers: the Password round gets the object to be
  // filtered, EmailCode the answer without data, and Authenticator the one that does not decode.
  size_t round = 0;
  for (IdentityMethod method : kIdentityMethods) {
    const std::string task = "del-" + std::to_string(round);
    const size_t before = NodeRequests();
    // A task exists only once Start has bound it. Until then the call is refused with 50140 inside
    // the library, which the unchanged request count confirms.
    EXPECT_EQ(Call("AccountDestroyIdentitySendOtp", {{"taskId", task}}).code(), 50140) << "not bound yet";
    EXPECT_EQ(NodeRequests(), before) << "nothing sent for a task that is not bound";
    mfa->SetManageListPlan({devnode::ManageListForm::Flat, true, false});
    const auto start = Call("AccountDestroyStart", {{"taskId", task}});
    ASSERT_EQ(start.code(), 0) << start.text;
    EXPECT_EQ(Data(start), nlohmann::json({{"ok", true}, {"currentEmailMasked", "u***@example.com"}})) << "no hasTotp";
    ASSERT_EQ(ProveIdentity(kDestroyFlow, method, task), "");
    // Scripted before the confirm, because the node answers it during that call.
    changes->Script(devnode::kDestroyRoutePath, {answers[round].first});
    const auto confirm = Call("AccountDestroyConfirm", {{"taskId", task}});
    ASSERT_EQ(confirm.code(), 0) << confirm.text;
    EXPECT_EQ(Data(confirm), answers[round].second);
    ExpectFiltered(confirm, kTokenFiltered);
    const auto body = Bodies(devnode::kDestroyRoutePath).back();
    // The host passed only a task id, so the confirmation text is added by the library.
    EXPECT_EQ(body, nlohmann::json({{"identitySessionId", ProofIn(body)}, {"confirmText", "DESTROY"}}));
    proofs.push_back(ProofIn(body));
    // The first round shows the entry being removed. In the later rounds it is already gone, and
    // the check shows that nothing in the flow brings it back.
    EXPECT_FALSE(PrefillEntries().contains(kChangeEmail));
    EXPECT_EQ(Call("AccountDestroyConfirm", {{"taskId", task}}).code(), 50140) << "the task ended";
    ++round;
  }
  // The platform call hands a null "data" on as no data.
  ASSERT_EQ(Call("AccountDestroyStart", {{"taskId", "del-null"}}).code(), 0);
  ASSERT_EQ(ProveIdentity(kDestroyFlow, IdentityMethod::Authenticator, "del-null"), "");
  changes->Script(devnode::kDestroyRoutePath, {ChangeAnswer::Null()});
  // A null gives the same answer as the round without data: an empty list, hasMore false and ok
  // true.
  EXPECT_EQ(Data(Call("AccountDestroyConfirm", {{"taskId", "del-null"}})), answers[1].second);

  // No sign-out: the instance and its saved sign-in stay.
  EXPECT_EQ(host->lib().CallSync("AccountIsLoginSync", "", host->Ctx().c_str()), "true");
  EXPECT_NE(Call("GetLoginedNodes", nlohmann::json::object()).data().find(kChangeAccount), std::string::npos);
  ExpectNoProofInTheLogs(proofs);
}

}  // namespace
}  // namespace pc::hostsim
