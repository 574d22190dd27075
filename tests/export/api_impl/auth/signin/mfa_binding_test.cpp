// The task binding of the second-factor calls over the three real task slots, the ticket and
// confirm-id readers, the factor names, and the typed answers with their omitted members.
#include <gtest/gtest.h>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/forget_pwd_task.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "export/api_impl/auth/signin/mfa_answers.h"
#include "export/api_impl/auth/signin/mfa_binding.h"
#include "export/api_impl/auth/signin/regist_task.h"

namespace pc::api_impl::signin {
namespace {

// A null error counts as 0, so one integer comparison covers success and failure alike; any other
// error is reduced to the code that CallbackError gives it.
int32_t MfaBindCodeOf(const errs::Error& err) { return err ? errcode::CallbackError(err).code : 0; }
// Overload for results that carry a value: a held value gives 0 and a held error goes through the
// overload above, so savers and readers are checked in the same way.
template <class T>
int32_t MfaBindCodeOf(const std::expected<T, errs::Error>& r) {
  return r ? 0 : MfaBindCodeOf(r.error());
}

// The three task slots are state shared by the whole process, so they are emptied both before and
// after each test. Without that, a task bound by one test would be found by the next.
class MfaBindingTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }
  static void ResetAll() {
    resetLoginTaskForTest();
    resetRegistTaskForTest();
    resetForgetPwdTaskForTest();
  }
};

TEST_F(MfaBindingTest, TheTaskIdOfTheParamsOrTheOperationIdNamesTheTaskOfTheFirstStoreThatHoldsIt) {
  // The id "both" sits in the sign-in and the registration slot at once, which makes the lookup
  // order visible; "lost" exists only in the forgotten-password slot.
  bindLoginTask("both", "a@x.com", "pw");
  bindRegistTask("both", "a@x.com");
  bindForgetPwdTask("lost");
  struct Case {
    const char* name;
    std::string params;
    std::string opId;
    MfaBindingKind kind;
    std::string taskId;
  };
  // In the first row the operation id alone would give Login, so ForgetPwd proves that the params
  // were read first. In the fifth row "lost" would be found, yet the answer is None: the operation
  // id steps in when the params name no task, not when the task they name is held nowhere.
  const Case cases[] = {
      {"params win over the operation id", R"({"taskId":" lost "})", "both", MfaBindingKind::ForgetPwd, "lost"},
      {"a taskId of blanks falls back", R"({"taskId":"   "})", " lost ", MfaBindingKind::ForgetPwd, "lost"},
      {"params that are not JSON", "not json", "lost", MfaBindingKind::ForgetPwd, "lost"},
      {"sign-in before registration", R"({"taskId":"both"})", "", MfaBindingKind::Login, "both"},
      {"no task of that id", R"({"taskId":"other"})", "lost", MfaBindingKind::None, ""},
      {"nothing named", "", "", MfaBindingKind::None, ""},
  };
  for (const auto& c : cases) {
    const MfaTaskBinding b = resolveMfaTaskBinding(c.params, c.opId);
    EXPECT_EQ(b.kind, c.kind) << c.name;
    EXPECT_EQ(b.taskId, c.taskId) << c.name;
  }
  // With the sign-in slot empty the same id now reaches the registration task, which the sign-in
  // task had hidden.
  clearLoginTask("both");
  EXPECT_EQ(resolveMfaTaskBinding(R"({"taskId":"both"})", "").kind, MfaBindingKind::Regist);
}

