// Engine callbacks through the bridge to host events, instance state and the neighbours' seams.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "listener_fakes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/notify_space.h"

namespace pc::api_impl::engine_runtime {
namespace {

using listener_test::ActiveCoreScope;
using listener_test::Drain;
using listener_test::LogCapture;
using listener_test::MakeCore;
using listener_test::RecordingListener;

// Calls the bridge's callbacks directly, as an engine would. Host events end up in host_, and work
// the bridge hands off is held in tasks_ until a test calls RunTasks.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    active_.Set(core_);
    inst_->adoptAppListener(host_);
    // Holding the tasks back lets a test look at the state between a callback's return and the
    // work it left behind.
    SetBridgeTaskRunner([this](std::function<void()> fn) { tasks_.push_back(std::move(fn)); });
  }
  void TearDown() override {
    // Queued events are delivered first. The runner is then removed because it captures this
    // fixture, and the neighbours because their functions refer to locals of the finished test.
    Drain({inst_});
    SetBridgeTaskRunner(nullptr);
    resetNeighbours();
  }
  // Events travel through queues, so these are drained before reading. The list is cumulative: a
  // second call also returns the earlier events.
  std::vector<listener_test::Event> Events() {
    Drain({inst_});
    return host_->Events();
  }
  void RunTasks() {
    // Moved out before running, so a task that queues another does not change the vector being
    // walked; the new one waits for the next RunTasks.
    auto pending = std::move(tasks_);
    tasks_.clear();
    for (auto& t : pending) t();
  }

  ActiveCoreScope active_;
  // The order of these members matters: inst_ is taken from core_, and bridge_ is built on inst_.
  core::CorePtr core_ = MakeCore("n1", "acc1");
  core::CoreInstancePtr inst_ = core_->Inst();
  std::shared_ptr<RecordingListener> host_ = std::make_shared<RecordingListener>();
  std::shared_ptr<core::listenerBridge> bridge_ = std::make_shared<core::listenerBridge>(inst_);
  std::vector<std::function<void()>> tasks_;
};

TEST_F(BridgeTest, ConnectionCallbacksSetStatusThenRaiseEvents) {
  // The status is read straight after each callback, before any drain, so it has to be set within
  // the callback: 2 while connecting, 1 when connected, 3 when failed.
  bridge_->OnConnecting();
  EXPECT_EQ(inst_->getConnStatus(), 2);
  bridge_->OnConnectSuccess();
  EXPECT_EQ(inst_->getConnStatus(), 1);
  bridge_->OnConnectFailed(10000, "x");
  EXPECT_EQ(inst_->getConnStatus(), 3);
  auto ev = Events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].name, "OnConnectionConnecting");
  // An event without data carries an empty JSON object, not an empty string.
  EXPECT_EQ(ev[0].payload, "{}");
  EXPECT_EQ(ev[1].name, "OnConnectionConnected");
  EXPECT_EQ(ev[2].name, "OnConnectionFailed");
  EXPECT_EQ(ev[2].payload, R"({"errCode":10000,"errMsg":"x"})");
}

TEST_F(BridgeTest, EmitRoutesTheFifteenNamesAndDropsOthers) {
  bridge_->emit("OnJoinedSpaceChanged", "{}");
  bridge_->emit("OnLoginedNodesChanged", R"({"n":1})");  // app queue
  bridge_->emit("OnAuthTokenInvalid", R"({"c":1})");     // app queue
  bridge_->emit("OnNoSuchEvent", "{}");
  bridge_->emit("OnMessageChanged", "{}");  // not a bridge event
  auto ev = Events();
  std::vector<std::string> names;
  for (auto& e : ev) names.push_back(e.name);
  // Sorted because app-queue events and the others do not share one queue, so their relative order
  // is not fixed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"OnAuthTokenInvalid", "OnJoinedSpaceChanged", "OnLoginedNodesChanged"}));
}

TEST_F(BridgeTest, BridgeOfAGoneInstanceDoesNothing) {
  // An expired owner must turn every callback into a no-op. OnKickedOffline is included because it
  // otherwise leaves a task behind.
  auto orphan = std::make_shared<core::listenerBridge>(std::weak_ptr<core::CoreInstance>());
  orphan->OnConnecting();
  orphan->emit("OnJoinedSpaceChanged", "{}");
  orphan->OnKickedOffline("x");
  EXPECT_TRUE(tasks_.empty());
  EXPECT_TRUE(Events().empty());
}

