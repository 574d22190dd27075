// The instance and app queues: order, the active and space filters at queueing and at run time,
// enrichment of background new messages, drops and their log lines, failing listeners.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <map>
#include <stdexcept>
#include <thread>

#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/listener/host/event_queues.h"
#include "listener_fakes.h"
#include "pkg/ccontext/notify_space.h"

namespace pc::api_impl::listener {
namespace {

using listener_test::ActiveCoreScope;
using listener_test::Drain;
using listener_test::LogCapture;
using listener_test::MakeCore;
using listener_test::RecordingListener;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;

// Packs a method and a copy of its payload into a call that can run later on a queue, after the
// caller has returned. The listener is a parameter and not captured, so the queue can choose it at
// the moment the event runs.
ListenerCall Call(void (api_intf::IntfListener::*method)(const std::string&, const std::string&), std::string payload) {
  return [method, payload](const ListenerPtr& l) { ((*l).*method)(payload, ""); };
}
// The payload goes in twice, once as text next to the event name and once inside the call that
// delivers it, so both describe the same event.
void Emit(const core::CorePtr& c, const char* name, std::string payload,
          void (api_intf::IntfListener::*method)(const std::string&, const std::string&)) {
  emitListener(c->Inst(), name, payload, Call(method, payload));
}

// Two cores with a recorder each: A is the active one and B stands for an account in the
// background. Tests move the active core between them while events are waiting.
class EventQueuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    active.Set(coreA);
    coreA->Inst()->adoptAppListener(listenerA);
    coreB->Inst()->adoptAppListener(listenerB);
  }
  // Runs before the members are destroyed, so no queued event is left to reach a core or recorder
  // that is going away.
  void TearDown() override { Drain({coreA->Inst(), coreB->Inst()}); }
  void DrainAll() { Drain({coreA->Inst(), coreB->Inst()}); }

  ActiveCoreScope active;
  core::CorePtr coreA = MakeCore("n1", "a1");
  core::CorePtr coreB = MakeCore("n2", "a2");
  std::shared_ptr<RecordingListener> listenerA = std::make_shared<RecordingListener>();
  std::shared_ptr<RecordingListener> listenerB = std::make_shared<RecordingListener>();
};

TEST_F(EventQueuesTest, EachInstanceQueueKeepsProducerOrderUnderLoad) {
  constexpr int kProducers = 8;
  constexpr int kPerProducer = 400;
  std::atomic<int> inFlight{0};
  std::atomic<bool> overlapped{false};
  // The hook refers to locals of the test, so the queue has to be drained before the test returns;
  // the drain in TearDown would come too late.
  listenerA->hook = [&](const listener_test::Event&) {
    // fetch_add returns the count before the addition, so anything but 0 means another delivery is
    // still inside the hook.
    if (inFlight.fetch_add(1) != 0) overlapped = true;
    inFlight.fetch_sub(1);
  };
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        Emit(coreA, "OnSyncProgressUpdated", nlohmann::json{{"p", p}, {"i", i}}.dump(),
             &api_intf::IntfListener::OnSyncProgressUpdated);
      }
    });
  }
  // All producers must have finished queueing before the drain, or the queue could be idle for a
  // moment with events still to come.
  for (auto& t : producers) t.join();
  DrainAll();

  auto events = listenerA->Events();
  ASSERT_THAT(events, SizeIs(kProducers * kPerProducer));
  // Holds the next index expected from each producer, starting at 0 because the map creates
  // missing entries as 0. Producers may interleave freely, but the events of producer 3, for
  // example, must read 0, 1, 2 and so on up to 399.
  std::map<int, int> next;
  for (const auto& e : events) {
    auto j = nlohmann::json::parse(e.payload);
    EXPECT_EQ(j["i"].get<int>(), next[j["p"].get<int>()]++);
  }
  EXPECT_FALSE(overlapped);
}