TEST_F(MfaBindingTest, TicketsAndConfirmIdsComeFromTheBoundTaskOfEachKind) {
  bindLoginTask("l", "a@x.com", "pw");
  // The ticket goes in with blanks around it and is expected without them below.
  ASSERT_EQ(saveLoginMfaRequired("l", " login-ticket ", "[]"), nullptr);
  bindRegistTask("r", "a@x.com");
  ASSERT_EQ(saveRegistMfaRequired("r", "regist-ticket", "[]"), nullptr);
  bindForgetPwdTask("f");
  // A forgotten-password task has its reset session id read where the other two kinds have their
  // ticket.
  ASSERT_EQ(saveForgetPwdResetSessionId("f", "reset-session", "f@x.com"), nullptr);

  // The bindings are written by hand, so the readers are tested without the lookup that normally
  // produces them.
  const std::pair<MfaTaskBinding, std::string> tickets[] = {
      {{MfaBindingKind::Login, "l"}, "login-ticket"},
      {{MfaBindingKind::Regist, "r"}, "regist-ticket"},
      {{MfaBindingKind::ForgetPwd, "f"}, "reset-session"},
  };
  for (const auto& [binding, ticket] : tickets) {
    // A failed read becomes the text "<err>", which fails the comparison with a readable message
    // where dereferencing an empty result would be undefined.
    EXPECT_EQ(readMfaTicketFromBinding(binding).value_or("<err>"), ticket);
    // No confirm id yet; a blank one is refused; a stored one is read back trimmed.
    EXPECT_EQ(MfaBindCodeOf(readTrustedDeviceConfirmIdFromBinding(binding)), errcode::kTaskGone) << ticket;
    // A blank id gets the same code as a missing one, so the code alone does not tell the two
    // apart.
    EXPECT_EQ(MfaBindCodeOf(saveTrustedDeviceConfirmIdToBinding(binding, "  ")), errcode::kTaskGone) << ticket;
    // The ticket is made part of the id so that each slot holds a different value: "
    // c-login-ticket " is read back as "c-login-ticket", and a value taken from another slot would
    // not match.
    ASSERT_EQ(saveTrustedDeviceConfirmIdToBinding(binding, " c-" + ticket + " "), nullptr);
    EXPECT_EQ(readTrustedDeviceConfirmIdFromBinding(binding).value_or("<err>"), "c-" + ticket);
  }

  struct Failure {
    const char* name;
    MfaTaskBinding binding;
    int32_t code;
  };
  // An empty task id is an argument error, while a well-formed id that leads nowhere is a missing
  // task. In the last row "l" is bound, but for sign-in; the kind alone picks the slot, and the
  // registration slot holds "r".
  const Failure failures[] = {
      {"empty task id", {MfaBindingKind::Login, ""}, errcode::kArgs},
      {"no kind", {MfaBindingKind::None, "l"}, errcode::kTaskGone},
      {"not the bound task", {MfaBindingKind::Regist, "l"}, errcode::kTaskGone},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(MfaBindCodeOf(readMfaTicketFromBinding(f.binding)), f.code) << f.name;
  }
  // The kind None has no slot to write to, so the save is refused although "l" is bound for
  // sign-in.
  EXPECT_EQ(MfaBindCodeOf(saveTrustedDeviceConfirmIdToBinding({MfaBindingKind::None, "l"}, "c")), errcode::kTaskGone);
}

TEST_F(MfaBindingTest, ResolvingATicketFallsBackToTheExplicitIdOnlyWhenTheTaskHasNone) {
  bindLoginTask("l", "a@x.com", "pw");  // bound, no ticket yet
  // The task is found but holds no ticket, so the explicit id is used, trimmed.
  auto withExplicit = resolveMfaTicket(R"({"taskId":"l"})", "", " explicit ");
  EXPECT_EQ(withExplicit.binding.kind, MfaBindingKind::Login);
  EXPECT_EQ(withExplicit.ticket.value_or("<err>"), "explicit");
  // An explicit id of blanks counts as none, which leaves no source for a ticket.
  auto without = resolveMfaTicket(R"({"taskId":"l"})", "", "  ");
  EXPECT_EQ(without.binding.kind, MfaBindingKind::Login);  // the binding comes back with the error
  EXPECT_EQ(MfaBindCodeOf(without.ticket), errcode::kTaskGone);

  // Once the task holds a ticket, the explicit id passed by the caller is ignored.
  ASSERT_EQ(saveLoginMfaRequired("l", "task-ticket", "[]"), nullptr);
  EXPECT_EQ(resolveMfaTicket(R"({"taskId":"l"})", "", "explicit").ticket.value_or("<err>"), "task-ticket");
  bindForgetPwdTask("f");
  ASSERT_EQ(saveForgetPwdResetSessionId("f", "reset-1", "f@x.com"), nullptr);
  // Empty params leave the operation id to name the task, and its reset session id wins over the
  // explicit one.
  EXPECT_EQ(resolveMfaTicket("", "f", "explicit").ticket.value_or("<err>"), "reset-1");
}