TEST_F(BridgeTest, SyncProgressStartsAtZeroAndFinishRaisesNothing) {
  // Four callbacks give two events: the start itself reports 0 and the progress call reports 40.
  // Neither the finish nor the failure adds one.
  bridge_->OnSyncServerStart(false);
  bridge_->OnSyncServerProgress(40);
  bridge_->OnSyncServerFinish(false);
  bridge_->OnSyncServerFailed(true);
  auto ev = Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].payload, R"({"progress":0})");
  EXPECT_EQ(ev[1].payload, R"({"progress":40})");
}

TEST_F(BridgeTest, ReceivedMessageIsStampedRaisedThenOfferedToTranslationWithoutATask) {
  std::vector<std::string> order;
  installNeighbour(&NeighbourSeams::ombrixMessageToVY,
                   std::function([](CoreInstance&, const std::string& json) -> std::optional<vymodel::Message> {
                     // A message that cannot be converted yields neither an event nor an offer,
                     // which is why three deliveries end in two of each.
                     if (json == "bad") return std::nullopt;
                     vymodel::Message m;
                     m.msgId = "m1";
                     m.convId = "c1";
                     // "memo" has conversation type 200 and a space of its own, "s7", which the
                     // stamp must replace with "main". Any other text has type 100 and no space,
                     // and takes the instance's "s1".
                     m.convType = json == "memo" ? 200 : 100;
                     m.spaceId = json == "memo" ? "s7" : "";
                     return m;
                   }));
  // Each offer notes how many received events were queued before it.
  installNeighbour(&NeighbourSeams::handleRecvedMsgIfNeedTr,
                   std::function([this, &order](CoreInstance&, const vymodel::Message& m) {
                     // Events() drains and counts at the moment of the offer, so "tr:main@1" means
                     // that the memo's event was already there.
                     order.push_back("tr:" + m.spaceId + "@" + std::to_string(Events().size()));
                   }));
  {
    // The lock ends with this block; a callback that takes the same mutex on this thread would
    // otherwise deadlock.
    std::unique_lock lock(inst_->mu);
    inst_->spaceId = "s1";
  }
  bridge_->OnRecvNewMessage("memo");
  bridge_->OnRecvOfflineNewMessage("plain");
  bridge_->OnRecvOnlineOnlyMessage("bad");
  // Besides the empty task list, the entries in order are complete without RunTasks.
  EXPECT_TRUE(tasks_.empty()) << "the offer runs on the delivering thread";
  auto ev = Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(ev[0].payload)["spaceId"], "main");
  EXPECT_EQ(nlohmann::json::parse(ev[1].payload)["spaceId"], "s1");
  EXPECT_EQ(order, (std::vector<std::string>{"tr:main@1", "tr:s1@2"})) << "each event is queued before its offer";
}

TEST_F(BridgeTest, DeletedAndRevokedNoticesReachMessageChanged) {
  std::vector<vymodel::Message> changed;
  installNeighbour(&NeighbourSeams::emitVYMessageChanged,
                   std::function([&changed](CoreInstance&, const vymodel::Message& m) { changed.push_back(m); }));
  bridge_->OnMsgDeleted(R"({"msgId":"m1","convId":"c1","convType":0})");
  bridge_->OnNewRecvMessageRevoked(R"({"clientMsgID":"m1","convId":"c1","convType":0})");
  bridge_->OnMsgDeleted("{}");
  // Three notices end in one change, for m1: conversation type 0 has become 100 and the status is
  // 4. The notice "{}" names no message.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].msgId, "m1");
  EXPECT_EQ(changed[0].convType, 100);
  EXPECT_EQ(changed[0].status, 4);
}