TEST_F(EventQueuesTest, BackgroundNewMessageIsEnrichedOtherEventsDropped) {
  LogCapture logs;
  Emit(coreB, "OnMessageReceived", R"({"msgId":"m1","convId":"c"})", &api_intf::IntfListener::OnMessageReceived);
  Emit(coreB, "OnMessageChanged", R"({"msgId":"m1"})", &api_intf::IntfListener::OnMessageChanged);
  DrainAll();

  // The background instance's own listener delivers (it is silent itself unless its core is active).
  auto events = listenerB->Events();
  ASSERT_THAT(events, SizeIs(1));
  // Compared as parsed JSON, so the order in which the extra fields are added does not matter.
  EXPECT_EQ(nlohmann::json::parse(events[0].payload),
            (nlohmann::json{{"msgId", "m1"}, {"convId", "c"}, {"inactiveAccount", true}, {"accountId", "a2"},
                            {"nodeId", "n2"}}));
  EXPECT_THAT(logs.Matching("listener-emit phase=inactiveNotify queue=instance event=OnMessageReceived"), SizeIs(1));
  auto dropped = logs.Matching("listener-emit phase=dropInactive queue=instance event=OnMessageChanged");
  ASSERT_THAT(dropped, SizeIs(1));
  EXPECT_EQ(dropped[0].first, vylog::Level::Info);
}

