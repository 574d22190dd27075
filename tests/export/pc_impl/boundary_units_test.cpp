// The pieces of the call boundary on their own: context parsing, the envelope, the result
// convention, the completion signal, the answer-once guard and the log form of payloads.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <thread>

#include "answer_recorder.h"
#include "compat/errcode/errcode.h"
#include "export/api_model/chan.h"
#include "export/api_model/deal_rlt_callback.h"
#include "export/api_model/rlt_response.h"
#include "export/pc_impl/answer_once.h"
#include "export/pc_impl/call_log.h"
#include "export/pc_impl/invoke.h"
#include "compat/logutil/sanitize.h"
#include "scripted_core.h"

namespace pc::pc_impl {
namespace {

using test_support::AnswerRecorder;
using test_support::ForwardingSink;

// Each row gives a context text and either the error it must map to or the pointer and id it must
// yield. Unknown members are ignored and an absent tId gives an empty operation id. JSON null
// counts as a missing pointer, while broken JSON, an array or a numeric corePtr makes the whole
// context invalid.
TEST(InvokeCtx, ParsesAndClassifiesContexts) {
  struct Case {
    const char* ctx;
    std::string strCode;  // "" = resolves to the core pointer
    std::string corePtr, tId;
  } cases[] = {
      {R"({"corePtr":"0x1","tId":"t1"})", "", "0x1", "t1"},
      {R"({"corePtr":"0x1","other":[1]})", "", "0x1", ""},
      {"", "CORE_PTR_MISSING", "", ""},
      {R"({"corePtr":"","tId":"t1"})", "CORE_PTR_MISSING", "", ""},
      {"null", "CORE_PTR_MISSING", "", ""},
      {"{", "CTX_INVALID", "", ""},
      {"[1]", "CTX_INVALID", "", ""},
      {R"({"corePtr":7})", "CTX_INVALID", "", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parseInvokeCtx(c.ctx);
    SCOPED_TRACE(c.ctx);
    if (c.strCode.empty()) {
      EXPECT_FALSE(parsed.err);
      EXPECT_EQ(parsed.corePtr, c.corePtr);
      EXPECT_EQ(parsed.operationId, c.tId);
    } else {
      EXPECT_EQ(invokeErrorStrCode(parsed.err).strCode, c.strCode);
      // A refused context yields no operation id even when its text held one: the fourth row
      // carries tId "t1" beside an empty corePtr and still expects "".
      EXPECT_EQ(parsed.operationId, "");
    }
  }
}

TEST(InvokeCtx, ResolveErrorsMapToTheirAnswers) {
  EXPECT_EQ(invokeErrorStrCode(ErrCoreNotInit()).message, "core not initialized");
  EXPECT_EQ(invokeErrorStrCode(ErrCorePtrStale()).strCode, "CORE_PTR_STALE");
  // An error that is none of the boundary's own falls back to code -1 and INVOKE_ERROR, and keeps
  // its own text as the message.
  auto other = invokeErrorStrCode(errs::New("boom"));
  EXPECT_EQ(other.code, -1);
  EXPECT_EQ(other.strCode, "INVOKE_ERROR");
  EXPECT_EQ(other.message, "boom");
}

TEST(InvokeCtx, ValidatesAgainstTheActiveCore) {
  testing::ActivateScriptedCore(nullptr);
  EXPECT_TRUE(errs::Is(resolveInvoke("{}", R"({"corePtr":"0x1"})").err, ErrCoreNotInit()));
  EXPECT_TRUE(errs::Is(resolveInvoke("{}", "").err, ErrCorePtrMissing()));  // context errors come first
  // With a core active, the context's pointer text must match the one that core is registered
  // under: "0x1" is stale and "0x7e57c0de" resolves.
  testing::ActivateScriptedCore(std::make_shared<testing::ScriptedCore>());
  EXPECT_TRUE(errs::Is(resolveInvoke("{}", R"({"corePtr":"0x1"})").err, ErrCorePtrStale()));
  auto ok = resolveInvoke("p", R"({"corePtr":"0x7e57c0de","tId":"t9"})");
  EXPECT_FALSE(ok.err);
  EXPECT_NE(ok.core, nullptr);
  EXPECT_EQ(ok.params, "p");
  EXPECT_EQ(ok.operationId, "t9");
  // The active core is state of the whole process, so the test puts back "no core" for whatever
  // runs next.
  testing::ActivateScriptedCore(nullptr);
}

TEST(RltResponse, EncodesFourMembersInOrder) {
  // The returned text is a C allocation that the caller owns and must release with std::free. The
  // comparison is on the exact text, so member order and the lack of spaces are part of what is
  // checked.
  char* text = api_model::MakeRltResponse(0, "", "", "ok");
  EXPECT_STREQ(text, R"({"code":0,"strCode":"","message":"","data":"ok"})");
  std::free(text);
  // The data member is a JSON string even when it holds JSON: {"a":1} is escaped into it, so a
  // host parses the envelope first and then the data.
  EXPECT_EQ(api_model::EncodeRltResponse({-1, "S", "m\"", "{\"a\":1}"}),
            R"({"code":-1,"strCode":"S","message":"m\"","data":"{\"a\":1}"})");
}

// Its only link to JSON is the to_json below, found by argument lookup, so it stands for any user
// type that DealRltCallback has to encode.
struct Rec {
  int id = 3;
};
void to_json(nlohmann::json& j, const Rec& r) { j = nlohmann::json{{"id", r.id}}; }

TEST(DealRltCallback, ValuesBecomeTexts) {
  AnswerRecorder sink(AnswerRecorder::Expect::kMany);
  api_model::DealRltCallback("t", &sink, std::string("ok"), nullptr);
  // An absent value still answers in the shape of its type: an empty optional map gives {}, an
  // empty optional vector gives [], and the null shared_ptr below gives null.
  api_model::DealRltCallback("t", &sink, std::optional<std::map<std::string, int>>{}, nullptr);
  api_model::DealRltCallback("t", &sink, std::optional<std::vector<int>>{}, nullptr);
  api_model::DealRltCallback("t", &sink, std::shared_ptr<Rec>{}, nullptr);
  // The form without a value argument takes the error alone; with no error it succeeds with empty
  // data.
  api_model::DealRltCallback("t", &sink, nullptr);
  api_model::DealRltCallback("t", &sink, Rec{}, nullptr);
  // A vector of bytes is taken as raw text and comes out as ab, not as the JSON array [97,98].
  api_model::DealRltCallback("t", &sink, std::vector<uint8_t>{'a', 'b'}, nullptr);
  api_model::DealRltCallback("t", &sink, std::map<std::string, int>{{"k", 1}}, nullptr);
  // Invalid UTF-8 has a JSON form: U+FFFD in its place.
  api_model::DealRltCallback("t", &sink, std::vector<std::string>{"a\xff"}, nullptr);
  // The byte C3 announces a two-byte character but "(" cannot continue it, so only C3 is replaced
  // and "(" survives.
  api_model::DealRltCallback("t", &sink, nlohmann::ordered_json{{"n", "\xc3("}}, nullptr);
  std::vector<std::string> got;
  for (const auto& a : sink.Answers()) {
    EXPECT_TRUE(a.ok);
    got.push_back(a.data);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"ok", "{}", "[]", "null", "", R"({"id":3})", "ab", R"({"k":1})",
                                           "[\"a\uFFFD\"]", "{\"n\":\"\uFFFD(\"}"}));
}

