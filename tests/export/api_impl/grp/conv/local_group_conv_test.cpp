// The local group conversation row through the kick, rejoin, dismissal and profile routines and the
// runtime's group events, on a signed-in engine with its real account database. The steps the
// conversation list fills later (making a missing row, folder pulls, the stored relation, the
// input-restriction refresh) are recording fakes; display refreshes reach the host listener.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>

#include "engine_fake.h"
#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/events/folder_online.h"
#include "export/api_impl/conv/folder/install.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/grp/conv/group_conv_seams.h"
#include "export/api_impl/grp/conv/group_profile_patch.h"
#include "export/api_impl/grp/conv/install.h"
#include "export/api_impl/grp/conv/local_group_conv.h"
#include "pkg/ccontext/ccontext.h"
#include "real_engine_core.h"

namespace pc::api_impl::group_conv {
namespace {

using model_struct::LocalConversation;

// Follows the stored row of a group conversation through kicks, rejoins, dismissals and profile
// changes on a signed-in engine. A test stores a row, calls one routine and then looks at three
// things: the row in the database, the calls noted by the fakes, and the events that reached the
// host. The fakes stand in for the conversation list's steps and share one SeamRecord with the
// fixture, guarded by its mutex. They are installed after the real steps so that they take their
// place.
struct FolderPull {
  std::string operationId;
  std::string nodeId;
  std::string folderId;
  int32_t reason = 0;
  // Lets whole lists of pulls be compared at once, order included.
  bool operator==(const FolderPull&) const = default;
};

// What the fakes of the conversation list saw.
struct SeamRecord {
  // Held by the fakes while they note a call and by the fixture's accessors while they copy, so
  // that a call on another thread cannot tear a list.
  std::mutex mu;
  // Ids the making step was asked for, whether or not a row was already there.
  std::vector<std::string> ensured;
  std::vector<FolderPull> pulls;
  std::vector<std::string> restrictionRefreshes;
  // Input rather than a record: the relations a test plants with SetOwner, answered by the fake
  // loader.
  std::map<std::string, GroupRelationPayload> relations;
};

// Starts each test signed in as "acc1" on node "n1", the account the dismissal rules compare the
// operator and the owner with.
class LocalGroupConvTest : public pc::testing::CoreEnvTest {
 protected:
  // The engine has to be signed in before the rest, since the rows live in the account's database.
  // A failed ASSERT on the way makes gtest skip the test body.
  void SetUp() override {
    CoreEnvTest::SetUp();
    const std::string err = real_.Start();
    ASSERT_TRUE(err.empty()) << err;
    ASSERT_EQ(engine_runtime::loginOmbrix(real_.inst, "acc1", pc::testing::kStartAccessToken, "t-login"), nullptr);
    ASSERT_TRUE(real_.host->WaitCount("OnConnectionConnected", 1));
    Install();
    // The folder tabs take the display refreshes, with "all" open; the steps below replace theirs.
    conv_folder::Install();
    conv_events::setActiveConvFolder(*real_.inst, "n1", "all");
    InstallFakes();
    ctx_ = ccontext::WithOperationID(ccontext::Context::Background(), "t-grp");
  }
  // The steps are shared by the whole process, so the fakes must be taken out here or the next
  // test would run into them. This happens before the engine stops.
  void TearDown() override {
    resetGroupConvSeams();
    conv_events::setFolderOnlineSteps({});
    engine_runtime::resetNeighbours();
    real_.Stop();
    CoreEnvTest::TearDown();
  }

