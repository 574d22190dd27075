// The runners in-process against the scripted core: answers, the call log and its masking.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "ParlovaCore.h"
#include "export/api_model/deal_rlt_callback.h"
#include "export/pc_impl/active_core.h"
#include "export/pc_impl/call_log.h"
#include "scripted_core.h"
#include "vylog/biz/biz.h"
#include "vylog/memory_hook.h"
#include "vylog/vylog.h"

namespace pc::pc_impl {
namespace {

using testing::ScriptedCore;

// Handed to the library as the callback's bare extra pointer, so it must stay alive until the last
// delivery.
struct Delivered {
  std::vector<std::string> texts;
};
// The receiver owns the delivered text: it is copied first and then released with std::free.
void Collect(void* extra, char* text) {
  static_cast<Delivered*>(extra)->texts.emplace_back(text);
  std::free(text);
}
// Does the same for a text returned by an exported function, so tests can compare results without
// leaking them.
std::string Take(char* text) {
  std::string out(text);
  std::free(text);
  return out;
}

// Every test gets a fresh scripted core, so its log starts empty. Tests read the delivered texts
// straight after a call without waiting, which relies on the answer arriving before the call
// returns.
class Runners : public ::testing::Test {
 protected:
  void SetUp() override {
    core = std::make_shared<ScriptedCore>();
    testing::ActivateScriptedCore(core);
  }
  void TearDown() override { testing::ActivateScriptedCore(nullptr); }

