// Events of background slots: held until the host activates the slot and sets its listener, the
// activation request, invalid sessions and the trusted-device notices.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "export/api_impl/core/slot_events/seams.h"
#include "export/api_impl/core/slot_events/slot_events.h"
#include "listener_fakes.h"

namespace pc::api_impl::slot_events {
namespace {

using listener_test::ActiveCoreScope;
using listener_test::Drain;
using listener_test::LogCapture;
using listener_test::MakeCore;
using listener_test::RecordingListener;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The module takes its neighbours as plain functions that cannot capture a fixture, so their data
// lives in globals that SetUp resets for each test.
std::vector<core::CorePtr> g_cores;
std::vector<core::CorePtr> Snapshot() { return g_cores; }

std::vector<std::pair<std::string, std::string>> g_removed;
void RecordRemoval(std::string_view node, std::string_view account) { g_removed.emplace_back(node, account); }
bool g_entryExists = true;
bool LookupEntry(std::string_view, std::string_view) { return g_entryExists; }
std::string ThisDevice() { return "dev-self"; }

nlohmann::json Payload(const listener_test::Event& e) { return nlohmann::json::parse(e.payload); }

// Three slots, n1/a1, n2/a2 and n3/a3, of which the first is active at the start. The slots share
// one recorder, so a test sees what the host would get whichever instance raised it.
class SlotEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_cores = {coreA, coreB, coreC};
    g_removed.clear();
    g_entryExists = true;
    core::SetCoreSnapshotSource(&Snapshot);
    SetLoginSessionRemover(&RecordRemoval);
    SetLoginedEntryLookup(&LookupEntry);
    SetDeviceIdSource(&ThisDevice);
    Register();
    // Held events outlive a test. They have to go before Activate, which sets a listener and would
    // deliver or announce what is left over.
    clearPendingSlotEvents();
    Activate(coreA);
  }
  void TearDown() override {
    // Queued work runs while the replaced neighbours are still installed; draining later could
    // reach them after they are reset, or hold new events after the clearing.
    DrainAll();
    clearPendingSlotEvents();
    core::SetCoreSnapshotSource(nullptr);
    core::SetPendingSlotEventsFlusher(nullptr);
    SetLoginSessionRemover(nullptr);
    SetLoginedEntryLookup(nullptr);
    SetDeviceIdSource(nullptr);
    g_cores.clear();
  }
  // The host switches to `c` and sets its listener, as after InitSdk.
  void Activate(const core::CorePtr& c) {
    // The slot has to be active before its listener is set, because setting the listener is what
    // releases the events held for the active slot.
    active.Set(c);
    c->SetListener(host);
    DrainAll();
  }
  void DrainAll() { Drain({coreA->Inst(), coreB->Inst(), coreC->Inst()}); }
  // Returns what arrived since the last call and gives the cores in g_cores a fresh recorder. The
  // recorder goes in through adoptAppListener, as SetListener would release or announce held
  // events again and spoil the counts of the tests.
  std::vector<listener_test::Event> TakeEvents() {
    DrainAll();
    auto events = host->Events();
    host = std::make_shared<RecordingListener>();
    for (auto& c : g_cores) c->Inst()->adoptAppListener(host);
    return events;
  }

  ActiveCoreScope active;
  core::CorePtr coreA = MakeCore("n1", "a1");
  core::CorePtr coreB = MakeCore("n2", "a2");
  core::CorePtr coreC = MakeCore("n3", "a3");
  std::shared_ptr<RecordingListener> host = std::make_shared<RecordingListener>();
};

TEST_F(SlotEventsTest, BackgroundRequestAsksForActivationThenArrivesAfterSetListener) {
  // B is in the background, so the payload is held and the host is told which slot to activate.
  // Activating n2/a2 then delivers the payload and empties the queue.
  emitTrustedDeviceRequested(coreB->Inst(), {{"requestId", "r1"}});
  auto events = TakeEvents();
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(events[0].name, "OnLogginNodeNeedActive");
  EXPECT_EQ(Payload(events[0]), (nlohmann::json{{"accountId", "a2"}, {"nodeId", "n2"}}));

  Activate(coreB);
  events = TakeEvents();
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(events[0].name, "OnTrustDeviceRequested");
  EXPECT_EQ(Payload(events[0]), (nlohmann::json{{"requestId", "r1"}}));
  EXPECT_THAT(pendingSlotEventsSnapshot(), IsEmpty());
}

TEST_F(SlotEventsTest, NewerPayloadOfTheSameSlotWinsAndIsDeliveredOnce) {
  emitTrustedDeviceRequested(coreB->Inst(), {{"requestId", "old"}});
  emitTrustedDeviceRequested(coreB->Inst(), {{"requestId", "new"}});
  ASSERT_THAT(pendingSlotEventsSnapshot(), SizeIs(1));
  // Throws away the activation requests, so that the count below covers just what the two
  // activations deliver.
  TakeEvents();
  Activate(coreB);
  Activate(coreB);  // a second SetListener finds nothing left
  auto events = TakeEvents();
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(Payload(events[0])["requestId"], "new");
}

