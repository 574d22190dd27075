// The one forgotten-password task of the process: binding and rebinding, the operations that
// refuse another task, the confirmation body, where proofs are filed, the marking for registration
// and clearing only the own task.
#include <gtest/gtest.h>

#include <functional>

#include "compat/errcode/errcode.h"
#include "compat/logutil/sanitize.h"
#include "export/api_impl/auth/signin/forget_pwd_task.h"

namespace pc::api_impl::signin {
namespace {

// Exercises the store that holds one forgotten-password task at a time for the whole process. A
// flow binds an id, saves an address, a reset session and proofs under it, builds the confirmation
// body, and may mark its latest proof to be carried into registration. A call naming an id other
// than the bound one is refused, and a missing value is refused with the same code. Since this
// state outlives a single test, the fixture empties it on both sides. Results are compared as
// plain integer codes, where 0 means success.
int32_t ForgetCodeOf(const errs::Error& err) { return err ? errcode::CallbackError(err).code : 0; }
// Lets operations that return a value be checked like those that return a bare error: the value is
// dropped and a failure goes to the overload above.
template <class T>
int32_t ForgetCodeOf(const std::expected<T, errs::Error>& r) {
  return r ? 0 : ForgetCodeOf(r.error());
}

// Copies the context inside the callback, so the tests never hold a reference into the store. If
// the task is refused, the expectation fails here and the caller receives a default context, so
// bind the id first.
ForgetPwdTaskContext ReadForgetTask(std::string_view taskId) {
  ForgetPwdTaskContext out;
  EXPECT_EQ(withForgetPwdTask(taskId, [&](const ForgetPwdTaskContext& c) -> errs::Error {
              out = c;
              return nullptr;
            }),
            nullptr);
  return out;
}

class ForgetPwdTaskTest : public ::testing::Test {
 protected:
  // Resetting before as well as after keeps a test independent of what other suites in the same
  // process left bound.
  void SetUp() override { resetForgetPwdTaskForTest(); }
  void TearDown() override { resetForgetPwdTaskForTest(); }
};

// Covers two ways of not being bound: no task at all, and a different task in its place.
TEST_F(ForgetPwdTaskTest, EveryOperationRefusesATaskThatIsNotBound) {
  // Wrapping each operation as a function from task id to code lets one list serve both rounds. A
  // new operation on the task should get a row here.
  const std::vector<std::pair<const char*, std::function<int32_t(std::string_view)>>> ops = {
      {"with", [](std::string_view t) { return ForgetCodeOf(withForgetPwdTask(t, [](const auto&) { return errs::Error(); })); }},
      {"saveEmail", [](std::string_view t) { return ForgetCodeOf(saveForgetPwdEmail(t, "a@x.com")); }},
      {"readEmail", [](std::string_view t) { return ForgetCodeOf(readForgetPwdEmail(t)); }},
      {"saveReset", [](std::string_view t) { return ForgetCodeOf(saveForgetPwdResetSessionId(t, "rs", "a@x.com")); }},
      {"readReset", [](std::string_view t) { return ForgetCodeOf(readForgetPwdResetSessionId(t)); }},
      {"methods", [](std::string_view t) { return ForgetCodeOf(saveForgetPwdVerifyMethods(t, "[]")); }},
      {"first", [](std::string_view t) { return ForgetCodeOf(saveForgetPwdFirstVerify(t, "totp", "p")); }},
      {"second", [](std::string_view t) { return ForgetCodeOf(saveForgetPwdSecondVerify(t, "totp", "p")); }},
      {"proof", [](std::string_view t) { return ForgetCodeOf(saveForgetPwdVerifyProof(t, "totp", "p")); }},
      {"trusted", [](std::string_view t) { return ForgetCodeOf(saveForgetPwdTrustedDeviceConfirmId(t, "c")); }},
      {"body", [](std::string_view t) { return ForgetCodeOf(buildForgetPwdConfirmBody(t, "new-pw", false)); }},
      {"mark", [](std::string_view t) { return ForgetCodeOf(markForgetPwdNeedRegist(t)); }},
      {"peek", [](std::string_view t) { return ForgetCodeOf(peekForgetPwdNeedRegistImport(t)); }},
  };
  // Nothing bound, then another task bound that holds everything the operations need.
  for (const auto& [name, op] : ops) EXPECT_EQ(op("A"), errcode::kTaskGone) << name << " unbound";
  // Task B gets an address, a reset session, a proof and a marking because missing data also
  // answers kTaskGone. Without them op("B") would fail for that reason, and a refusal of "A" would
  // prove nothing about the id.
  bindForgetPwdTask("B");
  ASSERT_EQ(saveForgetPwdEmail("B", "b@x.com"), nullptr);
  ASSERT_EQ(saveForgetPwdResetSessionId("B", "rs-b", "b@x.com"), nullptr);
  ASSERT_EQ(saveForgetPwdFirstVerify("B", "totp", "proof-b"), nullptr);
  // The marking has to come after the proof, since marking without one is refused.
  ASSERT_EQ(markForgetPwdNeedRegist("B"), nullptr);
  for (const auto& [name, op] : ops) {
    EXPECT_EQ(op("A"), errcode::kTaskGone) << name;
    // Binding trims the id but the operations compare it as given, so " B" does not reach the task
    // bound as "B".
    EXPECT_EQ(op(" B"), errcode::kTaskGone) << name << " (ids match exactly)";
    EXPECT_EQ(op("B"), 0) << name;
  }
  // This query answers only true or false, so a foreign id reads as false rather than as an error.
  EXPECT_FALSE(isForgetPwdSecondFactor("A"));
  EXPECT_EQ(activeForgetPwdTaskId("A"), "");
  // Unlike the operations above, this lookup trims its argument and answers the id in the form
  // they accept. A foreign or blank id gives the empty string.
  EXPECT_EQ(activeForgetPwdTaskId("  B \t"), "B");
  EXPECT_EQ(activeForgetPwdTaskId(""), "");
}

// Binding the current id again must not lose progress, while a different id must inherit nothing
// from the task it replaces.
TEST_F(ForgetPwdTaskTest, RebindingTheSameIdKeepsEverythingAndAnotherIdStartsEmpty) {
  bindForgetPwdTask("  T1  ");
  EXPECT_EQ(boundForgetPwdTaskIdForTest(), "T1");
  ASSERT_EQ(saveForgetPwdEmail("T1", "  a@x.com "), nullptr);
  // The padding here and in the neighbouring calls is deliberate: the reads below expect the
  // trimmed forms, such as "rs-1" and "123456".
  ASSERT_EQ(saveForgetPwdResetSessionId("T1", " rs-1 ", "a@x.com"), nullptr);
  ASSERT_EQ(saveForgetPwdVerifyMethods("T1", R"([{"type":"totp"}])"), nullptr);
  ASSERT_EQ(saveForgetPwdVerifyProof("T1", " primary_email ", " 123456 "), nullptr);
  ASSERT_EQ(saveForgetPwdTrustedDeviceConfirmId("T1", " conf-1 "), nullptr);
  // Marking copies the latest proof, so NeedRegistSessionId is expected to be "123456" below.
  ASSERT_EQ(markForgetPwdNeedRegist("T1"), nullptr);

  bindForgetPwdTask("T1");
  bindForgetPwdTask("");  // a blank id binds nothing
  auto kept = ReadForgetTask("T1");
  EXPECT_EQ(kept.Email, "a@x.com");
  EXPECT_EQ(kept.ResetSessionId, "rs-1");
  EXPECT_EQ(kept.VerifyMethodsJSON, R"([{"type":"totp"}])");
  EXPECT_EQ(kept.FirstVerifyType, "primary_email");
  EXPECT_EQ(kept.FirstVerifySessionId, "123456");
  EXPECT_EQ(kept.TrustedDeviceConfirmId, "conf-1");
  EXPECT_TRUE(kept.NeedRegistMarked);
  EXPECT_EQ(kept.NeedRegistSessionId, "123456");

  // T2 replaces T1 completely. There is no way back to T1's values, because only one task is held.
  bindForgetPwdTask("T2");
  const auto fresh = ReadForgetTask("T2");
  // Checking the fields one by one shows any value that leaked over from T1, which had filled most
  // of them.
  for (const std::string* s : {&fresh.Email, &fresh.ResetSessionId, &fresh.ResetSessionEmail, &fresh.VerifyMethodsJSON,
                               &fresh.FirstVerifyType, &fresh.FirstVerifySessionId, &fresh.MfaPendingSessionId,
                               &fresh.LastVerifySessionId, &fresh.LastVerifyEmail, &fresh.NeedRegistSessionId,
                               &fresh.NeedRegistEmail, &fresh.TrustedDeviceConfirmId}) {
    EXPECT_EQ(*s, "");
  }
  EXPECT_FALSE(fresh.NeedRegistMarked);
  EXPECT_EQ(ForgetCodeOf(readForgetPwdEmail("T2")), errcode::kTaskGone);  // no address yet
  EXPECT_EQ(ForgetCodeOf(readForgetPwdResetSessionId("T2")), errcode::kTaskGone);
}

// Every refused save must leave the earlier value readable, so valid values are stored first and
// read again after the failures.
TEST_F(ForgetPwdTaskTest, StoredValuesAreCheckedAndAFailureChangesNothing) {
  bindForgetPwdTask("T");
  ASSERT_EQ(saveForgetPwdEmail("T", "a@x.com"), nullptr);
  ASSERT_EQ(saveForgetPwdResetSessionId("T", "rs", "a@x.com"), nullptr);
  ASSERT_EQ(saveForgetPwdTrustedDeviceConfirmId("T", "conf"), nullptr);
  // A blank address counts as a bad argument, whereas a blank reset session or confirm id below is
  // reported as a gone task. Callers that branch on the code see the difference.
  EXPECT_EQ(ForgetCodeOf(saveForgetPwdEmail("T", "   ")), errcode::kArgs);
  EXPECT_EQ(ForgetCodeOf(saveForgetPwdResetSessionId("T", " ", "a@x.com")), errcode::kTaskGone);
  EXPECT_EQ(ForgetCodeOf(saveForgetPwdTrustedDeviceConfirmId("T", "")), errcode::kTaskGone);
  EXPECT_EQ(readForgetPwdEmail("T").value_or(""), "a@x.com");
  EXPECT_EQ(readForgetPwdResetSessionId("T").value_or(""), "rs");
  EXPECT_EQ(ReadForgetTask("T").TrustedDeviceConfirmId, "conf");
  // A blank proof is stored as it is: the latest proof is then blank.
  ASSERT_EQ(saveForgetPwdFirstVerify("T", "totp", "  "), nullptr);
  // The type is kept even though its proof is blank, so a filled type does not mean that a usable
  // proof exists.
  EXPECT_EQ(ReadForgetTask("T").FirstVerifyType, "totp");
  // Marking looks at the proof itself, and the blank one is treated like none at all.
  EXPECT_EQ(ForgetCodeOf(markForgetPwdNeedRegist("T")), errcode::kTaskGone);
}

// Checks the preconditions of the body first, then its exact content before and after proofs are
// filed.
TEST_F(ForgetPwdTaskTest, TheConfirmationBodyNeedsAResetSessionAndAPasswordAndHoldsEveryKey) {
  bindForgetPwdTask("T");
  EXPECT_EQ(ForgetCodeOf(buildForgetPwdConfirmBody("T", "new-pw", false)), errcode::kTaskGone);  // no reset session
  ASSERT_EQ(saveForgetPwdResetSessionId("T", "rs-1", "a@x.com"), nullptr);
  // The reset session exists by now, so this failure comes from the password alone, which is blank
  // once trimmed.
  EXPECT_EQ(ForgetCodeOf(buildForgetPwdConfirmBody("T", "   ", false)), errcode::kArgs);

  // Before any proof: every proof key present and empty.
  auto bare = buildForgetPwdConfirmBody("T", "  new pw  ", true);
  ASSERT_TRUE(bare);
  // The password loses its outer blanks but keeps the inner one: "  new pw  " becomes "new pw".
  // Comparing the whole object also catches a key that is missing or added.
  EXPECT_EQ(bare->body, (nlohmann::json{{"resetSessionId", "rs-1"},
                                   {"password", "new pw"},
                                   {"pwdEncrypt", true},
                                   {"code", ""},
                                   {"firstVerifyType", ""},
                                   {"firstSessionId", ""},
                                   {"secondVerifyType", ""},
                                   {"secondSessionId", ""}}));

  // With proofs: the first one is also the code; the second is carried as it was filed.
  ASSERT_EQ(saveForgetPwdVerifyProof("T", "primary_email", "111111"), nullptr);
  // The second proof is filed directly, because saveForgetPwdVerifyProof would file it as first
  // here and replace "111111".
  ASSERT_EQ(saveForgetPwdSecondVerify("T", "totp", "pending-2"), nullptr);
  auto full = buildForgetPwdConfirmBody("T", "new-pw", false);
  ASSERT_TRUE(full);
  // The first proof appears twice, as code and as firstSessionId, so a change to one must keep the
  // other in step.
  EXPECT_EQ(full->body, (nlohmann::json{{"resetSessionId", "rs-1"},
                                   {"password", "new-pw"},
                                   {"pwdEncrypt", false},
                                   {"code", "111111"},
                                   {"firstVerifyType", "primary_email"},
                                   {"firstSessionId", "111111"},
                                   {"secondVerifyType", "totp"},
                                   {"secondSessionId", "pending-2"}}));
  // The body as a log line shows none of its secrets.
  const std::string logged = logutil::SanitizePayload(full->body.dump());
  // These are the values of resetSessionId, password, both code and firstSessionId, and
  // secondSessionId.
  for (const char* secret : {"rs-1", "new-pw", "111111", "pending-2"}) {
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in " << logged;
  }
  // The verify type must survive. Without this check an empty log line would pass the loop above.
  EXPECT_NE(logged.find("primary_email"), std::string::npos) << logged;
}

// With no second factor expected, saveForgetPwdVerifyProof files in the first slot whatever the
// type is, even for a second call.
TEST_F(ForgetPwdTaskTest, ProofsAreFiledAsFirstUnlessTheSecondFactorIsExpected) {
  bindForgetPwdTask("T");
  // Saving an empty method list does not by itself make the task expect a second factor.
  ASSERT_EQ(saveForgetPwdVerifyMethods("T", "[]"), nullptr);
  EXPECT_FALSE(isForgetPwdSecondFactor("T"));
  ASSERT_EQ(saveForgetPwdVerifyProof("T", "primary_email", "code-1"), nullptr);
  ASSERT_EQ(saveForgetPwdVerifyProof("T", "totp", "pending-2"), nullptr);
  const auto c = ReadForgetTask("T");
  // Each filing as first replaces the earlier one; the latest proof is kept twice more.
  EXPECT_EQ(c.FirstVerifyType, "totp");
  // After "code-1" and then "pending-2", only "pending-2" remains in the first slot, and the
  // second slot stays empty.
  EXPECT_EQ(c.FirstVerifySessionId, "pending-2");
  EXPECT_EQ(c.SecondVerifyType, "");
  EXPECT_EQ(c.SecondVerifySessionId, "");
  EXPECT_EQ(c.MfaPendingSessionId, "pending-2");
  EXPECT_EQ(c.LastVerifySessionId, "pending-2");
  EXPECT_FALSE(c.IsSecondFactor);
}

// Marking requires a proof and peeking requires a marking. Once marked, the carried proof no
// longer follows newer ones.
TEST_F(ForgetPwdTaskTest, TheFirstMarkingFixesTheCarriedProofAndPeekingNeedsAMarking) {
  bindForgetPwdTask("T");
  ASSERT_EQ(saveForgetPwdEmail("T", "new@x.com"), nullptr);
  EXPECT_EQ(ForgetCodeOf(markForgetPwdNeedRegist("T")), errcode::kTaskGone);  // before any proof
  ASSERT_EQ(saveForgetPwdVerifyProof("T", "primary_email", "proof-1"), nullptr);
  EXPECT_EQ(ForgetCodeOf(peekForgetPwdNeedRegistImport("T")), errcode::kTaskGone);  // proofs, but not marked

  ASSERT_EQ(markForgetPwdNeedRegist("T"), nullptr);
  // This proof becomes the latest one but must not reach the registration data, which was fixed by
  // the marking before it.
  ASSERT_EQ(saveForgetPwdVerifyProof("T", "totp", "proof-2"), nullptr);
  ASSERT_EQ(markForgetPwdNeedRegist("T"), nullptr);  // a later marking keeps the first proof
  for (int i = 0; i < 2; ++i) {                       // peeking changes nothing
    auto carried = peekForgetPwdNeedRegistImport("T");
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->email, "new@x.com");
    EXPECT_EQ(carried->proof, "proof-1");
  }
  // Shows that "proof-2" really was filed, so the carried "proof-1" is due to the marking and not
  // to a lost save.
  EXPECT_EQ(ReadForgetTask("T").LastVerifySessionId, "proof-2");
}

// The task's address can change while a reset session or proof is still held. Each keeps its own
// address, so that one person's proof is not taken for another's.
TEST_F(ForgetPwdTaskTest, AResetSessionAndAProofKeepTheAddressTheyWereMadeForWhenTheTasksAddressChanges) {
  bindForgetPwdTask("T");
  ASSERT_EQ(saveForgetPwdEmail("T", "alice@a.example"), nullptr);
  ASSERT_EQ(saveForgetPwdResetSessionId("T", "rs-alice", " alice@a.example "), nullptr);
  ASSERT_EQ(saveForgetPwdEmail("T", "bob@b.example"), nullptr);  // the address changes; session and proofs stay
  // The task's address is bob's by now, but the open reset session is alice's, and the proof takes
  // its address from the session.
  ASSERT_EQ(saveForgetPwdVerifyProof("T", "primary_email", "proof-alice"), nullptr);
  EXPECT_EQ(ReadForgetTask("T").LastVerifyEmail, "alice@a.example") << "made for the reset session's address";

  auto confirm = buildForgetPwdConfirmBody("T", "New-pw", false);
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->body["resetSessionId"], "rs-alice");
  // The body comes with the address of its reset session, not with the task's current one.
  EXPECT_EQ(confirm->email, "alice@a.example");