TEST_F(EventQueuesTest, EnrichmentNeverLosesTheEvent) {
  // A nodeId that is a non-blank string is kept, so "nX" stays, while "  " and the number 7 are
  // replaced by the instance's own "n2". Input that is not a JSON object, such as empty text, an
  // array or plain words, loses its content but still yields an object with the routing fields.
  const struct {
    const char* in;
    nlohmann::json want;
  } cases[] = {
      {R"({"nodeId":"nX"})", {{"nodeId", "nX"}, {"inactiveAccount", true}, {"accountId", "a2"}}},
      {R"({"nodeId":"  "})", {{"nodeId", "n2"}, {"inactiveAccount", true}, {"accountId", "a2"}}},
      {R"({"nodeId":7})", {{"nodeId", "n2"}, {"inactiveAccount", true}, {"accountId", "a2"}}},
      {"", {{"nodeId", "n2"}, {"inactiveAccount", true}, {"accountId", "a2"}}},
      {"[1,2]", {{"nodeId", "n2"}, {"inactiveAccount", true}, {"accountId", "a2"}}},
      {"not json", {{"nodeId", "n2"}, {"inactiveAccount", true}, {"accountId", "a2"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nlohmann::json::parse(enrichInactiveMessageNotifyPayload(*coreB->Inst(), c.in)), c.want) << c.in;
  }
  // The engine's signed-in user is the routing account.
  auto blank = MakeCore("", "");
  // With node and account both blank, their fields are left out instead of being sent empty, and
  // only the flag remains.
  EXPECT_EQ(nlohmann::json::parse(enrichInactiveMessageNotifyPayload(*blank->Inst(), "{}")),
            (nlohmann::json{{"inactiveAccount", true}}));
}

TEST_F(EventQueuesTest, ActiveIsCheckedAgainWhenTheEventRuns) {
  LogCapture logs;
  std::latch release(1);
  std::promise<void> firstRunning;
  // A plain bool is enough, because after this line only the hook uses it and A's queue runs one
  // delivery at a time.
  bool first = true;
  listenerA->hook = [&](const listener_test::Event&) {
    // exchange returns the old value, which is true for the first event only. That event blocks
    // the queue, and later ones pass straight through.
    if (!std::exchange(first, false)) return;
    firstRunning.set_value();
    release.wait();
  };
  Emit(coreA, "OnConnectionConnected", "{}", &api_intf::IntfListener::OnConnectionConnected);
  // Once this returns, the first event is inside the hook and holds the queue, so the next two are
  // certainly queued while A is still active.
  firstRunning.get_future().wait();
  Emit(coreA, "OnMessageChanged", R"({"m":1})", &api_intf::IntfListener::OnMessageChanged);
  Emit(coreA, "OnMessageReceived", R"({"m":2})", &api_intf::IntfListener::OnMessageReceived);
  active.Set(coreB);  // the host switched while both were queued
  release.count_down();
  DrainAll();

  // OnMessageChanged passed the active check when it was queued and is dropped by the second check
  // when it runs. A new message is kept in the background, so it still arrives.
  EXPECT_THAT(listenerA->Names(), ElementsAre("OnConnectionConnected", "OnMessageReceived"));
  EXPECT_THAT(logs.Matching("phase=dropInactive queue=instance event=OnMessageChanged"), SizeIs(1));
}

TEST_F(EventQueuesTest, ANewMessageNamesItsOwnAccountWhenTheHostSwitchedBeforeItRan) {
  using Json = nlohmann::json;
  struct Case {
    const char* name;
    core::CorePtr owner;  // raises the message
    core::CorePtr activeWhenQueued;
    core::CorePtr activeWhenRun;
    Json delivered;
  } cases[] = {
      {"queued active, run in the background", coreA, coreA, coreB,
       Json{{"m", 2}, {"inactiveAccount", true}, {"accountId", "a1"}, {"nodeId", "n1"}}},
      {"queued in the background, run active", coreB, coreA, coreB, Json{{"m", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case, so the size check and events[1] are not disturbed by
    // deliveries of the case before.
    auto listener = std::make_shared<RecordingListener>();
    c.owner->Inst()->adoptAppListener(listener);
    active.Set(c.activeWhenQueued);
    // The owner's queue is held on a first message while the second one is queued.
    std::latch release(1);
    std::promise<void> firstRunning;
    listener->hook = [&](const listener_test::Event& e) {
      // Blocks on the first message only. In the second case that message arrives enriched with
      // other fields, so the hook searches for the part instead of comparing the whole payload.
      if (e.payload.find(R"("m":1)") == std::string::npos) return;
      firstRunning.set_value();
      release.wait();
    };
    Emit(c.owner, "OnMessageReceived", R"({"m":1})", &api_intf::IntfListener::OnMessageReceived);
    firstRunning.get_future().wait();
    Emit(c.owner, "OnMessageReceived", R"({"m":2})", &api_intf::IntfListener::OnMessageReceived);
    active.Set(c.activeWhenRun);
    release.count_down();
    DrainAll();

    auto events = listener->Events();
    ASSERT_THAT(events, SizeIs(2));
    EXPECT_EQ(events[1].name, "OnMessageReceived");
    // What counts is the active core at run time. In the first case A has gone to the background,
    // so the message carries a1 and n1 of its owner, not the account now active. In the second
    // case B has become active, and its message stays a plain {"m":2}.
    EXPECT_EQ(Json::parse(events[1].payload), c.delivered);
  }
  // The recorders of the loop have hooks that refer to locals already gone, so the instances get
  // the fixture's recorders back before anything else can be raised.
  coreA->Inst()->adoptAppListener(listenerA);
  coreB->Inst()->adoptAppListener(listenerB);
}

TEST_F(EventQueuesTest, WithNoActiveCoreEveryInstanceCountsAsActive) {
  // An instance event is delivered when no core is active, unlike an app event, which needs the
  // active core to find its listener and is dropped.
  active.Set(nullptr);
  Emit(coreB, "OnMessageChanged", "{}", &api_intf::IntfListener::OnMessageChanged);
  DrainAll();
  EXPECT_THAT(listenerB->Names(), ElementsAre("OnMessageChanged"));
}

TEST_F(EventQueuesTest, AppEventGoesToTheListenerActiveWhenItRuns) {
  std::latch release(1);
  std::promise<void> firstRunning;
  listenerA->hook = [&](const listener_test::Event& e) {
    // Only the version event holds the app queue; a later event on the same recorder would pass
    // without waiting.
    if (e.name != "OnAppVersionUpdate") return;
    firstRunning.set_value();
    release.wait();
  };
  emitAppListener("OnAppVersionUpdate", "{}", Call(&api_intf::IntfListener::OnAppVersionUpdate, "{}"));
  firstRunning.get_future().wait();
  // Queued while A is active but run after the switch, so it reaches B: the app queue looks up the
  // listener when the event runs, not when it is raised.
  emitAppListener("OnLoginedNodesChanged", "[]", Call(&api_intf::IntfListener::OnLoginedNodesChanged, "[]"));
  active.Set(coreB);
  release.count_down();
  DrainAll();
  EXPECT_THAT(listenerA->Names(), ElementsAre("OnAppVersionUpdate"));
  EXPECT_THAT(listenerB->Names(), ElementsAre("OnLoginedNodesChanged"));
}

TEST_F(EventQueuesTest, AppEventWithoutActiveCoreIsDropped) {
  LogCapture logs;
  active.Set(nullptr);
  emitAppListener("OnAuthTokenInvalid", "{}", Call(&api_intf::IntfListener::OnAuthTokenInvalid, "{}"));
  DrainAll();
  EXPECT_THAT(listenerA->Events(), IsEmpty());
  // payloadBytes is the length of the payload text, 2 for "{}".
  EXPECT_THAT(logs.Matching("listener-emit phase=dropNil queue=app event=OnAuthTokenInvalid payloadBytes=2"),
              SizeIs(1));
}

TEST_F(EventQueuesTest, InstanceWithoutListenerDropsAtRunTime) {
  LogCapture logs;
  // SetUp already gave this instance a listener, so the event is dropped at run time. An instance
  // that has not had one yet holds its events instead, as FirstListenerTest shows.
  coreA->Inst()->adoptAppListener(nullptr);
  Emit(coreA, "OnFrdListChanged", "{}", &api_intf::IntfListener::OnFrdListChanged);
  DrainAll();
  EXPECT_THAT(logs.Matching("phase=dropNil queue=instance event=OnFrdListChanged"), SizeIs(1));
}

TEST_F(EventQueuesTest, FailingListenerDoesNotStopTheQueue) {
  listenerA->hook = [](const listener_test::Event& e) {
    // The recorder stores an event before it runs the hook, so the event that throws still appears
    // among the names.
    if (e.name == "OnFrdListChanged") throw std::runtime_error("host failed");
  };
  Emit(coreA, "OnFrdListChanged", "{}", &api_intf::IntfListener::OnFrdListChanged);
  Emit(coreA, "OnGroupMemberChanged", "{}", &api_intf::IntfListener::OnGroupMemberChanged);
  // This call throws without touching the listener, so OnAppVersionUpdate is missing from the
  // names. The app event after it must run all the same.
  emitAppListener("OnAppVersionUpdate", "{}", [](const ListenerPtr&) { throw std::runtime_error("producer failed"); });
  emitAppListener("OnLoginedNodesChanged", "[]", Call(&api_intf::IntfListener::OnLoginedNodesChanged, "[]"));
  DrainAll();
  // The two queues have no order between them.
  EXPECT_THAT(listenerA->Names(),
              UnorderedElementsAre("OnFrdListChanged", "OnGroupMemberChanged", "OnLoginedNodesChanged"));
}

TEST_F(EventQueuesTest, QuitQueueDropsLaterEvents) {
  LogCapture logs;
  quitInstanceListenerQueue(*coreA->Inst());
  quitInstanceListenerQueue(*coreA->Inst());  // once only
  Emit(coreA, "OnFrdListChanged", "{}", &api_intf::IntfListener::OnFrdListChanged);
  EXPECT_THAT(logs.Matching("listener-emit phase=quit queue=instance"), SizeIs(1));
  EXPECT_THAT(logs.Matching("phase=dropQuit queue=instance event=OnFrdListChanged"), SizeIs(1));
  EXPECT_THAT(listenerA->Events(), IsEmpty());

  // Makes sure there is an app queue to quit even when this test runs alone. The drain in TearDown
  // asks for the queue again, so ensureAppListenerQueue has to return a usable one after a quit.
  ensureAppListenerQueue();
  quitAppListenerQueue();
  EXPECT_THAT(logs.Matching("listener-emit phase=quit queue=app"), SizeIs(1));
}

TEST_F(EventQueuesTest, HighRateEventsLogRoutineStepsAtDebug) {
  LogCapture logs;
  Emit(coreA, "OnMessageChanged", "{}", &api_intf::IntfListener::OnMessageChanged);
  Emit(coreA, "OnConnectionConnecting", "{}", &api_intf::IntfListener::OnConnectionConnecting);
  DrainAll();
  // Both events pass through the same three phases with one line each; only the level differs, and
  // it depends on the event name.
  for (const char* phase : {"enqueue", "run", "done"}) {
    auto hi = logs.Matching(std::string("phase=") + phase + " queue=instance event=OnMessageChanged");
    auto lo = logs.Matching(std::string("phase=") + phase + " queue=instance event=OnConnectionConnecting");
    ASSERT_THAT(hi, SizeIs(1)) << phase;
    ASSERT_THAT(lo, SizeIs(1)) << phase;
    EXPECT_EQ(hi[0].first, vylog::Level::Debug) << phase;
    EXPECT_EQ(lo[0].first, vylog::Level::Info) << phase;
  }
  EXPECT_THAT(logs.Matching("phase=done queue=instance event=OnConnectionConnecting payloadBytes=2 costMs="),
              SizeIs(1));
}

// ---- events raised inside a call bound to a space ----

TEST_F(EventQueuesTest, EventsOfAnotherSpaceAreDroppedSilentlyExceptMemosAndAccountEvents) {
  LogCapture logs;
  {
    // Events raised on this thread count as coming from space s2 for as long as `binding` lives,
    // so the braces decide which calls are affected.
    auto binding = guard::bindCallSpace(R"({"spaceId":"s2"})");  // the UI space is "main"
    // Of the five events in this block, the list with convType 1 and the message with convType 1
    // are dropped. The list holding only convType 200, the message with 200 and
    // OnJoinedSpaceChanged pass, and with the event from "main" below that makes four deliveries.
    Emit(coreA, "OnFolderConvListChanged", R"({"convList":[{"convType":1}]})",
         &api_intf::IntfListener::OnFolderConvListChanged);
    Emit(coreA, "OnFolderConvListChanged", R"({"convList":[{"convType":200},{"convType":200}]})",
         &api_intf::IntfListener::OnFolderConvListChanged);
    Emit(coreA, "OnMessageChanged", R"({"convType":200})", &api_intf::IntfListener::OnMessageChanged);
    Emit(coreA, "OnMessageChanged", R"({"convType":1})", &api_intf::IntfListener::OnMessageChanged);
    Emit(coreA, "OnJoinedSpaceChanged", "{}", &api_intf::IntfListener::OnJoinedSpaceChanged);
  }
  {
    auto binding = guard::bindCallSpace(R"({"spaceId":"main"})");
    Emit(coreA, "OnFrdListChanged", "{}", &api_intf::IntfListener::OnFrdListChanged);
  }
  DrainAll();
  auto events = listenerA->Events();
  ASSERT_THAT(events, SizeIs(4));
  EXPECT_THAT(events[0].payload, HasSubstr("200"));
  EXPECT_EQ(events[1].payload, R"({"convType":200})");
  EXPECT_EQ(events[2].name, "OnJoinedSpaceChanged");
  EXPECT_EQ(events[3].name, "OnFrdListChanged");
  EXPECT_THAT(logs.Matching("event=OnFolderConvListChanged"), SizeIs(3));  // enqueue/run/done of the memo list only
}

TEST_F(EventQueuesTest, TasksInheritTheCallSpaceOnlyThroughGoWithBoundSpace) {
  auto binding = guard::bindCallSpace(R"({"spaceId":"s2"})");
  std::promise<void> inherited, plain;
  // The task takes over the binding to s2 from this thread, so its event is dropped like one
  // raised here directly.
  guard::goWithBoundSpace([&] {
    Emit(coreA, "OnFrdListChanged", R"({"from":"inherited"})", &api_intf::IntfListener::OnFrdListChanged);
    inherited.set_value();
  });
  // A plain thread starts without a binding, so its event is not tied to s2 and is delivered.
  std::thread([&] {
    Emit(coreA, "OnFrdListChanged", R"({"from":"plain"})", &api_intf::IntfListener::OnFrdListChanged);
    plain.set_value();
  }).join();
  // Both tasks must have raised their events before the drain; otherwise it could find an idle
  // queue and the check would pass too early.
  inherited.get_future().wait();
  plain.get_future().wait();
  DrainAll();
  auto events = listenerA->Events();
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(events[0].payload, R"({"from":"plain"})");
}

// A core made by InitSdk restores its session (and raises events) before the host can set a
// listener on it.
class FirstListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before any SetListener call, because that is when held events are handed over. It
    // is a global hook, so TearDown removes it again.
    core::SetHeldInstanceEventsReleaser(&releaseHeldInstanceEvents);
    // The core has to be active, or OnMessageChanged would be dropped as a background event and
    // not held.
    active.Set(fresh);
  }
  void TearDown() override {
    // Drained first, so work still in the queue finishes while the releaser is in place.
    Drain({fresh->Inst()});
    core::SetHeldInstanceEventsReleaser(nullptr);
  }
  // The payload is just the number, which lets a test read order and gaps directly from
  // Payloads().
  void EmitChanged(int i) {
    Emit(fresh, "OnMessageChanged", std::to_string(i), &api_intf::IntfListener::OnMessageChanged);
  }
  std::vector<std::string> Payloads() const {
    std::vector<std::string> out;
    for (const auto& e : host->Events()) out.push_back(e.payload);
    return out;
  }

  ActiveCoreScope active;
  core::CorePtr fresh = MakeCore("n3", "a3");
  std::shared_ptr<RecordingListener> host = std::make_shared<RecordingListener>();
};

TEST_F(FirstListenerTest, EventsBeforeTheFirstListenerReachItInOrderAndLaterGapsStillDrop) {
  LogCapture logs;
  // A host call that fails on a held event loses none of the others.
  host->hook = [](const listener_test::Event& e) {
    if (e.payload == "1") throw std::runtime_error("host failed");
  };
  EmitChanged(1);
  EmitChanged(2);
  // Lets both events run while there is no listener, so they are really held and not merely still
  // waiting in the queue.
  Drain({fresh->Inst()});
  EXPECT_THAT(logs.Matching("phase=hold queue=instance event=OnMessageChanged"), SizeIs(2));

  fresh->SetListener(host);
  EmitChanged(3);
  Drain({fresh->Inst()});
  EXPECT_THAT(Payloads(), ElementsAre("1", "2", "3"));

  // Holding covers only the time before the first listener. Event 4 falls into a later gap and is
  // dropped, and setting the listener again does not bring it back.
  fresh->RemoveListener();
  EmitChanged(4);
  Drain({fresh->Inst()});
  fresh->SetListener(host);
  Drain({fresh->Inst()});
  EXPECT_THAT(Payloads(), ElementsAre("1", "2", "3"));
  EXPECT_THAT(logs.Matching("phase=dropNil queue=instance event=OnMessageChanged"), SizeIs(1));
}

TEST_F(FirstListenerTest, HoldingIsBoundedAndKeepsTheEarliest) {
  LogCapture logs;
  // Two more than fit: payloads 0 to limit - 1 are held, and the last two are dropped with a
  // dropNil line each.
  const int total = static_cast<int>(core::kHeldInstanceEventsLimit) + 2;
  for (int i = 0; i < total; ++i) EmitChanged(i);
  Drain({fresh->Inst()});
  fresh->SetListener(host);
  Drain({fresh->Inst()});
  const auto got = Payloads();
  ASSERT_THAT(got, SizeIs(core::kHeldInstanceEventsLimit));
  EXPECT_EQ(got.front(), "0");
  EXPECT_EQ(got.back(), std::to_string(core::kHeldInstanceEventsLimit - 1));
  EXPECT_THAT(logs.Matching("phase=dropNil queue=instance event=OnMessageChanged"), SizeIs(2));
}

TEST_F(FirstListenerTest, AQuitQueueForgetsWhatItHeld) {
  EmitChanged(1);
  Drain({fresh->Inst()});
  quitInstanceListenerQueue(*fresh->Inst());
  fresh->SetListener(host);
  EXPECT_THAT(host->Events(), IsEmpty());
  // Asks the instance itself, since an empty recorder alone could also mean that the event is
  // still held for a later listener.
  EXPECT_TRUE(fresh->Inst()->takeHeldEvents().empty());
}

}  // namespace
}  // namespace pc::api_impl::listener