TEST_F(SlotEventsTest, HeldEventMatchesNodeAndAccountNotAccountAlone) {
  // The same account identifier on another node is another user.
  auto sameAccountOtherNode = MakeCore("n9", "a2");
  // Listed so that it belongs to the snapshot and gets a fresh recorder from TakeEvents like the
  // others.
  g_cores.push_back(sameAccountOtherNode);
  emitTrustedDeviceRequested(coreB->Inst(), {{"requestId", "r1"}});
  TakeEvents();
  Activate(sameAccountOtherNode);
  auto events = TakeEvents();
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(events[0].name, "OnLogginNodeNeedActive");  // still waiting for n2/a2
  EXPECT_EQ(Payload(events[0])["nodeId"], "n2");

  // A held event without node never matches a slot that has one.
  clearPendingSlotEvents();
  enqueuePendingSlotEvent("", "a2", "OnTrustDeviceVerified", "{}");
  Activate(coreB);
  events = TakeEvents();
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(events[0].name, "OnLogginNodeNeedActive");

  // An event raised with only the account takes the raising instance's node.
  clearPendingSlotEvents();
  // B is still active from the step above, and an event for it would be delivered at once instead
  // of being held. Going back to A makes it a background slot again.
  Activate(coreA);
  TakeEvents();
  emitRequiringActiveSlot(coreB->Inst(), "OnTrustDeviceVerified", R"({"v":1})", "", "a2");
  ASSERT_THAT(pendingSlotEventsSnapshot(), SizeIs(1));
  EXPECT_EQ(pendingSlotEventsSnapshot()[0].nodeId, "n2");
  g_cores.pop_back();
}

TEST_F(SlotEventsTest, OnlyTheFirstWaitingSlotIsNamedAfterSetListener) {
  emitTrustedDeviceRequested(coreB->Inst(), {{"requestId", "b"}});
  emitTrustedDeviceRequested(coreC->Inst(), {{"requestId", "c"}});
  TakeEvents();
  // B and C are both waiting, and the request names B, which was held first. Asking for activation
  // removes nothing, so two events remain.
  Activate(coreA);
  auto events = TakeEvents();
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(events[0].name, "OnLogginNodeNeedActive");
  EXPECT_EQ(Payload(events[0]), (nlohmann::json{{"accountId", "a2"}, {"nodeId", "n2"}}));
  EXPECT_THAT(pendingSlotEventsSnapshot(), SizeIs(2));
}

TEST_F(SlotEventsTest, ActiveSlotWithoutListenerHoldsWithoutAskingForActivation) {
  // Without a listener even the active slot has to hold its event. No activation is asked for,
  // since the slot is active already; the single event after Activate shows it.
  coreA->Inst()->adoptAppListener(nullptr);
  emitTrustedDeviceVerified(coreA->Inst(), {{"handledBy", {{"deviceId", "dev-other"}}}});
  EXPECT_THAT(pendingSlotEventsSnapshot(), SizeIs(1));
  Activate(coreA);
  auto events = TakeEvents();
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(events[0].name, "OnTrustDeviceVerified");
}

TEST_F(SlotEventsTest, InvalidSessionOfABackgroundSlotIsPurgedSilently) {
  LogCapture logs;
  // The empty identifiers are filled in from the instance, giving n2/a2. For a background slot the
  // stored session is removed and the host hears nothing; the log line is the trace that remains.
  emitAuthSessionInvalidWithSlot(coreB->Inst(), "", "", 1502, "expired");
  EXPECT_THAT(g_removed, ElementsAre(std::pair<std::string, std::string>("n2", "a2")));
  EXPECT_THAT(TakeEvents(), IsEmpty());
  EXPECT_THAT(logs.Matching("emitAuthSessionInvalid purge background slot nodeId=n2 accountId=a2 code=1502"),
              SizeIs(1));
}

TEST_F(SlotEventsTest, InvalidSessionOfTheActiveSlotIsSentOncePerSignIn) {
  LogCapture logs;
  // Code 0 is replaced by 1501 and the message is trimmed to "gone". The second call is dropped
  // although its code differs, because one notice per sign-in is the rule; the stored session is
  // left in place.
  emitAuthSessionInvalidWithSlot(coreA->Inst(), "", "", 0, "  gone  ");
  emitAuthSessionInvalidWithSlot(coreA->Inst(), "", "", 1506, "again");
  auto events = TakeEvents();
  ASSERT_THAT(events, SizeIs(1));
  EXPECT_EQ(events[0].name, "OnAuthTokenInvalid");
  EXPECT_EQ(Payload(events[0]),
            (nlohmann::json{{"accountId", "a1"}, {"code", 1501}, {"msg", "gone"}, {"nodeId", "n1"}}));
  EXPECT_THAT(logs.Matching("emitAuthSessionInvalid suppress nodeId=n1 accountId=a1 code=1506"), SizeIs(1));
  EXPECT_THAT(g_removed, IsEmpty());
}