TEST(MfaFactorNames, FactorsCompareUnderUnicodeCaseFoldingAndEMailFactorsAreNormalised) {
  // Blanks and tabs around the text and its case do not matter, but a hyphen is not taken for an
  // underscore.
  const std::pair<const char*, bool> trusted[] = {
      {"trusted_device", true}, {"  Trusted_DEVICE \t", true}, {"trusted-device", false}, {"", false}};
  for (const auto& [text, want] : trusted) EXPECT_EQ(isTrustedDeviceFactor(text), want) << text;
  // The long s folds to "s": only full case folding finds these equal.
  const std::pair<const char*, bool> password[] = {
      {"PASSWORD", true}, {" password ", true}, {"pa\u017f\u017fword", true}, {"passwort", false}};
  for (const auto& [text, want] : password) EXPECT_EQ(isPasswordFactor(text), want) << text;
  // Empty text and a factor that is not an e-mail one, such as "totp", both end as
  // "primary_email", so an unknown value raises no error here.
  const std::pair<const char*, const char*> email[] = {{" Backup_Email ", "backup_email"},
                                                       {"PRIMARY_EMAIL", "primary_email"},
                                                       {"", "primary_email"},
                                                       {"totp", "primary_email"}};
  for (const auto& [text, want] : email) EXPECT_EQ(resolveEmailMFAFactor(text), want) << text;
}

TEST(MfaAnswers, EmptyMembersAreLeftOutAndAddressesMaskedBeforeTheAt) {
  EXPECT_EQ(marshalTypedAction(passAction()), R"({"action":"PASS"})");
  // Data that is present but empty is written as {}, whereas the call above without data writes no
  // actionData at all.
  EXPECT_EQ(marshalTypedAction(passAction(AuthActionData{})), R"({"action":"PASS","actionData":{}})");
  AuthActionData d;
  d.SessionId = "s";
  d.CoolDownSeconds = 60;
  d.EmailMasked = "u***@x.com";
  // The empty second member of the method is left out of the output. The members come out in a
  // fixed order, not in the order of these assignments: verifyMethod is written before
  // coolDownSeconds.
  d.VerifyMethod = {{"totp", ""}};
  EXPECT_EQ(marshalTypedAction(passAction(d)),
            R"({"action":"PASS","actionData":{"sessionId":"s","verifyMethod":[{"type":"totp"}],)"
            R"("coolDownSeconds":60,"emailMasked":"u***@x.com"}})");

  // The first character stays and the rest of the local part becomes three stars whatever its
  // length, so "ab@x" gives "a***@x". A local part of one character or none, and text without an
  // at sign, come back as they are. In the last row the first character takes two bytes in UTF-8,
  // so a cut after one byte would break it.
  const std::pair<const char*, const char*> masks[] = {
      {" lost@example.com ", "l***@example.com"}, {"ab@x", "a***@x"},   {"a@x", "a@x"},
      {"@x", "@x"},                              {"no-at", "no-at"},   {"\u00e9t\u00e9@x.fr", "\u00e9***@x.fr"},
  };
  for (const auto& [email, want] : masks) EXPECT_EQ(maskEmailLocal(email), want) << email;
}

}  // namespace
}  // namespace pc::api_impl::signin
