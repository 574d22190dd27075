// The one registration task of the process: a bind starts afresh, a resent code withdraws the
// verification, the import of a forgotten-password proof, clearing only the own task; and the
// registration parameters and the readers of its answers.
#include <gtest/gtest.h>

#include <functional>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/regist_requests.h"
#include "export/api_impl/auth/signin/regist_task.h"

namespace pc::api_impl::signin {
namespace {

// A null error gives 0, so a table can hold the expected outcome of success and failure as one
// number.
int32_t RegistCodeOf(const errs::Error& err) { return err ? errcode::CallbackError(err).code : 0; }
// Overload for the parsers and other calls that return a value or an error; the value itself is
// dropped and only the code is kept.
template <class T>
int32_t RegistCodeOf(const std::expected<T, errs::Error>& r) {
  return r ? 0 : RegistCodeOf(r.error());
}

// Copies the context out from inside the callback, so a test holds a snapshot that later calls
// cannot change. If the task is not bound the expectation fails and an empty context is returned.
RegistTaskContext ReadRegistTask(std::string_view taskId) {
  RegistTaskContext out;
  EXPECT_EQ(withRegistTask(taskId, [&](const RegistTaskContext& c) -> errs::Error {
              out = c;
              return nullptr;
            }),
            nullptr);
  return out;
}

// The process has a single registration slot, so it is emptied around each test to keep a task
// from leaking into the next one.
class RegistTaskTest : public ::testing::Test {
 protected:
  void SetUp() override { resetRegistTaskForTest(); }
  void TearDown() override { resetRegistTaskForTest(); }
};

TEST_F(RegistTaskTest, EveryOperationRefusesATaskThatIsNotBoundAndBlankValues) {
  // The operations are wrapped to one signature so that the same three ids can be tried on all of
  // them. Their order counts for the later snapshot: "mfa" runs before "trusted" because a new
  // demand clears the confirm id.
  const std::vector<std::pair<const char*, std::function<int32_t(std::string_view)>>> ops = {
      {"with", [](std::string_view t) { return RegistCodeOf(withRegistTask(t, [](const auto&) { return errs::Error(); })); }},
      {"session", [](std::string_view t) { return RegistCodeOf(saveRegistSessionId(t, "s")); }},
      {"verified", [](std::string_view t) { return RegistCodeOf(markRegistVerified(t, "123")); }},
      {"mfa", [](std::string_view t) { return RegistCodeOf(saveRegistMfaRequired(t, "m", "[]")); }},
      {"trusted", [](std::string_view t) { return RegistCodeOf(saveRegistTrustedDeviceConfirmId(t, "c")); }},
  };
  // Nothing is bound yet, so the refusal here comes from an empty slot; in the loop below it comes
  // from a slot that holds another task.
  for (const auto& [name, op] : ops) EXPECT_EQ(op("A"), errcode::kTaskGone) << name << " unbound";
  bindRegistTask("B", "b@x.com");
  for (const auto& [name, op] : ops) {
    EXPECT_EQ(op("A"), errcode::kTaskGone) << name;
    EXPECT_EQ(op(" B"), errcode::kTaskGone) << name << " (ids match exactly)";
    EXPECT_EQ(op("B"), 0) << name;
  }
  // Blank values are refused and change nothing.
  const RegistTaskContext before = ReadRegistTask("B");
  // A blank value gets the same code as a task that is not bound, not an argument error.
  EXPECT_EQ(RegistCodeOf(saveRegistSessionId("B", " \t")), errcode::kTaskGone);
  EXPECT_EQ(RegistCodeOf(saveRegistMfaRequired("B", "  ", "[]")), errcode::kTaskGone);
  EXPECT_EQ(RegistCodeOf(saveRegistTrustedDeviceConfirmId("B", "")), errcode::kTaskGone);
  const RegistTaskContext after = ReadRegistTask("B");
  EXPECT_EQ(after.SessionId, before.SessionId);
  EXPECT_EQ(after.MfaTicket, before.MfaTicket);
  EXPECT_EQ(after.TrustedDeviceConfirmId, before.TrustedDeviceConfirmId);
  // This lookup trims the id it is given, unlike the operations above, which refuse " B". An id
  // that is not bound gives empty text here, not an error.
  EXPECT_EQ(activeRegistTaskId(" B "), "B");
  EXPECT_EQ(activeRegistTaskId("A"), "");
}

TEST_F(RegistTaskTest, ABindStartsAfreshAndAResentCodeWithdrawsTheVerification) {
  bindRegistTask("T", "a@x.com");
  // The session id and the ticket are stored without the blanks around them.
  ASSERT_EQ(saveRegistSessionId("T", " s-1 "), nullptr);
  ASSERT_EQ(markRegistVerified("T", "111"), nullptr);
  ASSERT_EQ(saveRegistMfaRequired("T", " m-1 ", R"([{"type":"totp"}])"), nullptr);
  RegistTaskContext c = ReadRegistTask("T");
  EXPECT_EQ(c.SessionId, "s-1");
  EXPECT_TRUE(c.Verified);
  EXPECT_EQ(c.MfaTicket, "m-1");
  EXPECT_EQ(c.VerifyMethodsJSON, R"([{"type":"totp"}])");

  // A second demand drops the approval in progress of the first.
  ASSERT_EQ(saveRegistTrustedDeviceConfirmId("T", " conf-1 "), nullptr);
  EXPECT_EQ(ReadRegistTask("T").TrustedDeviceConfirmId, "conf-1");
  // The confirm id "conf-1" belonged to the demand with ticket "m-1"; keeping it would tie the new
  // ticket to an approval asked for under the old one.
  ASSERT_EQ(saveRegistMfaRequired("T", "m-2", "[]"), nullptr);
  EXPECT_EQ(ReadRegistTask("T").TrustedDeviceConfirmId, "");

  // A resent code: a new session, no verification, no code.
  ASSERT_EQ(saveRegistSessionId("T", "s-2"), nullptr);
  c = ReadRegistTask("T");
  EXPECT_EQ(c.SessionId, "s-2");
  EXPECT_FALSE(c.Verified);
  EXPECT_EQ(c.EmailCode, "");

  // The same id bound again holds only its new address.
  bindRegistTask("T", "b@x.com");
  c = ReadRegistTask("T");
  EXPECT_EQ(c.Email, "b@x.com");
  EXPECT_EQ(c.SessionId, "");
  EXPECT_EQ(c.MfaTicket, "");
  EXPECT_FALSE(c.Verified);
}

TEST_F(RegistTaskTest, AnImportBindsVerifiedAndAClearEmptiesOnlyItsOwnTask) {
  bindRegistTask("old", "old@x.com");
  ASSERT_EQ(saveRegistMfaRequired("old", "m-old", "[]"), nullptr);
  // The import takes over the slot from "old" without a clear first. "proof-1" becomes the session
  // id, and the task counts as verified with no call to markRegistVerified.
  importNeedRegistToRegistTask("new", "n@x.com", "proof-1");
  EXPECT_EQ(boundRegistTaskIdForTest(), "new");
  const RegistTaskContext c = ReadRegistTask("new");
  EXPECT_EQ(c.Email, "n@x.com");
  EXPECT_EQ(c.SessionId, "proof-1");
  EXPECT_TRUE(c.Verified);
  // The ticket "m-old" must not carry over to the new task.
  EXPECT_EQ(c.MfaTicket, "");

  // A registration of "old" that ends now leaves "new" alone.
  EXPECT_FALSE(clearRegistTask("old"));
  EXPECT_EQ(boundRegistTaskIdForTest(), "new");
  EXPECT_TRUE(clearRegistTask("new"));
  EXPECT_EQ(boundRegistTaskIdForTest(), "");
  EXPECT_EQ(RegistCodeOf(withRegistTask("new", [](const auto&) { return errs::Error(); })), errcode::kTaskGone);
}

TEST_F(RegistTaskTest, EachRecordTrimsAndRequiresItsValues) {
  struct Case {
    const char* name;
    // Holds one of the six parsers below, reduced to its code, since their result types differ.
    std::function<int32_t(std::string_view)> parse;
    const char* params;
    int32_t code;
  };
  // The lambdas drop the parsed record and keep only the outcome; the values are checked once,
  // after the table.
  const auto pre = [](std::string_view p) { return RegistCodeOf(parseRegisterPreCheckTaskReq(p)); };
  const auto otp = [](std::string_view p) { return RegistCodeOf(parseRegisterSendOtpTaskReq(p)); };
  const auto verify = [](std::string_view p) { return RegistCodeOf(parseRegisterEmailVerifyTaskReq(p)); };
  const auto submit = [](std::string_view p) { return RegistCodeOf(parseAuthRegisterTaskReq(p)); };
  const auto mark = [](std::string_view p) { return RegistCodeOf(parseForgetPwdMarkNeedRegistReq(p)); };
  const auto prepare = [](std::string_view p) { return RegistCodeOf(parseRegisterPrepareFromForgetPwdReq(p)); };
  // Two failures are kept apart. Text that cannot be read, including empty text or a member of the
  // wrong type such as "taskId":7, gives kCoreUnknown; readable text with a required value missing
  // or blank gives kArgs. The "mark" and "prepare" parsers let blank and missing ids through with
  // 0.
  const Case cases[] = {
      {"pre ok", pre, R"({"taskId":"t","email":"a@x.com"})", 0},
      {"pre blank e-mail", pre, R"({"taskId":"t","email":" "})", errcode::kArgs},
      {"pre empty text", pre, "", errcode::kCoreUnknown},
      {"pre not JSON", pre, "{nope", errcode::kCoreUnknown},
      {"otp no task", otp, R"({})", errcode::kArgs},
      {"otp task not text", otp, R"({"taskId":7})", errcode::kCoreUnknown},
      {"verify blank code", verify, R"({"taskId":"t","emailCode":"\t"})", errcode::kArgs},
      {"submit ok without nickname", submit, R"({"taskId":"t","password":"p"})", 0},
      {"submit blank password", submit, R"({"taskId":"t","password":"  "})", errcode::kArgs},
      {"submit empty text", submit, "", errcode::kCoreUnknown},
      {"mark blank id is the call's to refuse", mark, R"({"forgetPwdTaskId":" "})", 0},
      {"mark empty text", mark, "", errcode::kCoreUnknown},
      {"prepare nothing given is the call's to refuse", prepare, R"({})", 0},
      {"prepare not JSON", prepare, "[", errcode::kCoreUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parse(c.params), c.code) << c.name;

  // The password is trimmed like the other values, but only at its ends: "  p w  " becomes "p w"
  // and keeps the blank inside.
  auto r = parseAuthRegisterTaskReq(
      R"({"taskId":" t ","linkForgetPwdTaskId":" f ","password":"  p w  ","nickname":" Nick "})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->taskId, "t");
  EXPECT_EQ(r->linkForgetPwdTaskId, "f");
  EXPECT_EQ(r->password, "p w");
  EXPECT_EQ(r->nickname, "Nick");
}

TEST_F(RegistTaskTest, TheSessionIdIsReadFromTheActionDataAndNeverWrittenForTheHost) {
  // Builds an answer around the given data, so that only the data varies between the cases.
  const auto action = [](nlohmann::ordered_json data) { return AuthActionResp{"PASS", std::move(data), false}; };
  struct Case {
    nlohmann::ordered_json data;
    std::string sessionId;
  };
  // The data may be an object or a text that itself holds one. A number is not turned into text,
  // so 5 gives an empty id, and data of another shape gives an empty id too, not an error.
  const Case cases[] = {
      {{{"sessionId", " s-1 "}}, "s-1"},
      {R"({"sessionId":"s-2"})", "s-2"},  // a text holding the object
      {{{"sessionId", 5}}, ""},
      {nullptr, ""},
      {"not json", ""},
      {nlohmann::ordered_json::array({1}), ""},
  };
  for (const auto& c : cases) {
    // The answer needs a name because the reader takes a pointer to it.
    const auto a = action(c.data);
    EXPECT_EQ(extractAuthActionSessionId(&a), c.sessionId) << c.data.dump();
  }
  // A missing answer is read as one without a session id.
  EXPECT_EQ(extractAuthActionSessionId(nullptr), "");

  // Both session ids are removed before the answer goes to the host, while the cool-down, which is
  // no id, stays.
  const auto withIds = action({{"sessionId", "s"}, {"mfaSessionId", "m"}, {"coolDownSeconds", 60}});
  EXPECT_EQ(*marshalRegistActionForApp(&withIds), R"({"action":"PASS","actionData":{"coolDownSeconds":60}})");
  // When the ids were all the data there was, the emptied actionData is left out and not written
  // as {}.
  const auto onlyIds = action({{"sessionId", "s"}});
  EXPECT_EQ(*marshalRegistActionForApp(&onlyIds), R"({"action":"PASS"})");
  // Unlike the reader above, the writer treats a missing answer as an error.
  EXPECT_EQ(RegistCodeOf(marshalRegistActionForApp(nullptr)), errcode::kTaskGone);
}

}  // namespace
}  // namespace pc::api_impl::signin
