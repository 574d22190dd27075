// The listener object the host's callback becomes: envelopes, codes, silence rules, log lines,
// and the synchronous question.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "export/api_impl/listener/host/core_listener_callback.h"
#include "export/api_impl/listener/host/set_listener.h"
#include "export/api_impl/listener/host/sync_handler.h"
#include "listener_fakes.h"

namespace pc::api_impl::listener {
namespace {

using listener_test::ActiveCoreScope;
using listener_test::LogCapture;
using listener_test::MakeCore;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The host's side of the callback. Collect is static because the callback is a plain function
// pointer, so the object finds itself again through `extra`.
struct Delivered {
  std::mutex mu;
  std::vector<std::string> texts;
  static void Collect(void* extra, char* text) {
    auto* self = static_cast<Delivered*>(extra);
    {
      std::lock_guard lock(self->mu);
      self->texts.emplace_back(text);
    }
    // The receiver owns `text`: it is copied into a string first and then released with free, so
    // the sender has to allocate it with malloc or a relative such as strdup.
    std::free(text);
  }
};

class ListenerCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { active.Set(coreA); }
  // The handler is registered through a free function and not on the listener, so it would stay in
  // place for the next test.
  void TearDown() override { RegisterListenerSyncHandler(nullptr); }
  // Declaration order matters here: the listener is built from the pointer text of coreA and the
  // address of host, so both have to come before it.
  ActiveCoreScope active;
  core::CorePtr coreA = MakeCore("n1", "a1");
  core::CorePtr coreB = MakeCore("n2", "a2");
  Delivered host;
  coreListenerCallback listenerOfA{&Delivered::Collect, &host, coreA->PtrText()};
};

TEST_F(ListenerCallbackTest, EventsBecomeEnvelopesWithTheirCodes) {
  listenerOfA.OnConnectionConnecting("{}", "");
  EXPECT_EQ(host.texts.at(0), R"({"code":2,"strCode":"","message":"OnConnectionConnecting","data":"{}"})");

  const struct {
    void (coreListenerCallback::*method)(const std::string&, const std::string&);
    const char* name;
    int code;
  } cases[] = {
      {&coreListenerCallback::OnConnectionConnected, "OnConnectionConnected", 1},
      {&coreListenerCallback::OnConnectionFailed, "OnConnectionFailed", 3},
      {&coreListenerCallback::OnAuthTokenInvalid, "OnAuthTokenInvalid", 401},
      {&coreListenerCallback::OnAppUpdate, "OnAppUpdate", 601},
      {&coreListenerCallback::OnLanguagePackageChanged, "OnLanguagePackageChanged", 604},
      {&coreListenerCallback::OnNetLevelChanged, "OnNetLevelChanged", 605},
      {&coreListenerCallback::OnMessageReceived, "OnMessageReceived", 0},
      {&coreListenerCallback::OnLogginNodeNeedActive, "OnLogginNodeNeedActive", 0},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so the size check shows that one call gives exactly one envelope and
    // texts[0] belongs to the current case.
    host.texts.clear();
    (listenerOfA.*c.method)(R"({"k":"v"})", "t1");
    ASSERT_THAT(host.texts, SizeIs(1)) << c.name;
    auto env = nlohmann::json::parse(host.texts[0]);
    EXPECT_EQ(env["code"], c.code) << c.name;
    EXPECT_EQ(env["strCode"], "") << c.name;
    EXPECT_EQ(env["message"], c.name);
    // `data` carries the payload as a JSON string and not as a nested object, so it is compared
    // with the raw text.
    EXPECT_EQ(env["data"], R"({"k":"v"})") << c.name;
  }
}

TEST_F(ListenerCallbackTest, InterfaceHasFortyNineOperations) {
  // Each entry of the .def file expands to +1, which turns the list into the sum 0 +1 +1 and so
  // on. The test holds with 48 entries, and adding or removing an event means changing the number
  // here.
  constexpr int kEvents = 0
#define PC_LISTENER_EVENT(name, code, dropLine, payloadFormat, payloadNonEmptyOnly) +1
#include "export/api_intf/listener_events.def"
      ;
  EXPECT_EQ(kEvents + 1, 49);  // plus the question OnAppInfoRequested
}

TEST_F(ListenerCallbackTest, SilentUnlessItsCoreIsTheActiveOne) {
  LogCapture logs;
  // Raised by a background instance while A stays active: delivered.
  listenerOfA.OnMessageReceived(R"({"msgId":"m"})", "");
  EXPECT_THAT(host.texts, SizeIs(1));

  // None of the next three calls is delivered, first because B is active and then because no core
  // is. Only OnAccountInfoChanged and OnFrdListChanged are marked for a drop line, which gives
  // three silent calls but two lines.
  active.Set(coreB);
  listenerOfA.OnAccountInfoChanged("{}", "t-drop");     // marked: drop line
  listenerOfA.OnConnectionConnecting("{}", "t-quiet");  // unmarked: no line
  active.Set(nullptr);
  listenerOfA.OnFrdListChanged("{}", "");
  EXPECT_THAT(host.texts, SizeIs(1));
  EXPECT_THAT(logs.Matching("======c.callback is nil, return======"), SizeIs(2));

  // A true result means the listener must stay silent. This one has no callback and is refused
  // although its own core is active again.
  coreListenerCallback noCallback{nullptr, &host, coreA->PtrText()};
  active.Set(coreA);
  EXPECT_TRUE(_checkCoreListenerInValid(&noCallback));
  EXPECT_TRUE(_checkCoreListenerInValid(nullptr));
  EXPECT_FALSE(_checkCoreListenerInValid(&listenerOfA));
}

TEST_F(ListenerCallbackTest, PayloadLinesOnlyWhereMarked) {
  LogCapture logs;
  // An empty payload writes no payload line, so two OnMessageChanged calls leave one match. The
  // event itself is still delivered, which is why the host ends up with four texts.
  listenerOfA.OnMessageChanged("", "");
  listenerOfA.OnMessageChanged(R"({"msgId":"m1"})", "");
  listenerOfA.OnMessageRevoked(R"({"msgId":"m2"})", "");
  listenerOfA.OnFrdListChanged(R"({"x":1})", "");
  auto changed = logs.Matching("changed message: ");
  ASSERT_THAT(changed, SizeIs(1));
  EXPECT_EQ(changed[0].first, vylog::Level::Debug);
  EXPECT_THAT(changed[0].second, HasSubstr("m1"));
  EXPECT_THAT(logs.Matching("OnMessageRevoked: "), SizeIs(1));
  EXPECT_THAT(host.texts, SizeIs(4));
}

// ---- the synchronous question ----

struct HandlerLog {
  // The handler is a plain function, so what it sees and what it answers live in statics. They
  // keep their values between tests and must be reset in SetUp.
  static inline std::vector<std::vector<std::string>> calls;
  static inline const char* answer = nullptr;
  static char* Handle(void* extra, char* name, char* payload, char* operationId) {
    calls.push_back({extra ? "extra" : "null", name, payload, operationId});
    // The answer is handed over as a strdup copy, so the receiver can free it without touching the
    // literal; a null answer stands for a host that does not reply.
    return answer ? strdup(answer) : nullptr;
  }
};

class SyncQuestionTest : public ListenerCallbackTest {
 protected:
  // The base SetUp runs first to make coreA active; otherwise the listener would be silent and the
  // handler would not be asked.
  void SetUp() override {
    ListenerCallbackTest::SetUp();
    HandlerLog::calls.clear();
    HandlerLog::answer = nullptr;
  }
};

TEST_F(SyncQuestionTest, WithoutHandlerAnswersEmptyWithOneWarning) {
  LogCapture logs;
  RegisterListenerSyncHandler(nullptr);
  EXPECT_EQ(listenerOfA.OnAppInfoRequested(R"({"q":1})", "t1"), "");
  auto warnings = logs.Matching("listener sync handler not registered method=OnAppInfoRequested");
  ASSERT_THAT(warnings, SizeIs(1));
  EXPECT_EQ(warnings[0].first, vylog::Level::Warn);
}

TEST_F(SyncQuestionTest, HandlerAnswerIsReturnedAndItsArgumentsAreTheQuestion) {
  RegisterListenerSyncHandler(&HandlerLog::Handle);
  HandlerLog::answer = R"({"appVer":"3.8.0"})";
  EXPECT_EQ(listenerOfA.OnAppInfoRequested(R"({"q":1})", "t1"), R"({"appVer":"3.8.0"})");
  ASSERT_THAT(HandlerLog::calls, SizeIs(1));
  // "extra" shows that the pointer given to the listener at construction reached the handler as
  // non-null.
  EXPECT_THAT(HandlerLog::calls[0], ElementsAre("extra", "OnAppInfoRequested", R"({"q":1})", "t1"));
}

TEST_F(SyncQuestionTest, UnansweredOrRefusedQuestionsWarn) {
  RegisterListenerSyncHandler(&HandlerLog::Handle);
  {
    LogCapture logs;
    HandlerLog::answer = nullptr;
    // A null answer becomes an empty string for the caller, and the log line tells it apart from a
    // host that really answered with empty text.
    EXPECT_EQ(listenerOfA.OnAppInfoRequested("{}", ""), "");
    EXPECT_THAT(logs.Matching("listener sync callback returned nil method=OnAppInfoRequested bridgeExtra=0x"),
                SizeIs(1));
  }
  {
    LogCapture logs;
    HandlerLog::answer = R"({"succ":false,"errMsg":"denied"})";
    // A refusal is logged but still returned unchanged, so the caller can read errMsg itself.
    EXPECT_EQ(listenerOfA.OnAppInfoRequested("{}", ""), R"({"succ":false,"errMsg":"denied"})");
    EXPECT_THAT(logs.Matching("listener sync bridge reject method=OnAppInfoRequested"), SizeIs(1));
  }
  {
    LogCapture logs;
    EXPECT_EQ(invokeListenerSync(nullptr, "OnAppInfoRequested", "{}", ""), "");
    EXPECT_THAT(logs.Matching("invokeListenerSync skip bridgeExtra nil method=OnAppInfoRequested"), SizeIs(1));
  }
  EXPECT_THAT(HandlerLog::calls, SizeIs(2));  // the null-extra question never reached the handler
}

TEST_F(SyncQuestionTest, SilentListenerIsNotAsked) {
  RegisterListenerSyncHandler(&HandlerLog::Handle);
  // If the handler were asked, "x" would come back. The empty result and the empty call list
  // together show that the active check comes before the handler.
  HandlerLog::answer = "x";
  active.Set(coreB);
  EXPECT_EQ(listenerOfA.OnAppInfoRequested("{}", ""), "");
  EXPECT_THAT(HandlerLog::calls, IsEmpty());
}

// ---- SetListener ----

TEST_F(ListenerCallbackTest, SetListenerInstallsOnlyForTheActiveCorePointer) {
  const std::string ctxA = R"({"corePtr":")" + coreA->PtrText() + R"(","tId":"t1"})";
  const std::string ctxB = R"({"corePtr":")" + coreB->PtrText() + R"("})";
  EXPECT_EQ(SetListenerBody("", ctxA, &Delivered::Collect, &host), "connect done");
  auto installed = coreA->Inst()->Listener();
  ASSERT_NE(installed, nullptr);
  // The cast is unchecked and relies on SetListenerBody having installed a coreListenerCallback
  // just above.
  EXPECT_EQ(static_cast<coreListenerCallback*>(installed.get())->uniqueId, coreA->PtrText());

  // A stale pointer changes nothing; the earlier listener keeps delivering.
  EXPECT_EQ(SetListenerBody("", ctxB, &Delivered::Collect, &host), "core ptr stale");
  // Compares the pointer itself, so replacing the listener with an equal new one would fail too.
  EXPECT_EQ(coreA->Inst()->Listener(), installed);
  installed->OnConnectionConnected("{}", "");
  EXPECT_THAT(host.texts, SizeIs(1));

  // Each way the context can fail has its own text. The last one reuses ctxA, which worked at the
  // start, and fails only because no core is active any more.
  EXPECT_EQ(SetListenerBody("", "", &Delivered::Collect, &host), "core ptr missing");
  EXPECT_EQ(SetListenerBody("", "{", &Delivered::Collect, &host), "ctx invalid");
  active.Set(nullptr);
  EXPECT_EQ(SetListenerBody("", ctxA, &Delivered::Collect, &host), "core not initialized");
  EXPECT_THAT(host.texts, SizeIs(1));  // resolve errors never reach the callback
}

}  // namespace
}  // namespace pc::api_impl::listener