TEST_F(SlotEventsTest, InvalidSessionIsSilencedByUserSignOutOrRemovedSlot) {
  LogCapture logs;
  // Two separate reasons for silence are tried in turn: first the sign-out mark while the entry
  // exists, then a missing entry after the mark is lifted. The log line belongs to the second,
  // hence one match.
  beginIntentionalLogout(*coreA->Inst());
  emitAuthSessionInvalidWithSlot(coreA->Inst(), "", "", 1501, "x");
  endIntentionalLogout(*coreA->Inst());
  g_entryExists = false;
  emitAuthSessionInvalidWithSlot(coreA->Inst(), "", "", 1501, "x");
  EXPECT_THAT(TakeEvents(), IsEmpty());
  EXPECT_THAT(logs.Matching("emitAuthSessionInvalid skip slot already removed nodeId=n1 accountId=a1"), SizeIs(1));
  // Neither silenced call used up the one notice of this sign-in, so a later invalid session could
  // still be reported.
  EXPECT_FALSE(shouldSuppressAuthSessionInvalid(coreA->Inst().get()));
  EXPECT_TRUE(shouldSuppressAuthSessionInvalid(nullptr));
}

TEST_F(SlotEventsTest, TrustedDeviceNoticesForOtherDevicesOrHandledHereRaiseNothing) {
  // A request without a target counts as meant for this device, and identifiers are compared after
  // trimming. A null payload raises nothing. When handledBy is a plain string there is no deviceId
  // to compare, so the event goes out even though the text equals this device.
  const struct {
    const char* action;
    nlohmann::json payload;
    bool delivered;
  } cases[] = {
      {"trusted_device_request", {{"targetDeviceId", "dev-other"}}, false},
      {"trusted_device_request", {{"targetDeviceId", " dev-self "}}, true},
      {"trusted_device_request", {{"requestId", "r"}}, true},
      {"trusted_device_request", nullptr, false},
      {"trusted_device_handled", {{"handledBy", {{"deviceId", "dev-self"}}}}, false},
      {"trusted_device_handled", {{"handledBy", {{"deviceId", "dev-other"}}}}, true},
      {"trusted_device_handled", {{"handledBy", "dev-self"}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    // The result says that the notice was recognised, not that an event was raised, so it is true
    // for the dropped cases as well.
    EXPECT_TRUE(tryHandleTrustedDevicePlatformNotify(coreA->Inst(), "auth", c.action, "", "", "", c.payload));
    EXPECT_THAT(TakeEvents(), SizeIs(c.delivered ? 1 : 0));
  }
  EXPECT_FALSE(tryHandleTrustedDevicePlatformNotify(coreA->Inst(), "auth", "other", "", "", "", {}));
  EXPECT_FALSE(tryHandleTrustedDevicePlatformNotify(coreA->Inst(), "space", "trusted_device_request", "", "", "", {}));
  EXPECT_FALSE(tryHandleTrustedDevicePlatformNotify(nullptr, "auth", "trusted_device_request", "", "", "", {}));
}

TEST_F(SlotEventsTest, DispatchAcceptsOnlyTheFourSlotEvents) {
  EXPECT_TRUE(dispatchNamedListenerEvent(coreA->Inst(), "OnAuthTokenInvalid", "{}"));
  EXPECT_FALSE(dispatchNamedListenerEvent(coreA->Inst(), "OnFrdListChanged", "{}"));
  EXPECT_FALSE(dispatchNamedListenerEvent(nullptr, "OnAuthTokenInvalid", "{}"));
  // The one event is from the accepted call; the refused name and the null instance raised
  // nothing.
  EXPECT_THAT(TakeEvents(), SizeIs(1));
}

TEST_F(SlotEventsTest, TokenCodeFromError) {
  // A code survives wrapping, and the wrapper's "refresh" does not get into the message: 1503 and
  // "bad" come out. An error without a code, and no error at all, give 1501.
  const struct {
    errs::Error err;
    int32_t code;
    const char* msg;
  } cases[] = {
      {nullptr, 1501, ""},
      {errs::NewCodeError(1506, " kicked "), 1506, "kicked"},
      {errs::WrapMsg(errs::NewCodeError(1503, "bad"), "refresh", {}), 1503, "bad"},
      {errs::New(" plain "), 1501, "plain"},
  };
  for (const auto& c : cases) {
    auto [code, msg] = ombrixTokenCodeFromError(c.err);
    EXPECT_EQ(code, c.code) << c.msg;
    EXPECT_EQ(msg, c.msg);
  }
}

}  // namespace
}  // namespace pc::api_impl::slot_events
