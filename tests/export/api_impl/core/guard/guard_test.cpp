// Call guards, the task context and the binding of a call's space to its task.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "answer_recorder.h"
#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/go_unless_caller_waits.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/guard/space_filter.h"
#include "export/api_intf/caller_waits.h"
#include "listener_fakes.h"
#include "omb_rix_sdk_callback/user_context.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/executor/executor.h"
#include "pkg/i18n/i18n.h"

namespace pc::api_impl::guard {
namespace {

using listener_test::MakeCore;

using test_support::Answer;
using test_support::AnswerRecorder;

// An engine session whose status the test sets.
class SettableSession : public engine::StatusOnlyUserContext {
 public:
  void Set(engine::LoginStatus s) {
    std::lock_guard lock(mu_);
    status_ = s;
  }
};

class GuardTest : public ::testing::Test {
 protected:
  // The tests compare English texts such as "Not signed in", so the language is fixed first.
  void SetUp() override { i18n::SetCurrentLanguage("en-US"); }
};

TEST_F(GuardTest, AsyncGuardsAnswerTheRefusalOnce) {
  auto signedIn = MakeCore("n1", "a1", true);
  auto signedOut = MakeCore("n1", "a1", false);
  // A Core that holds no instance, as opposed to the null Core in the table; both must be refused
  // with 50103.
  auto noInstance = std::make_shared<core::Core>(nullptr);
  const struct {
    const char* label;
    const core::Core* core;
    bool initOnly;
    bool pass;
    int32_t code;
    const char* strCode;
    // An empty message leaves the exact wording unchecked; the loop then only requires that a
    // refusal has some text.
    const char* message;
  } cases[] = {
      {"signed in", signedIn.get(), false, true, 0, "", ""},
      {"signed out", signedOut.get(), false, false, 50102, "err_not_logged_in", "Not signed in"},
      {"no instance", noInstance.get(), false, false, 50103, "err_core_not_ready", ""},
      {"no core", nullptr, false, false, 50103, "err_core_not_ready", ""},
      {"init-only signed out", signedOut.get(), true, true, 0, "", ""},
      {"init-only no instance", noInstance.get(), true, false, 50103, "err_core_not_ready", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto cb = std::make_shared<AnswerRecorder>();
    bool pass = c.initOnly ? guardCallbackInitOnly(c.core, "Op", "t1", cb) : guardCallback(c.core, "Op", "t1", cb);
    EXPECT_EQ(pass, c.pass);
    // A refusal is answered before the guard returns, exactly once.
    ASSERT_EQ(cb->Count(), c.pass ? 0u : 1u);
    // A row that passes has no recorded answer, so front() below would read from an empty list.
    if (c.pass) continue;
    const Answer answer = cb->Answers().front();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.strCode, c.strCode);
    if (*c.message) {
      EXPECT_EQ(answer.message, c.message);
    }
    EXPECT_FALSE(answer.message.empty());
    EXPECT_EQ(answer.data, "");
  }
  EXPECT_FALSE(guardCallback(signedOut.get(), "Op", "", nullptr));  // no sink: still refused
}

TEST_F(GuardTest, SyncGuardsAnswerAnErrorObject) {
  auto signedOut = MakeCore("n1", "a1", false);
  auto refused = guardSync(signedOut.get(), "t");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, R"({"error":"Not signed in"})");
  EXPECT_TRUE(guardSyncInitOnly(signedOut.get(), "t").ok);

  auto notReady = guardSyncInitOnly(nullptr, "t");
  EXPECT_FALSE(notReady.ok);
  auto j = nlohmann::json::parse(notReady.text);
  EXPECT_EQ(j.size(), 1u);
  EXPECT_EQ(j["error"], errs::Text(errcode::New(errcode::kCoreNotReady)));

  auto ok = guardSync(MakeCore("n1", "a1").get(), "t");
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.text, "");
  // The byte 0xff cannot occur in valid UTF-8, so this message has no JSON form and an empty
  // object is answered instead.
  EXPECT_EQ(marshalGuardError(errs::New("bad \xff byte")), "{}");
}