  ASSERT_EQ(markForgetPwdNeedRegist("T"), nullptr);
  // A later reset session and proof for bob leave the carried proof and its address as marked.
  ASSERT_EQ(saveForgetPwdResetSessionId("T", "rs-bob", "bob@b.example"), nullptr);
  ASSERT_EQ(saveForgetPwdVerifyProof("T", "primary_email", "proof-bob"), nullptr);
  ASSERT_EQ(markForgetPwdNeedRegist("T"), nullptr);
  auto carried = peekForgetPwdNeedRegistImport("T");
  ASSERT_TRUE(carried);
  // The email is the task's current address while the proof and proofEmail stay as marked. The two
  // can differ, so compare them before relying on the proof.
  EXPECT_EQ(carried->email, "bob@b.example");
  EXPECT_EQ(carried->proof, "proof-alice");
  EXPECT_EQ(carried->proofEmail, "alice@a.example");
  // Outer blanks and letter case are ignored, but the whole address must match: a longer one that
  // merely starts the same is refused, and so is a blank one.
  const std::pair<const char*, bool> addresses[] = {
      {"alice@a.example", true}, {" ALICE@A.Example ", true}, {"bob@b.example", false},
      {"alice@a.example.evil", false}, {"", false}, {"  ", false},
  };
  for (const auto& [address, madeFor] : addresses) EXPECT_EQ(forgetPwdProofMadeFor(*carried, address), madeFor) << address;