  void InstallFakes() {
    // The lambdas hold the record by shared pointer and not the fixture, so a late call still
    // finds a live record.
    auto rec = rec_;
    installGroupConvSeam(&GroupConvSeams::ensureLocalOmbrixConversation,
                         std::function<errs::Error(CoreInstance&, const ccontext::ContextPtr&, int32_t,
                                                   const std::string&)>(
                             [rec](CoreInstance& inst, const ccontext::ContextPtr& ctx, int32_t type,
                                   const std::string& id) -> errs::Error {
                               {
                                 // The lock covers the note alone and is released before the
                                 // database is used.
                                 std::lock_guard lock(rec->mu);
                                 rec->ensured.push_back(id);
                               }
                               auto db = engine_runtime::engineDB(inst);
                               // An existing row counts as success and is left as it is, so the
                               // fake cannot reset the status a test has stored.
                               if (db->GetConversation(ctx.get(), id, type)) return nullptr;
                               LocalConversation row;
                               row.SpaceId = "main";
                               row.ConvId = id;
                               row.ConvType = type;
                               // The "made " prefix tells a row made by this fake from one stored
                               // by a test.
                               row.ShowName = "made " + id;
                               return db->InsertConversation(ctx.get(), row);
                             }));
    installGroupConvSeam(&GroupConvSeams::triggerFolderConvSync,
                         std::function<void(CoreInstance&, const std::string&, const std::string&,
                                            const std::string&, int32_t)>(
                             [rec](CoreInstance&, const std::string& op, const std::string& node,
                                   const std::string& folder, int32_t reason) {
                               std::lock_guard lock(rec->mu);
                               rec->pulls.push_back({op, node, folder, reason});
                             }));
    installGroupConvSeam(&GroupConvSeams::loadGroupRelationFromLocalConv,
                         std::function<std::optional<GroupRelationPayload>(CoreInstance&, const ccontext::ContextPtr&,
                                                                           const std::string&)>(
                             [rec](CoreInstance&, const ccontext::ContextPtr&,
                                   const std::string& groupId) -> std::optional<GroupRelationPayload> {
                               std::lock_guard lock(rec->mu);
                               auto it = rec->relations.find(groupId);
                               // A group without a planted relation gives none, which is not the
                               // same as a relation whose owner is empty.
                               if (it == rec->relations.end()) return std::nullopt;
                               return it->second;
                             }));
    // This step belongs to a different set of seams, which is why TearDown resets the neighbours
    // as well as the group steps.
    engine_runtime::installNeighbour(&engine_runtime::NeighbourSeams::notifyGroupConvInputRestrictionChanged,
                                     std::function<void(CoreInstance&, const std::string&)>(
                                         [rec](CoreInstance&, const std::string& groupId) {
                                           std::lock_guard lock(rec->mu);
                                           rec->restrictionRefreshes.push_back(groupId);
                                         }));
  }

  std::shared_ptr<db_interface::DataBase> DB() { return engine_runtime::engineDB(*real_.inst); }
  // By default the row is visible: its hide time of 0 lies before the last message at 1000. A hide
  // time later than the last message, such as 5000, makes it a conversation hidden by the user.
  void StoreRow(const std::string& groupId, int32_t status, int64_t lastMsgTime = 1000, int64_t hideTime = 0,
                const std::string& showName = "Team", const std::string& avatar = "") {
    LocalConversation row;
    row.SpaceId = "main";
    row.ConvId = groupId;
    row.ConvType = kGroupConvType;
    row.ShowName = showName;
    row.Avatar = avatar;
    row.Status = status;
    row.LastMsgSendTime = lastMsgTime;
    row.HideTime = hideTime;
    ASSERT_EQ(DB()->InsertConversation(ctx_.get(), row), nullptr);
  }
  // A missing row and a failed read both give none.
  std::optional<LocalConversation> Row(const std::string& groupId) {
    auto row = DB()->GetConversation(ctx_.get(), groupId, kGroupConvType);
    if (!row) return std::nullopt;
    return *row;
  }
  // Returning an optional lets a test compare with nullopt to say that the row was deleted.
  std::optional<int32_t> Status(const std::string& groupId) {
    auto row = Row(groupId);
    return row ? std::optional<int32_t>(row->Status) : std::nullopt;
  }
  // Host events of a name whose payload names the group.
  size_t HostEventsFor(const std::string& name, const std::string& groupId) {
    listener_test::Drain({real_.inst});
    size_t n = 0;
    for (const auto& e : real_.host->Events()) {
      // Adds one for each matching event, however often the group appears in it. The search text
      // includes the closing quote, so an id that is only the start of a longer one does not
      // match.
      n += e.name == name && e.payload.find("\"convId\":\"" + groupId + "\"") != std::string::npos;
    }
    return n;
  }
  // Returns a copy taken under the lock, so the caller can compare it freely while the fakes go on
  // recording.
  std::vector<std::string> Refreshes() {
    std::lock_guard lock(rec_->mu);
    return rec_->restrictionRefreshes;
  }
  std::vector<FolderPull> Pulls() {
    std::lock_guard lock(rec_->mu);
    return rec_->pulls;
  }
  // Makes the relation if the group has none yet, with no admins in it.
  void SetOwner(const std::string& groupId, const std::string& owner) {
    std::lock_guard lock(rec_->mu);
    rec_->relations[groupId].owner = owner;
  }