// Row by row: LoggingIn gives false even with both flags set; inited with Logged is enough without
// loggedIn; loggedIn is enough even when the session reports LoggedOut; Logged without either flag
// is not.
TEST_F(GuardTest, SessionIsActiveOnlyWhenTheEngineSaysSo) {
  auto session = std::make_shared<SettableSession>();
  core::CoreInstance inst(session, "id");
  const struct {
    bool inited, loggedIn;
    engine::LoginStatus status;
    bool want;
  } cases[] = {
      {true, true, engine::LoginStatus::LoggingIn, false},  // still signing in, whatever the mark says
      {true, false, engine::LoginStatus::Logged, true},
      {false, true, engine::LoginStatus::LoggedOut, true},
      {false, false, engine::LoginStatus::Logged, false},
  };
  for (const auto& c : cases) {
    inst.ombrixInited = c.inited;
    inst.loggedIn = c.loggedIn;
    session->Set(c.status);
    EXPECT_EQ(inst.isSessionActive(""), c.want) << c.inited << c.loggedIn << static_cast<int>(c.status);
  }
}

TEST_F(GuardTest, InstCtxCarriesIdentifierConfigurationAndBoundSpace) {
  auto c = MakeCore("n1", "a1");
  // A blank identifier counts as absent, so one is generated. The comparison below shows that two
  // generated ones differ, and that a null instance is accepted.
  auto generated = instCtx(c->Inst().get(), "  ");
  EXPECT_FALSE(ccontext::OperationID(generated.get()).empty());
  EXPECT_NE(ccontext::OperationID(instCtx(nullptr, "").get()), ccontext::OperationID(generated.get()));
  EXPECT_EQ(ccontext::BoundSpaceId(generated.get()), "");
  EXPECT_NE(ccontext::GetGlobalConfig(generated.get()), nullptr);

  // The binding has to be in force before instCtx runs, since the context picks up the bound space
  // when it is made; the earlier context, made without a binding, has an empty one.
  auto binding = bindCallSpace(R"({"spaceId":"s9"})");
  auto ctx = instCtx(c->Inst().get(), " t1 ");
  EXPECT_EQ(ccontext::OperationID(ctx.get()), "t1");
  EXPECT_EQ(ccontext::BoundSpaceId(ctx.get()), "s9");
}

// The number 200 as convType gives main whether or not a spaceId is present, while the string
// "200" has no such effect and s1 is used. Blanks around a spaceId are trimmed. A numeric spaceId,
// an array, null, empty text and truncated JSON give an empty result instead of an error.
TEST_F(GuardTest, CallSpaceFromParameters) {
  const struct {
    const char* params;
    const char* space;
  } cases[] = {
      {R"({"convType":200,"spaceId":"s1"})", "main"},
      {R"({"convType":200})", "main"},
      {R"({"convType":1,"spaceId":" s1 "})", "s1"},
      {R"(  {"spaceId":"s1"})", "s1"},
      {R"({"spaceId":5})", ""},
      {R"({"convType":"200","spaceId":"s1"})", "s1"},
      {"null", ""},
      {"", ""},
      {R"([{"spaceId":"s1"}])", ""},
      {R"({"spaceId":"s1")", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(callSpaceId(c.params), c.space) << c.params;
}

// Bindings nest like a stack: s1, then main inside it, then s1 again once the inner one is
// destroyed, and empty after the outer one.
TEST_F(GuardTest, BindingIsReleasedOnEveryWayOut) {
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "");
  {
    auto outer = bindCallSpace(R"({"spaceId":"s1"})");
    EXPECT_TRUE(outer.bound());
    {
      auto inner = bindCallSpace(R"({"convType":200})");
      EXPECT_EQ(ccontext::NotifySpaceOfG(), "main");
    }
    EXPECT_EQ(ccontext::NotifySpaceOfG(), "s1");
  }
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "");

  auto failingTask = [] {
    auto binding = bindRequiredCallSpace(R"({"spaceId":"s2"})");
    EXPECT_TRUE(binding.has_value());
    EXPECT_EQ(ccontext::NotifySpaceOfG(), "s2");
    // Thrown while the binding is alive, so it is the destructor, run by unwinding, that puts the
    // empty space back.
    throw std::runtime_error("task failed");
  };
  EXPECT_THROW(failingTask(), std::runtime_error);
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "");

  // None of these names a space, as the blanks in the last one trim to nothing. The returned
  // binding reports itself unbound and the thread's space stays empty.
  for (const char* params : {"null", "[]", "", R"({"spaceId":"  "})"}) {
    auto none = bindCallSpace(params);
    EXPECT_FALSE(none.bound()) << params;
    EXPECT_EQ(ccontext::NotifySpaceOfG(), "") << params;
  }
}