TEST(DealRltCallback, ErrorsBecomeOnError) {
  AnswerRecorder sink(AnswerRecorder::Expect::kMany);
  // The error wins over the value: "ignored" appears nowhere in the answer and its data stays
  // empty.
  api_model::DealRltCallback("t", &sink, std::string("ignored"), errcode::New(errcode::kNotImplemented));
  // A non-finite number has no JSON form: the encoding failure is the answer.
  api_model::DealRltCallback("t", &sink, std::vector<double>{1, std::numeric_limits<double>::infinity()}, nullptr);
  // The cast gives the null a sink pointer type, which a bare nullptr would not have. The count of
  // two below proves that this call recorded nothing.
  api_model::DealRltCallback("t", static_cast<api_intf::IRltCallback*>(nullptr), nullptr);  // no sink: nothing
  const auto answers = sink.Answers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].code, 50101);
  EXPECT_EQ(answers[0].strCode, "OMBRIX_COMPAT_NOT_IMPLEMENTED");
  EXPECT_EQ(answers[0].message, "not implemented");
  EXPECT_EQ(answers[0].data, "");
  EXPECT_FALSE(answers[1].ok);
  EXPECT_EQ(answers[1].code, 50999);
}

// Four threads race to close one channel, so repeated Done calls must be harmless. The waiter may
// start before or after the first of them and must return either way; a lost wake-up would show as
// a hang in join, not as a failed expectation.
TEST(Chan, ClosesOnceAndWakesWaiters) {
  api_model::Chan chan;
  std::thread waiter([&] { chan.WaitDone(); });
  std::vector<std::thread> closers;
  for (int i = 0; i < 4; ++i) closers.emplace_back([&] { chan.Done(); });
  for (auto& t : closers) t.join();
  waiter.join();
  EXPECT_TRUE(chan.IsDone());
  chan.WaitDone();  // already closed: returns at once
}