  // A proof filed while no reset session was open was made for the task's address of that moment.
  bindForgetPwdTask("U");
  ASSERT_EQ(saveForgetPwdEmail("U", "carol@c.example"), nullptr);
  ASSERT_EQ(saveForgetPwdFirstVerify("U", "primary_email", "proof-carol"), nullptr);
  ASSERT_EQ(saveForgetPwdEmail("U", "dave@d.example"), nullptr);
  ASSERT_EQ(markForgetPwdNeedRegist("U"), nullptr);
  // The proof was filed under carol's address and marked under dave's, and carol's must win. The
  // default value makes a failed peek show up as an empty address instead of reading a value that
  // is not there.
  EXPECT_EQ(peekForgetPwdNeedRegistImport("U").value_or(ForgetPwdRegistImport{}).proofEmail, "carol@c.example");
}

// A flow that ends late may clear only the task it started, never the one bound since.
TEST_F(ForgetPwdTaskTest, ClearingEmptiesOnlyTheOwnTask) {
  bindForgetPwdTask("old");
  bindForgetPwdTask("new");
  ASSERT_EQ(saveForgetPwdEmail("new", "n@x.com"), nullptr);
  // A flow of the replaced task that finishes now leaves the newer task alone.
  EXPECT_FALSE(clearForgetPwdTask("old"));
  EXPECT_EQ(readForgetPwdEmail("new").value_or(""), "n@x.com");
  EXPECT_TRUE(clearForgetPwdTask("new"));
  EXPECT_EQ(boundForgetPwdTaskIdForTest(), "");
  EXPECT_EQ(ForgetCodeOf(readForgetPwdEmail("new")), errcode::kTaskGone);
  // Nothing is bound now, so the bound id is itself empty. A blank id must still not count as a
  // match.
  EXPECT_FALSE(clearForgetPwdTask(""));
  // Bound again later, the id starts empty.
  bindForgetPwdTask("new");
  EXPECT_EQ(ForgetCodeOf(readForgetPwdEmail("new")), errcode::kTaskGone);
}

}  // namespace
}  // namespace pc::api_impl::signin