  // The returned text only acknowledges the call; the answer itself arrives through Collect in
  // out.
  std::string CallMsgSend(const std::string& params, Delivered* out) {
    return Take(::MsgSend(params.c_str(), ctx.c_str(), &Collect, out));
  }
  // Lines whose message starts with "api-call MsgSend".
  std::vector<ScriptedCore::LogLine> CallLines(std::string_view prefix) {
    std::vector<ScriptedCore::LogLine> out;
    // TakeLog empties the core's log, so lines that do not match the prefix are lost too. Ask for
    // everything needed in one call.
    for (auto& l : core->TakeLog()) {
      if (l.msg.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

  std::shared_ptr<ScriptedCore> core;
  // corePtr has to equal the text the scripted core is registered under, or calls end as stale
  // before they reach it.
  std::string ctx = R"({"corePtr":"0x7e57c0de","tId":"t7"})";
};

TEST_F(Runners, LogsRequestAndAnswerWithSecretsMasked) {
  Delivered d;
  // The parameters double as the script: their "answer" member picks what the core does, and the
  // other members are there to be logged and masked.
  EXPECT_EQ(CallMsgSend(R"({"answer":"ok","password":"hunter2","nested":[{"token":"abc"}]})", &d), "method run end");
  auto lines = CallLines("api-call MsgSend");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, vylog::Level::Debug);
  EXPECT_EQ(lines[0].operationId, "t7");
  // Masking writes the JSON again with sorted keys, so "nested" now comes before "password"
  // although the request had them the other way round.
  EXPECT_EQ(lines[0].msg,
            R"(api-call MsgSend req params={"answer":"ok","nested":[{"token":"***"}],"password":"***"})");
  EXPECT_EQ(lines[1].msg, "api-call MsgSend resp ok data=ok");
  for (const auto& l : lines) EXPECT_EQ(l.msg.find("hunter2"), std::string::npos);
}

// Not being signed in is logged at Info, while the other coded failure is logged at Error; the
// scripted answers select the two cases.
TEST_F(Runners, ErrorAnswersLogAtInfoOnlyForNotSignedIn) {
  Delivered d;
  CallMsgSend(R"({"answer":"notLoggedIn"})", &d);
  CallMsgSend(R"({"answer":"coded"})", &d);
  auto lines = CallLines("api-call MsgSend resp err");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, vylog::Level::Info);
  EXPECT_TRUE(lines[0].msg.starts_with("api-call MsgSend resp err code=50102 strCode=err_not_logged_in msg="));
  EXPECT_EQ(lines[1].level, vylog::Level::Error);
  EXPECT_EQ(lines[1].msg,
            "api-call MsgSend resp err code=10002 strCode=SDKERR_10002 msg=Invalid input arguments data=");
}

TEST_F(Runners, SecondAnswerIsIgnoredAndLogged) {
  Delivered d;
  CallMsgSend(R"({"answer":"twice"})", &d);
  // The core answers twice, but the host sees one delivery holding the first; the second leaves
  // only a warning.
  ASSERT_EQ(d.texts.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(d.texts[0])["data"], "first");
  auto warns = CallLines("api-call MsgSend second answer ignored");
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0].level, vylog::Level::Warn);
}

TEST_F(Runners, SyncCallLogsExceptForTimeFormatSync) {
  // A synchronous call returns the bare data, not an envelope. Its log record is a single line
  // with request and response together, where MsgSend writes two.
  EXPECT_EQ(Take(::MsgCreateTextSync(R"({"answer":"{\"x\":1}","token":"s"})", ctx.c_str())), R"({"x":1})");
  auto lines = CallLines("api-call MsgCreateTextSync");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].msg,
            R"(api-call MsgCreateTextSync req params={"answer":"{\"x\":1}","token":"***"} resp data={"x":1})");

  EXPECT_EQ(Take(::TimeFormatSync(R"({"answer":"12:00"})", ctx.c_str())), "12:00");
  // This holds only because the CallLines above already drained the earlier record.
  EXPECT_TRUE(CallLines("api-call").empty());

  EXPECT_EQ(Take(::ConvSetActiveSync(R"({"answer":"true"})", ctx.c_str())), "true");
  // This call leaves two lines, and the first has the parameters but no response.
  auto conv = CallLines("");
  ASSERT_EQ(conv.size(), 2u);
  EXPECT_EQ(conv[0].msg, R"(deadlock- api-call ConvSetActiveSync enter params={"answer":"true"})");
}

// The call records of each level are made only when the level is written; the meta's negative
// level turns every record off.
TEST_F(Runners, RecordsAreMadeOnlyForWrittenLevels) {
  struct Case {
    const char* name;
    vylog::Level level;
    bool linesOff;
    std::vector<std::string> answers;
    std::vector<std::string> want;  // the records' beginnings, in order
  };
  // The request and the successful response are debug records, so at info the three answers leave
  // two lines. At warn the not-signed-in line, being Info, drops out as well and one is left.
  const std::vector<Case> cases = {
      {"debug", vylog::Level::Debug, false, {"ok"},
       {"api-call MsgSend req params=", "api-call MsgSend resp ok data=ok"}},
      {"info", vylog::Level::Info, false, {"ok", "notLoggedIn", "coded"},
       {"api-call MsgSend resp err code=50102", "api-call MsgSend resp err code=10002"}},
      {"warn", vylog::Level::Warn, false, {"ok", "notLoggedIn", "coded"}, {"api-call MsgSend resp err code=10002"}},
      {"lines off", vylog::Level::Debug, true, {"ok", "notLoggedIn", "coded"}, {}},
  };
  for (const auto& c : cases) {
    // The level is set on the process log, yet the lines counted come from the scripted core's own
    // log: the one setting governs both.
    vylog::Init(c.level, "", nullptr, {std::make_shared<vylog::MemoryHook>()});
    if (c.linesOff) {
      // Debug level alone would let every record through, so only the negative level can explain
      // the empty result.
      biz::AppMeta off;
      off.LogLevel = -1;
      biz::SetAppMeta(off);
    }
    for (const auto& answer : c.answers) {
      Delivered d;
      CallMsgSend(R"({"answer":")" + answer + R"("})", &d);
      // The level affects records only; the host must get its answer in every case.
      EXPECT_EQ(d.texts.size(), 1u) << c.name << " " << answer;
    }
    // The level and meta are process-wide and a failed ASSERT leaves the test at once, so both are
    // reset before the checks.
    biz::ClearAppMeta();
    vylog::ResetToDefault();
    auto lines = CallLines("");
    ASSERT_EQ(lines.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].msg.starts_with(c.want[i])) << c.name << " " << i;
  }
}

class PlainCore final : public api_intf::DefaultCore {
 public:
  void MsgSend(const std::string&, const std::string& opId, api_intf::RltCallbackPtr callback) override {
    api_model::DealRltCallback(opId, callback, std::string("ok"), nullptr);
  }
};

