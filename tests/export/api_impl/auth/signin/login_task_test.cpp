// The one login task of the process: task ids, the second-factor fields, clearing only the own
// task, and the idle wipe of the password on a fake clock.
#include <gtest/gtest.h>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "pkg/timer/fake_clock.h"

namespace pc::api_impl::signin {
namespace {

using namespace std::chrono_literals;

// Exercises the store that holds the one login task of the process, including its email and
// password. Binding replaces whatever was bound, later steps file second-factor values under the
// same id, and a finished sign-in clears its task. A timer on the clock given at binding wipes an
// idle password but leaves the rest of the task in place. The tests drive that timer with a fake
// clock, so no real time passes.
int32_t TaskCodeOf(const errs::Error& err) { return err ? errcode::CallbackError(err).code : 0; }

// Returns a copy taken inside the callback. A refused task fails the expectation and gives a
// default context, so an empty field proves something only when the id is bound.
LoginTaskContext Read(std::string_view taskId) {
  LoginTaskContext out;
  EXPECT_EQ(withLoginTask(taskId, [&](LoginTaskContext& c) -> errs::Error {
              out = c;
              return nullptr;
            }),
            nullptr);
  return out;
}

class LoginTaskTest : public ::testing::Test {
 protected:
  // The store is shared by the whole process, so a task or password left by another test has to be
  // removed first.
  void SetUp() override { resetLoginTaskForTest(); }
  void TearDown() override { resetLoginTaskForTest(); }
  // Each test gets a fresh clock, because the framework builds a new fixture object per test.
  // TearDown resets the task before this member is destroyed.
  std::shared_ptr<timer::FakeClock> clock_ = timer::FakeClock::Make();
};

// After the replacement, operations with the old id must fail, and the old task's ticket must not
// show up in the new one.
TEST_F(LoginTaskTest, ANewTaskReplacesTheOldOneWhoseOperationsThenFail) {
  bindLoginTask("A", "a@x.com", "pw-a", clock_);
  ASSERT_EQ(saveLoginMfaRequired("A", "ticket-a", "[]"), nullptr);
  bindLoginTask("B", "b@x.com", "pw-b", clock_);

  // One of the wrapped operations below writes into this string by reference, so it must outlive
  // the list.
  std::string id;
  // The rows run in this order against B. Filing the pending id has to stand before reading it,
  // since a read with nothing filed is refused.
  const std::vector<std::pair<const char*, std::function<errs::Error(std::string_view)>>> ops = {
      {"assert", [](std::string_view t) { return assertLoginTask(t); }},
      {"with", [](std::string_view t) { return withLoginTask(t, [](LoginTaskContext&) { return errs::Error(); }); }},
      {"mfaRequired", [](std::string_view t) { return saveLoginMfaRequired(t, "tk", "[]"); }},
      {"trusted", [](std::string_view t) { return saveLoginTrustedDeviceConfirmId(t, "c1"); }},
      {"emailSession", [](std::string_view t) { return saveLoginMfaEmailSessionId(t, "e1"); }},
      {"pending", [](std::string_view t) { return saveLoginMfaPendingSessionId(t, "p1"); }},
      {"readPending", [&](std::string_view t) { return readLoginMfaPendingSessionId(t, &id); }},
      {"factor", [](std::string_view t) { return saveLoginMfaFactor(t, "totp"); }},
  };
  for (const auto& [name, op] : ops) {
    EXPECT_EQ(TaskCodeOf(op("A")), errcode::kTaskGone) << name;
    EXPECT_EQ(TaskCodeOf(op("B")), 0) << name;
  }
  EXPECT_EQ(activeLoginTaskId("A"), "");
  const auto b = Read("B");
  EXPECT_EQ(b.Email, "b@x.com");
  EXPECT_EQ(b.Password, "pw-b");
  EXPECT_EQ(b.MfaTicket, "tk");  // only what B's own operations stored
}

// Follows the second-factor values through refusal, trimmed storage and a repeated demand.
TEST_F(LoginTaskTest, TheSecondFactorFieldsFollowTheirRules) {
  bindLoginTask("T", "t@x.com", "pw", clock_);
  // A blank ticket or id is refused and changes nothing.
  EXPECT_EQ(TaskCodeOf(saveLoginMfaRequired("T", "   ", "[1]")), errcode::kTaskGone);
  // The whole call was refused because of the blank ticket, so the methods "[1]" passed with it
  // were not stored either.
  EXPECT_EQ(Read("T").VerifyMethodsJSON, "");
  EXPECT_EQ(TaskCodeOf(saveLoginTrustedDeviceConfirmId("T", " ")), errcode::kTaskGone);
  EXPECT_EQ(TaskCodeOf(saveLoginMfaEmailSessionId("T", "")), errcode::kTaskGone);
  EXPECT_EQ(TaskCodeOf(saveLoginMfaPendingSessionId("T", "\t")), errcode::kTaskGone);
  std::string pending;
  // The task is bound but has no pending id yet, and the answer is the same code as for a gone
  // task.
  EXPECT_EQ(TaskCodeOf(readLoginMfaPendingSessionId("T", &pending)), errcode::kTaskGone);

  ASSERT_EQ(saveLoginMfaRequired("T", " tk1 ", "[\"m\"]"), nullptr);
  ASSERT_EQ(saveLoginMfaEmailSessionId("T", " es "), nullptr);
  ASSERT_EQ(saveLoginMfaFactor("T", " primary_email "), nullptr);
  ASSERT_EQ(saveLoginTrustedDeviceConfirmId("T", " dc "), nullptr);
  ASSERT_EQ(saveLoginMfaPendingSessionId("T", " pp "), nullptr);
  auto c = Read("T");
  EXPECT_EQ(c.MfaTicket, "tk1");
  EXPECT_EQ(c.MfaEmailSessionId, "es");
  EXPECT_EQ(c.MfaFactor, "primary_email");
  EXPECT_EQ(c.TrustedDeviceConfirmId, "dc");
  ASSERT_EQ(readLoginMfaPendingSessionId("T", &pending), nullptr);
  EXPECT_EQ(pending, "pp");

  // A second demand starts the factor steps again but keeps the pending proof.
  ASSERT_EQ(saveLoginMfaRequired("T", "tk2", "[]"), nullptr);
  // The ticket is new, so the email session, factor and confirm id gathered for the old one are
  // emptied. Only the pending id "pp" is carried over.
  c = Read("T");
  EXPECT_EQ(c.MfaTicket, "tk2");
  EXPECT_EQ(c.MfaEmailSessionId, "");
  EXPECT_EQ(c.MfaFactor, "");
  EXPECT_EQ(c.TrustedDeviceConfirmId, "");
  EXPECT_EQ(c.MfaPendingSessionId, "pp");
  // The factor may be emptied.
  EXPECT_EQ(saveLoginMfaFactor("T", "  "), nullptr);
}

TEST_F(LoginTaskTest, ActiveTaskIdAnswersTheTrimmedIdOfTheBoundTaskOnly) {
  bindLoginTask("task-1", "e@x.com", "pw", clock_);
  EXPECT_EQ(activeLoginTaskId("  task-1 "), "task-1");
  EXPECT_EQ(activeLoginTaskId("task-2"), "");
  EXPECT_EQ(activeLoginTaskId("   "), "");
}

// A late commit by a replaced task must not wipe the password of the newer one.
TEST_F(LoginTaskTest, AFinishedSignInClearsOnlyItsOwnTask) {
  bindLoginTask("old", "a@x.com", "pw-old", clock_);
  bindLoginTask("new", "b@x.com", "pw-new", clock_);
  // The older sign-in commits late: the newer task stays.
  EXPECT_FALSE(clearLoginTask("old"));
  EXPECT_EQ(boundLoginTaskIdForTest(), "new");
  EXPECT_EQ(Read("new").Password, "pw-new");

  EXPECT_TRUE(clearLoginTask("new"));
  EXPECT_EQ(boundLoginTaskIdForTest(), "");
  std::string id;
  EXPECT_EQ(TaskCodeOf(readLoginMfaPendingSessionId("new", &id)), errcode::kTaskGone);
  // With nothing bound the stored id is empty, yet an empty id must not pass as a match.
  EXPECT_EQ(TaskCodeOf(assertLoginTask("")), errcode::kTaskGone);
}

// The limit is ten minutes, and only the password goes: the email, the ticket and the binding
// remain.
TEST_F(LoginTaskTest, TheIdlePasswordIsWipedAfterTenMinutesWhileTheTaskStaysBound) {
  struct Case {
    const char* name;
    timer::Duration idle;
    bool kept;
  };
  // The rows close in on the limit from both sides: one second short keeps the password, exactly
  // ten minutes does not.
  for (const Case& c : {Case{"nine minutes", 9min, true}, Case{"just short", 10min - 1s, true},
                        Case{"ten minutes", 10min, false}, Case{"an hour", 60min, false}}) {
    // All rows reuse the id "T" and the same clock, so each starts from an empty store.
    resetLoginTaskForTest();
    bindLoginTask("T", "t@x.com", "secret-pw", clock_);
    ASSERT_EQ(saveLoginMfaRequired("T", "tk", "[]"), nullptr);
    clock_->Advance(c.idle);
    // Wiped by the clock alone, not by the next operation.
    EXPECT_EQ(loginTaskHoldsPasswordForTest(), c.kept) << c.name;
    const auto ctx = Read("T");
    EXPECT_EQ(ctx.Password, c.kept ? "secret-pw" : "") << c.name;
    EXPECT_EQ(ctx.Email, "t@x.com") << c.name;
    EXPECT_EQ(ctx.MfaTicket, "tk") << c.name;
    EXPECT_EQ(assertLoginTask("T"), nullptr) << c.name;
  }
}

// The idle time counts from the last operation on the task, not from its binding.
TEST_F(LoginTaskTest, EveryOperationOnTheTaskRestartsTheIdleTime) {
  bindLoginTask("T", "t@x.com", "secret-pw", clock_);
  clock_->Advance(9min);
  ASSERT_EQ(saveLoginMfaFactor("T", "totp"), nullptr);
  clock_->Advance(9min);
  // Eighteen minutes have passed since binding, but only nine since the factor was saved, so the
  // password is still there.
  EXPECT_EQ(Read("T").Password, "secret-pw");
  clock_->Advance(10min);
  EXPECT_EQ(Read("T").Password, "");
  // Operations with another id are no activity of the task.
  bindLoginTask("U", "u@x.com", "pw-u", clock_);
  clock_->Advance(5min);
  // Were this refused call counted as activity, U would have been idle for just five minutes at
  // the end and would still hold its password.
  EXPECT_NE(assertLoginTask("stale"), nullptr);
  clock_->Advance(5min);
  EXPECT_EQ(Read("U").Password, "");
}

// Rebinding must also end the old task's timer, or it could fire while the new password is in use.
TEST_F(LoginTaskTest, TheWipeOfAReplacedTaskNeverTouchesTheNewOne) {
  bindLoginTask("A", "a@x.com", "pw-a", clock_);
  clock_->Advance(9min);
  bindLoginTask("B", "b@x.com", "pw-b", clock_);
  // The clock is now eleven minutes past A's binding but only two past B's.
  clock_->Advance(2min);  // A's wipe would have been due here
  EXPECT_EQ(Read("B").Password, "pw-b");
  EXPECT_EQ(clock_->PendingTimers(), 1u);  // B's own, none left of A
}

// A trace id is wanted even when the request cannot be used, so each row checks it next to the
// error.
TEST(ResolveLoginTraceId, TheTaskIdUnlessTheTIdDiffers) {
  struct Case {
    const char* params;
    const char* tId;
    const char* trace;
    int32_t code;  // 0 none, -1 a decoding error
  };
  // Both ids are trimmed before they are compared, so "t1" and " t1 " agree. If they differ, tId
  // is used for the trace and kTaskGone is reported. If the task id is blank or the parameters
  // cannot be decoded, tId is used as well, but only the decoding failure is an error.
  const Case cases[] = {
      {R"({"taskId":" t1 "})", "", "t1", 0},
      {R"({"taskId":"t1"})", " t1 ", "t1", 0},
      {R"({"taskId":"t1"})", "t2", "t2", errcode::kTaskGone},
      {R"({"taskId":"  "})", " t9 ", "t9", 0},
      {R"({})", "", "", 0},
      {R"([1,2])", " tx ", "tx", -1},
      {R"({"taskId":7})", "tx", "tx", -1},
      {"not json", "tx", "tx", -1},
  };
  for (const auto& c : cases) {
    const auto r = resolveLoginTraceId(c.params, c.tId);
    EXPECT_EQ(r.traceId, c.trace) << c.params;
    if (c.code == -1) {
      // This has to stop the test on a null error, because the next line translates the error
      // without checking it.
      ASSERT_NE(r.err, nullptr) << c.params;
      EXPECT_EQ(errcode::CallbackError(r.err).code, errcode::kCoreUnknown) << c.params;
    } else {
      EXPECT_EQ(TaskCodeOf(r.err), c.code) << c.params;
    }
  }
}

}  // namespace
}  // namespace pc::api_impl::signin