TEST_F(BridgeTest, ApplicationNoticesCarryTheSpace) {
  {
    std::unique_lock lock(inst_->mu);
    inst_->spaceId = "s1";
  }
  // The space comes from three places: this notice has none and takes the instance's "s1", the
  // next keeps its own "own", and the last is delivered under a binding.
  bridge_->OnFriendApplicationAdded(R"({"fromUserID":"u"})");
  bridge_->OnGroupApplicationRejected(R"({"spaceId":"own"})");
  {
    // The binding holds for this block only, so the callback has to read it before returning.
    ccontext::NotifySpaceBinding bound("s1");
    bridge_->OnFriendApplicationAccepted("{}");
  }
  auto ev = Events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].name, "OnFriendApplyUpdated");
  EXPECT_EQ(ev[0].payload, R"({"fromUserID":"u","spaceId":"s1"})");
  EXPECT_EQ(ev[1].name, "OnGroupApplyUpdated");
  EXPECT_EQ(ev[1].payload, R"({"spaceId":"own"})");
  EXPECT_EQ(ev[2].payload, R"({"spaceId":"s1"})");
}

TEST_F(BridgeTest, SelfInfoLosesItsFace) {
  // The nickname and avatar are removed before the event is raised, while other fields such as
  // userID pass through.
  bridge_->OnSelfInfoUpdated(R"({"userID":"acc1","nickname":"N","avatar":{"objectKey":"k"}})");
  auto ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "OnAccountInfoChanged");
  auto j = nlohmann::json::parse(ev[0].payload);
  EXPECT_FALSE(j.contains("nickname"));
  EXPECT_FALSE(j.contains("avatar"));
  EXPECT_EQ(j["userID"], "acc1");
}

TEST_F(BridgeTest, GroupNoticesTable) {
  std::vector<std::string> dismissed, restricted;
  // The fake appends "!ctx" when the context is null, so the plain "g2/o" expected below also
  // proves that a context was passed.
  installNeighbour(&NeighbourSeams::applyGroupDismissedConversation,
                   std::function([&](CoreInstance&, const ccontext::ContextPtr& ctx, const std::string& g,
                                     const std::string& op) { dismissed.push_back(g + "/" + op + (ctx ? "" : "!ctx")); }));
  installNeighbour(&NeighbourSeams::notifyGroupConvInputRestrictionChanged,
                   std::function([&](CoreInstance&, const std::string& g) { restricted.push_back(g); }));
  bridge_->OnJoinedGroupDeleted(R"({"groupID":"g1","status":0})");  // left, not dismissed
  // Status 2 makes a deleted group a dismissed one, with the owner as the operator.
  // OnGroupDismissed takes the operator from opUserID instead.
  bridge_->OnJoinedGroupDeleted(R"({"groupID":"g2","status":2,"ownerUserID":"o"})");
  bridge_->OnGroupDismissed(R"({"groupID":"g3","opUserID":"op"})");
  // Without a group id nothing is applied, whatever the status says.
  bridge_->OnGroupDismissed(R"({"status":2})");
  // The id is found under "groupId" here and under "GroupID" two lines down; the notice without an
  // id is dropped. A newly joined group triggers neither seam.
  bridge_->OnGroupMemberAdded(R"({"groupId":"g4"})");
  bridge_->OnGroupMemberDeleted(R"({"x":1})");
  bridge_->OnGroupMemberInfoChanged(R"({"GroupID":"g5"})");
  bridge_->OnJoinedGroupAdded(R"({"groupID":"g6"})");
  EXPECT_EQ(dismissed, (std::vector<std::string>{"g2/o", "g3/op"}));
  EXPECT_EQ(restricted, (std::vector<std::string>{"g4", "g5"}));
  EXPECT_TRUE(Events().empty());
}

TEST_F(BridgeTest, FriendAddedRefreshesItsConversation) {
  std::vector<std::string> users;
  installNeighbour(&NeighbourSeams::refreshFolderConvAfterFriendAdded,
                   std::function([&](CoreInstance&, const ccontext::ContextPtr& ctx, const std::string& tId,
                                     const std::string& u) {
                     users.push_back(u + "|" + tId + "|" + ccontext::OperationID(ctx.get()));
                   }));
  // The id is trimmed to "u1", and an empty one is skipped. The tId argument stays empty while the
  // context carries the operation id "friend_added".
  bridge_->OnFriendAdded(R"({"userID":" u1 "})");
  bridge_->OnFriendAdded(R"({"userID":""})");
  EXPECT_EQ(users, (std::vector<std::string>{"u1||friend_added"}));
}