TEST_F(GuardTest, RequiredSpaceMissingAnswers50110) {
  // bindCallSpace accepts such input and merely stays unbound; here it is an error. The third has
  // a convType, but 1 does not imply a space the way 200 does.
  for (const char* params : {"null", "[]", R"({"convType":1})"}) {
    auto bound = bindRequiredCallSpace(params);
    ASSERT_FALSE(bound.has_value()) << params;
    errcode::CompatErrorPtr compat;
    ASSERT_TRUE(errcode::AsCompatError(bound.error(), &compat));
    EXPECT_EQ(compat->Code, 50110);
    EXPECT_EQ(ccontext::NotifySpaceOfG(), "");
  }
  // enterRequiredCallSpace also delivers the error to the callback, once and before it returns, so
  // its caller has only to stop.
  auto cb = std::make_shared<AnswerRecorder>();
  EXPECT_FALSE(enterRequiredCallSpace("null", "t1", cb).has_value());
  ASSERT_EQ(cb->Count(), 1u);
  EXPECT_EQ(cb->Answers().front().code, 50110);
  EXPECT_EQ(cb->Answers().front().strCode, "err_args");

  auto ok = std::make_shared<AnswerRecorder>();
  auto entered = enterRequiredCallSpace(R"({"spaceId":"s3"})", "t1", ok);
  ASSERT_TRUE(entered.has_value());
  EXPECT_FALSE(ok->Answered());
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "s3");
  entered->release();
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "");
}

TEST_F(GuardTest, GoWithBoundSpaceCarriesTheSpaceAndSurvivesAFailingTask) {
  auto binding = bindCallSpace(R"({"spaceId":"s4"})");
  std::promise<std::string> seen;
  goWithBoundSpace([&] { seen.set_value(ccontext::NotifySpaceOfG()); });
  EXPECT_EQ(seen.get_future().get(), "s4");

  std::promise<void> ran;
  goWithBoundSpace([&] {
    // Set before the throw, so the wait below ends although the task fails.
    ran.set_value();
    throw std::runtime_error("boom");
  });
  ran.get_future().wait();
  goWithBoundSpace(nullptr);

  std::string plain = "unset";
  // A plain thread started while s4 is bound sees no space: the binding belongs to the thread that
  // made it, and goWithBoundSpace is what carries it over.
  std::thread([&] { plain = ccontext::NotifySpaceOfG(); }).join();
  EXPECT_EQ(plain, "");
}

// Tasks share executor threads: each carries its caller's space, and only its own.
TEST_F(GuardTest, GoWithBoundSpaceCarriesTheSpacePerTaskOnAReusedThread) {
  auto run = [](std::string_view params) {
    auto binding = bindCallSpace(params);
    std::promise<std::pair<std::string, std::thread::id>> seen;
    goWithBoundSpace([&] { seen.set_value({ccontext::NotifySpaceOfG(), std::this_thread::get_id()}); });
    auto f = seen.get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The future can be ready before the task's thread has gone back to idle. Without this wait
    // the next task might find no idle thread and run on another one, and the thread ids compared
    // below would differ.
    EXPECT_TRUE(executor::Shared().WaitFor([](const executor::Stats& s) { return s.idle == s.alive; },
                                           std::chrono::seconds(60)));
    return f.get();
  };
  auto [first, thread] = run(R"({"spaceId":"s6"})");
  EXPECT_EQ(first, "s6");
  // An empty object binds nothing, so this would show s6 if the first task had left its space on
  // the thread.
  const auto [second, sameThread] = run("{}");
  EXPECT_EQ(second, "");
  const auto [third, thirdThread] = run(R"({"spaceId":"s7"})");
  EXPECT_EQ(third, "s7");
  EXPECT_EQ(sameThread, thread);
  EXPECT_EQ(thirdThread, thread);
  EXPECT_EQ(executor::Shared().stats().started, 1u);
}