  pc::testing::RealEngineCore real_;
  std::shared_ptr<SeamRecord> rec_ = std::make_shared<SeamRecord>();
  ccontext::ContextPtr ctx_;
};

// The routine asks for the row to be made, then sets the status on it, so a kick for an unknown
// group still leaves a trace. The id comes with blanks around it and must reach the row, the
// making step and the refresh trimmed.
TEST_F(LocalGroupConvTest, AKickWithoutARowMakesItAtNotInGroup) {
  ASSERT_FALSE(Row("g-kick"));
  markGroupConversationNotInGroup(*real_.inst, ctx_, " g-kick ");
  EXPECT_EQ(Status("g-kick"), kGroupConvNotInGroup);
  EXPECT_EQ(rec_->ensured, (std::vector<std::string>{"g-kick"}));
  EXPECT_EQ(Refreshes(), (std::vector<std::string>{"g-kick"}));
  // The entry goes with an actual change of status; the test of the second kick relies on its
  // absence.
  EXPECT_EQ(EntriesWith("groupKick marked conversation not in group").size(), 1u);
}

// The status already stands, so nothing is reported as marked, yet the input restriction is
// refreshed all the same.
TEST_F(LocalGroupConvTest, ASecondKickOnlyRefreshes) {
  StoreRow("g-kick2", kGroupConvNotInGroup);
  markGroupConversationNotInGroup(*real_.inst, ctx_, "g-kick2");
  EXPECT_EQ(Status("g-kick2"), kGroupConvNotInGroup);
  EXPECT_EQ(Refreshes(), (std::vector<std::string>{"g-kick2"}));
  EXPECT_TRUE(EntriesWith("groupKick marked conversation not in group").empty());
}

// A dismissal by the signed-in account deletes the row, and one by somebody else leaves it waiting
// for disbanding. The operator of the notice decides first, trimmed, so " acc1 " is the own
// account. Only without an operator does the stored owner count, and with neither the dismissal is
// taken as somebody else's.
TEST_F(LocalGroupConvTest, DismissalOutcomes) {
  struct Case {
    const char* group;
    const char* op;      // operator named by the notice
    const char* owner;   // stored relation's owner; "" for no relation
    int64_t hideTime;    // later than the last message: hidden by the user
    std::optional<int32_t> want;  // none: row deleted
    bool refreshed;
  };
  const Case cases[] = {
      {"g-d-other", "someone", "", 0, kGroupConvWaitDisband, true},
      {"g-d-self", " acc1 ", "", 0, std::nullopt, false},
      // A hidden conversation is not brought back by someone else's dismissal.
      {"g-d-hidden", "someone", "", 5000, kGroupConvMember, false},
      // No operator: the stored owner decides.
      {"g-d-owner", "", "acc1", 0, std::nullopt, false},
      {"g-d-notowner", "", "acc2", 0, kGroupConvWaitDisband, true},
      {"g-d-norel", "", "", 0, kGroupConvWaitDisband, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    StoreRow(c.group, kGroupConvMember, 1000, c.hideTime);
    // An empty owner plants no relation at all, so "g-d-norel" covers the missing relation and not
    // one with a blank owner.
    if (*c.owner) SetOwner(c.group, c.owner);
    // The record grows from case to case, so a refresh is told by the difference and not by the
    // total.
    const size_t before = Refreshes().size();
    applyGroupDismissedConversation(*real_.inst, ctx_, c.group, c.op);
    EXPECT_EQ(Status(c.group), c.want);
    EXPECT_EQ(Refreshes().size() - before, c.refreshed ? 1u : 0u);
    // A deletion has to reach the host too, or the conversation would stay on its list.
    if (!c.want) {
      EXPECT_EQ(HostEventsFor("OnFolderConvListDeleted", c.group), 1u);
    }
  }
  // Each deletion pulled the folders "all" then "filter_grp" of the selected node.
  const FolderPull all{"", "n1", "all", kFolderSyncReasonAction};
  const FolderPull grp{"", "n1", "filter_grp", kFolderSyncReasonAction};
  // Two of the six cases delete the row, "g-d-self" and "g-d-owner", which makes four pulls; a
  // pull from any other case would break the comparison. The operation id is empty here although
  // ctx_ carries "t-grp".
  EXPECT_EQ(Pulls(), (std::vector<FolderPull>{all, grp, all, grp}));
}

// Joining again undoes a kick but not a dismissal: the first row goes back to member, the second
// keeps waiting for disbanding.
TEST_F(LocalGroupConvTest, ARejoinClearsNotInGroupButNotWaitDisband) {
  StoreRow("g-back", kGroupConvNotInGroup);
  StoreRow("g-gone", kGroupConvWaitDisband);
  refreshFolderConvAfterGroupJoin(*real_.inst, ctx_, "t-join", "g-back");
  refreshFolderConvAfterGroupJoin(*real_.inst, ctx_, "t-join", "g-gone");
  EXPECT_EQ(Status("g-back"), kGroupConvMember);
  EXPECT_EQ(Status("g-gone"), kGroupConvWaitDisband);
  // The rejoined conversation is shown again (once by the clearing, once by the join's refresh).
  EXPECT_EQ(HostEventsFor("OnFolderConvListChanged", "g-back"), 2u);
  const FolderPull all{"t-join", "n1", "all", kFolderSyncReasonAction};
  // Both joins pull the folder "all", including the one for "g-gone" whose status did not change,
  // and both pass on the operation id of the join.
  EXPECT_EQ(Pulls(), (std::vector<FolderPull>{all, all}));
}

// A patch is trimmed and compared with the row first; the row is written and the host told only
// when a column really differs. Avatars are compared by provider and object key, so "g-p-objid"
// with its new object id o2 changes nothing. A blank name is no change, and a field such as the
// introduction has no column to update.
TEST_F(LocalGroupConvTest, InfoPatchesWriteOnlyDifferingColumns) {
  // The text is compared literally below. As it holds an object id that the patch of "g-p-same"
  // lacks, finding it unchanged proves that the column was not rewritten.
  const std::string stored = R"({"objectId":"o1","providerId":"pv","objectKey":"key"})";
  struct Case {
    const char* group;
    nlohmann::json patch;
    std::string showName;
    std::string avatar;
    size_t shown;  // list updates sent to the host
  };
  const Case cases[] = {
      {"g-p-same", {{"groupName", "  Team "}, {"avatar", {{"providerId", "pv"}, {"objectKey", "key"}}}}, "Team", stored, 0},
      {"g-p-objid", {{"avatar", {{"objectId", "o2"}, {"providerId", " pv"}, {"objectKey", "key "}}}}, "Team", stored, 0},
      {"g-p-name", {{"groupName", " New "}}, "New", stored, 1},
      {"g-p-avatar",
       {{"avatar", {{"providerId", "pv2"}, {"objectKey", "k2"}}}},
       "Team",
       R"({"providerId":"pv2","objectKey":"k2"})",
       1},
      {"g-p-blank", {{"groupName", "  "}, {"introduction", "x"}}, "Team", stored, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    StoreRow(c.group, kGroupConvMember, 1000, 0, "Team", stored);
    syncOmbrixGroupInfoEx(*real_.inst, ctx_, c.group, c.patch);
    auto row = Row(c.group);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->ShowName, c.showName);
    EXPECT_EQ(row->Avatar, c.avatar);
    EXPECT_EQ(HostEventsFor("OnFolderConvListChanged", c.group), c.shown);
  }
}

// The group id argument is empty, so the group has to be taken from the profile itself. The avatar
// arrives in two parts, a bare key and a provider beside it, and is put together into the stored
// JSON.
TEST_F(LocalGroupConvTest, AFetchedProfileUpdatesTheRow) {
  StoreRow("g-prof", kGroupConvMember);
  syncLocalGroupConvFromProfile(*real_.inst, ctx_, "t-prof", "",
                                {{"groupId", "g-prof"}, {"groupName", " Renamed "}, {"groupAvatar", "gkey"},
                                 {"providerId", "pv"}});
  auto row = Row("g-prof");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->ShowName, "Renamed");
  EXPECT_EQ(row->Avatar, R"({"providerId":"pv","objectKey":"gkey"})");
  // Name and avatar both change, yet the host gets a single update.
  EXPECT_EQ(HostEventsFor("OnFolderConvListChanged", "g-prof"), 1u);
}

// The runtime's group events with the dismissal installed: the bridge reads the group and its
// operator from the engine's group record.
TEST_F(LocalGroupConvTest, BridgeGroupEvents) {
  std::shared_ptr<core::listenerBridge> bridge;
  {
    // The pointer is copied under the lock and used after it is released, so the bridge's handlers
    // do not run while the test holds the instance's mutex.
    std::shared_lock lock(real_.inst->mu);
    bridge = real_.inst->bridge;
  }
  ASSERT_NE(bridge, nullptr);
  struct Case {
    const char* group;
    bool dismissedEvent;  // OnGroupDismissed, else OnJoinedGroupDeleted
    const char* json;
    std::optional<int32_t> want;
  };
  // The owner in the group record takes the operator's part: "acc1" deletes the row, "zed" leaves
  // it waiting for disbanding. A joined group that disappears counts as dismissed when its status
  // is 2; with status 0, as in "g-b-left", the row stays a member's.
  const Case cases[] = {
      {"g-b-self", true, R"({"groupID":"g-b-self","ownerUserID":"acc1","status":2})", std::nullopt},
      {"g-b-other", true, R"({"groupID":"g-b-other","ownerUserID":"zed","status":2})", kGroupConvWaitDisband},
      {"g-b-left", false, R"({"groupID":"g-b-left","ownerUserID":"zed","status":0})", kGroupConvMember},
      {"g-b-gone", false, R"({"groupID":"g-b-gone","ownerUserID":"zed","status":2})", kGroupConvWaitDisband},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    // Every case starts as a member, so the unchanged result of "g-b-left" and the changed ones
    // are measured from the same state.
    StoreRow(c.group, kGroupConvMember);
    if (c.dismissedEvent) {
      bridge->OnGroupDismissed(c.json);
    } else {
      bridge->OnJoinedGroupDeleted(c.json);
    }
    // Read straight after the event without waiting, so the bridge must have finished with the row
    // by the time its call returns.
    EXPECT_EQ(Status(c.group), c.want);
  }
}

}  // namespace
}  // namespace pc::api_impl::group_conv