// The space-only report goes through its own dispatch, which never takes the place of a waiting
// folder report.
TEST_F(BridgeTest, UnreadChangeReportsTheShownSpaceOrTheSpaces) {
  std::vector<std::string> reports;
  // Both dispatch fakes run the task at once, so each marker is followed by the report made inside
  // that dispatch.
  installNeighbour(&NeighbourSeams::dispatchFolderUnreadReport, std::function([&](CoreInstance&, std::function<void()> task) {
                     reports.push_back("as folder:");
                     task();
                   }));
  installNeighbour(&NeighbourSeams::dispatchSpaceUnreadReport, std::function([&](CoreInstance&, std::function<void()> task) {
                     reports.push_back("as space:");
                     task();
                   }));
  installNeighbour(&NeighbourSeams::reportFolderConvUnreadCountsNow,
                   std::function([&](CoreInstance&, const std::string&) { reports.push_back("folder"); }));
  installNeighbour(&NeighbourSeams::reportSpaceUnreadCountsNow,
                   std::function([&](CoreInstance&, const std::string&, bool force) {
                     reports.push_back(force ? "space!" : "space");
                   }));
  // With no space bound, the folder report is made. Under the binding to "elsewhere" only the
  // space report follows, and "space" without "!" shows that it is not forced.
  bridge_->OnTotalUnreadMessageCountChanged(5);
  {
    ccontext::NotifySpaceBinding other("elsewhere");
    bridge_->OnTotalUnreadMessageCountChanged(6);
  }
  EXPECT_EQ(reports, (std::vector<std::string>{"as folder:", "folder", "as space:", "space"}));
}

TEST_F(BridgeTest, KickDuringTokenReloginChangesNothing) {
  // Has to exist before the callback, since it can collect only what is logged while it is alive.
  LogCapture logs;
  auto host = core_platform_host::hostOf(inst_);
  // Marks the token sign-in as running on the instance's host. Under that mark the kick, the
  // expired token and the invalid token must leave no task and no event, and the instance stays
  // signed in.
  token_refresh::beginTokenRelogin(host.get());
  bridge_->OnKickedOffline("other device");
  bridge_->OnUserTokenExpired();
  bridge_->OnUserTokenInvalid("bad");
  EXPECT_TRUE(tasks_.empty());
  EXPECT_TRUE(Events().empty());
  std::shared_lock lock(inst_->mu);
  EXPECT_TRUE(inst_->loggedIn);
  EXPECT_EQ(logs.Matching("OnKickedOffline ignore during token relogin err=other device").size(), 1u);
}

TEST_F(BridgeTest, KickRunsOnItsOwnTaskAndEndsTheSession) {
  // Signs the engine in for real, so that the change from Logged to LoggedOut can be observed.
  ASSERT_EQ(inst_->userCtx->Login(ccontext::Context::Background(), "acc1", "t"), nullptr);
  bridge_->OnKickedOffline("signed in elsewhere");
  ASSERT_EQ(tasks_.size(), 1u) << "the callback returns before the sign-out";
  // Still signed in here: the sign-out belongs to the queued task and happens in RunTasks.
  EXPECT_EQ(inst_->getOmbrixLoginStatus(""), engine::LoginStatus::Logged);
  RunTasks();
  EXPECT_EQ(inst_->getOmbrixLoginStatus(""), engine::LoginStatus::LoggedOut);
  {
    std::shared_lock lock(inst_->mu);
    // The task clears both flags and sets the connection status to 3, the value a failed
    // connection also gets.
    EXPECT_FALSE(inst_->loggedIn);
    EXPECT_FALSE(inst_->ombrixInited);
    EXPECT_EQ(inst_->connStatus, 3);
  }
  auto ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "OnAuthTokenInvalid");
  auto j = nlohmann::json::parse(ev[0].payload);
  // The code is searched for as text in the whole payload, so the field that carries it is not
  // fixed here.
  EXPECT_EQ(j.dump().find("1506") != std::string::npos, true) << ev[0].payload;
}

}  // namespace
}  // namespace pc::api_impl::engine_runtime