// Marked by the entry point, the call's work runs at once on the waiting thread with its space, a
// failure ends only the work; what that work starts in turn, and any unmarked call, gets a task.
TEST_F(GuardTest, WorkOfACallerThatWaitsRunsInPlaceOnce) {
  auto binding = bindCallSpace(R"({"spaceId":"s8"})");
  const auto here = std::this_thread::get_id();
  // The returned closure refers to the caller's promise, which therefore has to outlive the task
  // that sets it.
  auto where = [](std::promise<std::pair<std::string, std::thread::id>>& seen) {
    return [&seen] { seen.set_value({ccontext::NotifySpaceOfG(), std::this_thread::get_id()}); };
  };
  {
    api_intf::CallerWaitsScope waits;
    std::promise<std::pair<std::string, std::thread::id>> inPlace;
    std::promise<std::pair<std::string, std::thread::id>> started;
    goWithBoundSpaceUnlessCallerWaits([&] {
      where(inPlace)();
      // The outer call has used up the mark: although waits is still in scope, this work goes to
      // another thread, and it still carries s8.
      goWithBoundSpaceUnlessCallerWaits(where(started));
      throw std::runtime_error("boom");
    });
    auto f = inPlace.get_future();
    // A wait of zero seconds only asks whether the value is already there, which shows that the
    // work ran inside the call above.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "ran before returning";
    EXPECT_EQ(f.get(), (std::pair<std::string, std::thread::id>{"s8", here}));
    auto g = started.get_future();
    ASSERT_EQ(g.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto [space, thread] = g.get();
    EXPECT_EQ(space, "s8");
    EXPECT_NE(thread, here);
  }
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "s8");
  std::promise<std::pair<std::string, std::thread::id>> unmarked;
  goWithBoundSpaceUnlessCallerWaits(where(unmarked));
  auto h = unmarked.get_future();
  ASSERT_EQ(h.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(h.get().second, here);
}

TEST_F(GuardTest, SpaceTestsForEvents) {
  auto c = MakeCore("n1", "a1");
  EXPECT_TRUE(notifyTargetsCurrentSpace(c->Inst().get()));
  {
    auto binding = bindCallSpace(R"({"spaceId":"s5"})");
    // The call is bound to s5 but the instance's own space is not s5, so the event is not for the
    // current space. With no instance the answer is true, and once spaceId holds s5, blanks aside,
    // the two match.
    EXPECT_FALSE(notifyTargetsCurrentSpace(c->Inst().get()));
    EXPECT_TRUE(notifyTargetsCurrentSpace(nullptr));
    c->Inst()->spaceId = " s5 ";
    EXPECT_TRUE(notifyTargetsCurrentSpace(c->Inst().get()));
  }
  // For OnMessageChanged the convType sits in the payload itself, for the folder events in the
  // entries of convList. A list with a single 200 counts; an empty list, null, and the deletion
  // whose list mixes 200 with 3 do not. OnFrdListChanged is refused even with 200.
  const struct {
    const char* name;
    const char* payload;
    bool memos;
  } cases[] = {
      {"OnMessageChanged", R"({"convType":200})", true},
      {"OnMessageChanged", R"({"convType":1})", false},
      {"OnFolderConvListChanged", R"({"convList":[{"convType":200}]})", true},
      {"OnFolderConvListDeleted", R"({"convList":[{"convType":200},{"convType":3}]})", false},
      {"OnFolderConvListChanged", R"({"convList":[]})", false},
      {"OnFolderConvListChanged", "null", false},
      {"OnFrdListChanged", R"({"convType":200})", false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(crossSpaceMemosListenerPayload(k.name, k.payload), k.memos) << k.name << " " << k.payload;
  }
}

}  // namespace
}  // namespace pc::api_impl::guard