TEST(AnswerOnce, ForwardsOnlyTheFirstAnswer) {
  auto sinkOwner = std::make_unique<AnswerRecorder>();
  // Ownership moves into the guard, so this raw pointer is good only while the guard lives. That
  // is why the checks sit inside the block.
  auto* sink = sinkOwner.get();
  {
    AnswerOnce once(std::move(sinkOwner), "MsgSend", "t", nullptr);
    once.OnSuccess("a");
    once.OnError(1, "x", "y", "");  // ignored
    EXPECT_TRUE(once.Answered());
    ASSERT_EQ(sink->Count(), 1u);
    EXPECT_EQ(sink->Answers()[0].data, "a");
  }
}

TEST(AnswerOnce, ReleasedWithoutAnswerAnswersUnknownError) {
  // The answer is made while the guard is being destroyed, along with the sink it owns. The
  // forwarding sink passes it to this shared recorder, which outlives both.
  auto recorder = std::make_shared<AnswerRecorder>();
  { AnswerOnce once(std::make_unique<ForwardingSink>(recorder), "MsgSend", "t", nullptr); }
  const auto answers = recorder->Answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].code, 50999);
  EXPECT_EQ(answers[0].strCode, "err_core_unknown");
}

// Keys match whatever their case and surrounding blanks, and the whole value is replaced, even an
// object. Masked JSON is written again with sorted keys, so newPassword comes before oldPassword
// in the output. Text that is not JSON is trimmed, and its key=value pairs are masked in place.
TEST(PayloadMask, MasksSecretsAtAnyDepthAndCuts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"list":[{"Token":"abc","keep":1}]})", R"({"list":[{"Token":"***","keep":1}]})"},
      {R"({"a":{"accessToken":{"x":1},"oldPassword":"p","newPassword":"q"}})",
       R"({"a":{"accessToken":"***","newPassword":"***","oldPassword":"***"}})"},
      {R"({" PASSWORD ":"p","b":2})", R"({" PASSWORD ":"***","b":2})"},
      {R"({"refreshToken":"r"})", R"({"refreshToken":"***"})"},
      {"   ", ""},
      {"  plain text  ", "plain text"},
      {"user=a&password=secret&x=1", "user=a&password=***&x=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeLogPayload(c.in), c.out) << c.in;

  // The limit is inclusive: 4096 characters pass unchanged, while 5000 are cut to the first 4096
  // and the marker is added on top.
  std::string big(5000, 'x');
  EXPECT_EQ(sanitizeLogPayload(big), std::string(4096, 'x') + "...(truncated)");
  std::string exact(4096, 'y');
  EXPECT_EQ(sanitizeLogPayload(exact), exact);
  EXPECT_TRUE(logutil::isSensitiveKey(" Token "));
  // The key has to match as a whole, so a longer word that merely contains "token" is not masked
  // on that ground.
  EXPECT_FALSE(logutil::isSensitiveKey("tokens"));
}

}  // namespace
}  // namespace pc::pc_impl