// Records of a core without an instance log go to the process log, made on the log worker; they
// read byte for byte as the same records written at the call.
TEST(RunnersProcessLog, RecordsMadeOnTheLogWorkerReadAsRecordsMadeAtTheCall) {
  pc_impl::SetActiveCoreSource([] { return pc_impl::ActiveCore{std::make_shared<PlainCore>(), "0x5ee"}; });
  // A fixed clock gives both sets of records the same time, without which they could not be
  // compared byte for byte.
  vylog::SetClock([] { return vylog::TimePoint(std::chrono::milliseconds(1700000000123)); });
  biz::AppMeta meta;
  meta.DeviceId = "dev-1";
  meta.Platform = "macOS";
  biz::SetAppMeta(meta);
  auto hook = std::make_shared<vylog::MemoryHook>();
  vylog::Init(vylog::Level::Trace, "ParlovaCore", nullptr, {hook});

  Delivered d;
  const std::string params = R"({"convId":"c1","password":"hunter2","text":"<b>"})";
  Take(::MsgSend(params.c_str(), R"({"corePtr":"0x5ee","tId":"t9"})", &Collect, &d));
  // A call without a callback is logged like any other, which brings the expected count to two
  // calls times two records, 4.
  Take(::MsgSend(params.c_str(), R"({"corePtr":"0x5ee","tId":"t9"})", nullptr, nullptr));
  // The records are made on the log worker, so the hook is read only after the worker has caught
  // up.
  biz::Flush();
  const auto made = hook->Lines();
  for (int i = 0; i < 2; ++i) {
    // As the records were made at the call before.
    biz::ProcessDebug("t9", "", "%s", "api-call MsgSend req params=" + sanitizeLogPayload(params));
    biz::ProcessDebug("t9", "", "%s", "api-call MsgSend resp ok data=ok");
  }
  biz::Flush();
  auto direct = hook->Lines();
  // The hook keeps everything it has received, so the second read starts with the first four
  // lines; dropping them leaves the four written directly.
  direct.erase(direct.begin(), direct.begin() + static_cast<std::ptrdiff_t>(made.size()));

  vylog::ResetToDefault();
  biz::ClearAppMeta();
  vylog::SetClock(nullptr);
  pc_impl::SetActiveCoreSource(nullptr);
  ASSERT_EQ(made.size(), 4u);
  EXPECT_EQ(made, direct);
  // The expected lines were built with sanitizeLogPayload too, so equality alone would miss a
  // masking failure shared by both sides.
  EXPECT_EQ(made[0].find("hunter2"), std::string::npos);
}

TEST_F(Runners, ThrowingOperationsAnswerUnknownError) {
  Delivered d;
  EXPECT_EQ(CallMsgSend(R"({"answer":"throw"})", &d), "method run end");
  ASSERT_EQ(d.texts.size(), 1u);
  auto env = nlohmann::json::parse(d.texts[0]);
  EXPECT_EQ(env["code"], 50999);
  EXPECT_EQ(env["strCode"], "err_core_unknown");

  Delivered late;
  // Once an answer is out, a later exception adds nothing: the host keeps the single "ok".
  CallMsgSend(R"({"answer":"throwAfterAnswer"})", &late);
  ASSERT_EQ(late.texts.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(late.texts[0])["data"], "ok");

  // The synchronous form has no callback, so the error envelope becomes the returned text.
  auto sync = nlohmann::json::parse(Take(::MsgCreateTextSync(R"({"answer":"throw"})", ctx.c_str())));
  EXPECT_EQ(sync["code"], 50999);
}

TEST_F(Runners, DefaultBodiesAnswerNotImplemented) {
  Delivered d;
  EXPECT_EQ(Take(::GrpQuit("{}", ctx.c_str(), &Collect, &d)), "method run end");
  ASSERT_EQ(d.texts.size(), 1u);
  EXPECT_EQ(d.texts[0], R"({"code":50101,"strCode":"OMBRIX_COMPAT_NOT_IMPLEMENTED","message":"not implemented","data":""})");
  // An operation the core does not override gives the same envelope by either route: through the
  // callback for GrpQuit, as the return value here.
  EXPECT_EQ(Take(::KvstGetSync("{}", ctx.c_str())), d.texts[0]);
  EXPECT_EQ(Take(::InitAppCfg("{}", "t")), d.texts[0]);
  EXPECT_EQ(Take(::SetListener("", "", &Collect, &d)), "core ptr missing");
}

TEST_F(Runners, ResolveErrorIsLoggedToTheProcessLogAndNotToTheCore) {
  Delivered d;
  // The return text does not tell the host that the context was refused; that arrives only in the
  // callback's envelope.
  EXPECT_EQ(Take(::MsgSend("{}", R"({"corePtr":"0x1"})", &Collect, &d)), "method run end");
  ASSERT_EQ(d.texts.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(d.texts[0])["strCode"], "CORE_PTR_STALE");
  EXPECT_TRUE(core->TakeLog().empty());
}

}  // namespace
}  // namespace pc::pc_impl
