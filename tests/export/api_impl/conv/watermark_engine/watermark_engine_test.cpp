// The watermark's role-mark refresh with recording owners, and the joined-space pull against the
// development node, on a real account database.
#include "../active_engine/active_engine_fixture.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/errcode/errcode.h"
#include "compat/systemcfg/systemcfg.h"
#include "export/api_impl/conv/watermark/conv_sync_watermark.h"
#include "export/api_impl/conv/watermark/joined_space_watermark.h"
#include "export/api_impl/conv/watermark/role_mark_watermark.h"
#include "export/api_impl/conv/watermark/watermark_seams.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "tools/devnode/hold_gate.h"
#include "tools/devnode/push_plan.h"

namespace pc::api_impl::conv_watermark {
namespace {

using nlohmann::json;
using Journal = std::vector<std::string>;

class WatermarkEngineTest : public conv_active::ActiveEngineTest {
 protected:
  void TearDown() override {
    resetWatermarkSeams();
    ActiveEngineTest::TearDown();
  }
  // The role-mark owners, each writing what it was called with into the journal: the refresh
  // caches `cachedList` (and first runs `duringRefresh`), the show-mark rebuild notes the version
  // recorded by then.
  void RecordRoleMarkOwners() {
    installWatermarkSeam(
        &WatermarkSeams::refreshRoleMarkList,
        std::function<errs::Error(const ccontext::ContextPtr&, const core::CoreInstancePtr&, const std::string&,
                                  const std::string&, const std::string&)>(
            [this](const ccontext::ContextPtr&, const core::CoreInstancePtr&, const std::string& tId,
                   const std::string& node, const std::string& space) -> errs::Error {
              Note("refresh " + tId + " " + node + " " + space);
              if (duringRefresh) duringRefresh();
              if (failRefresh) return errcode::New(errcode::kNetTransport);
              return systemcfg::SaveRoleMarkListCache(node, space, cachedList);
            }));
    installWatermarkSeam(&WatermarkSeams::rebuildSelectedSpaceShowMarkMapIfCurrent,
                         std::function<void(core::CoreInstance&, const std::string&, const std::string&)>(
                             [this](core::CoreInstance& inst, const std::string&, const std::string& space) {
                               Note("rebuild@" + std::to_string(engine_runtime::loadSpaceRoleMarkedVer(inst, space)));
                             }));
    installWatermarkSeam(&WatermarkSeams::refreshLanguagePackageFromRemote,
                         std::function<void()>([this] { Note("language"); }));
  }
  void Note(std::string what) {
    std::lock_guard lock(mu_);
    journal_.push_back(std::move(what));
  }
  Journal Take() {
    std::lock_guard lock(mu_);
    return std::exchange(journal_, {});
  }
  int64_t RoleMarkedVer() { return engine_runtime::loadSpaceRoleMarkedVer(Inst(), "main"); }
  // The node's records of these spaces, each with the account as member.
  void JoinedAtNode(const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      real_.node.joined_spaces().SetSpace(
          json{{"spaceId", id}, {"name", "Space " + id}, {"spaceMember", {{"accountId", "acc1"}}}});
    }
  }
  // The spaces of the stored joined-space list, in stored order.
  static std::vector<std::string> ListedSpaces() {
    std::vector<std::string> ids;
    for (const auto& item : joined_space::loadJoinedSpaceSnapshot("n1", "acc1").list) ids.push_back(item.value("spaceId", ""));
    return ids;
  }
  std::vector<std::string> AppliedSpaces() {
    std::vector<std::string> ids;
    for (const auto& [id, version] : engine_runtime::loadSelfSpaceVerMap(Inst()).versions) ids.push_back(id);
    return ids;
  }

  std::string cachedList = R"({"list":[]})";
  bool failRefresh = false;
  std::function<void()> duringRefresh;
  std::mutex mu_;
  Journal journal_;
};

// Refresh, record, rebuild, language, in that order, whenever the version moved or no list is
// cached; a lower version is recorded only over the version read before the refresh.
TEST_F(WatermarkEngineTest, RoleMarksRefreshThenRecordThenRebuild) {
  RecordRoleMarkOwners();
  const Journal full5 = {"refresh role_mark_watermark n1 main", "rebuild@5", "language"};
  auto sync = [this](int64_t version) { syncRoleMarkFromWatermark(real_.inst, " main ", version); };

  sync(5);
  EXPECT_EQ(Take(), full5);
  EXPECT_EQ(RoleMarkedVer(), 5);
  sync(5);  // equal, but the cached list is empty
  EXPECT_EQ(Take(), full5);
  cachedList = R"({"list":[{"roleId":"r1","accountIdList":["acc1"]}]})";
  sync(5);
  EXPECT_EQ(Take(), full5);
  sync(5);  // equal, with a list
  EXPECT_EQ(Take(), Journal{});

  sync(3);  // lower: the record still holds the 5 read before
  EXPECT_EQ(Take(), (Journal{"refresh role_mark_watermark n1 main", "rebuild@3", "language"}));
  EXPECT_EQ(RoleMarkedVer(), 3);

  // A push raised the version while the refresh ran: the lower one is not written over it.
  duringRefresh = [this] { ASSERT_EQ(engine_runtime::saveSpaceRoleMarkedVerFromPush(Inst(), "main", 9), nullptr); };
  sync(2);
  EXPECT_EQ(Take(), (Journal{"refresh role_mark_watermark n1 main", "rebuild@9", "language"}));
  EXPECT_EQ(RoleMarkedVer(), 9);
  duringRefresh = nullptr;

  // A failed refresh records nothing and rebuilds nothing.
  failRefresh = true;
  sync(12);
  EXPECT_EQ(Take(), Journal{"refresh role_mark_watermark n1 main"});
  EXPECT_EQ(RoleMarkedVer(), 9);
  EXPECT_EQ(EntriesWith("refresh roleMarkList from watermark failed spaceId=main err=").size(), 1u);
}

// The node's answer replaces the stored main record only when it carries one; a refused or
// undecodable answer changes neither the joined spaces nor the applied versions.
TEST_F(WatermarkEngineTest, PulledSpacesMergeOnlyWhatTheAnswerCarries) {
  auto& joined = real_.node.joined_spaces();
  joined.SetSpace(json{{"spaceId", "s1"}, {"name", "One"}, {"spaceMember", {{"accountId", "acc1"}}}});
  joined.SetMain(json{{"spaceId", "main"}, {"name", "Home"}});
  auto frame = [this](int64_t ver) {
    model_struct::SpaceSync s;
    s.SpaceId = "s1";
    s.SelfSpaceVer = ver;
    applyJoinedSpaceWatermark(real_.inst, {s});
  };
  auto mainName = [] { return joined_space::loadJoinedSpaceSnapshot("n1", "acc1").main.value("name", ""); };
  auto appliedS1 = [this] {
    const auto applied = engine_runtime::loadSelfSpaceVerMap(Inst());
    auto it = applied.versions.find("s1");
    return it == applied.versions.end() ? int64_t{0} : it->second;
  };

  frame(1);
  EXPECT_EQ(mainName(), "Home");
  EXPECT_EQ(appliedS1(), 1);
  ASSERT_EQ(joined_space::loadJoinedSpaceSnapshot("n1", "acc1").list.size(), 1u);

  joined.SetMain(json{{"spaceId", "main"}, {"name", "Elsewhere"}});
  int64_t version = 1;
  for (auto form : {devnode::JoinedSpaceRoutes::MainForm::kNull, devnode::JoinedSpaceRoutes::MainForm::kMissing}) {
    joined.SetMainForm(form);
    frame(++version);
    EXPECT_EQ(mainName(), "Home");
    EXPECT_EQ(appliedS1(), version);
  }

  joined.Fail(7001);
  frame(10);
  joined.Fail(0);
  installWatermarkSeam(&WatermarkSeams::fetchJoinedSpaceByIds,
                       std::function<std::expected<std::string, errs::Error>(const core::CoreInstancePtr&,
                                                                             const std::vector<std::string>&)>(
                           [](const core::CoreInstancePtr&, const std::vector<std::string>&) {
                             return std::expected<std::string, errs::Error>(R"([{"spaceId":"s1"}])");
                           }));
  frame(11);
  EXPECT_EQ(appliedS1(), version);
  EXPECT_EQ(joined_space::loadJoinedSpaceSnapshot("n1", "acc1").list.size(), 1u);
  EXPECT_EQ(EntriesWith("joined space watermark pull failed err=").size(), 2u);
}

model_struct::SpaceSync Member(std::string id) {
  model_struct::SpaceSync s;
  s.SpaceId = std::move(id);
  s.SelfSpaceVer = 1;
  return s;
}

devnode::WatermarkPlan FrameOf(const std::vector<std::string>& ids) {
  devnode::WatermarkPlan plan;
  for (const auto& id : ids) {
    devnode::WatermarkSpacePlan s;
    s.spaceId = id;
    s.selfSpaceVer = 1;
    s.termEntryVer = -1;
    plan.spaces.push_back(s);
  }
  return plan;
}

// Two frames read one after the other over the long connection, whose tasks run in the opposite
// order (the earlier one is held until the later one was handled): the later frame stands, so the
// space it added stays joined and recorded, and the earlier frame pulls and drops nothing.
TEST_F(WatermarkEngineTest, AnEarlierFrameHandledLastDoesNotUndoTheLaterOne) {
  JoinedAtNode({"s1", "s2"});
  devnode::HoldGate earlierWaits;
  earlierWaits.Hold();
  std::mutex mu;
  std::condition_variable cv;
  size_t handled = 0;
  real_.engine->SetSyncWatermarkHandler([&](std::string payload, uint64_t arrival) {
    const bool earlier = payload.find("\"s2\"") == std::string::npos;
    if (earlier) earlierWaits.Pass();
    handleSyncWatermark(real_.inst, payload, arrival);
    if (!earlier) earlierWaits.Release();
    {
      std::lock_guard lock(mu);
      ++handled;
    }
    cv.notify_all();
  });
  ASSERT_TRUE(real_.node.wss().SendEnvelope(devnode::BuildSyncWatermark(FrameOf({"s1"}))));
  ASSERT_TRUE(real_.node.wss().SendEnvelope(devnode::BuildSyncWatermark(FrameOf({"s1", "s2"}))));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return handled == 2; }));
  }
  EXPECT_EQ(real_.node.joined_spaces().AskedIds(), (std::vector<std::vector<std::string>>{{"s1", "s2"}}));
  EXPECT_EQ(ListedSpaces(), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(AppliedSpaces(), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(EntriesWith("SyncWatermark superseded by a later frame").size(), 1u);
  listener_test::Drain({real_.inst});
  EXPECT_EQ(real_.host->count("OnJoinedSpaceChanged"), 1u);
}

// While an apply waits on its pull, later lists are taken at once (nobody waits for the pull), a
// list older than the one waiting or the one being applied is dropped, and the loop ends with one
// more apply, of the newest list.
TEST_F(WatermarkEngineTest, TheLoopAppliesTheNewestListWhateverOrderTheListsComeIn) {
  JoinedAtNode({"s1", "s2", "s3"});
  auto& joined = real_.node.joined_spaces();
  joined.Hold();
  std::thread loop([this] { syncJoinedSpacesFromWatermark(real_.inst, {Member("s1")}, 10); });
  ASSERT_TRUE(joined.log().WaitForCount(1));
  syncJoinedSpacesFromWatermark(real_.inst, {Member("s1"), Member("s3")}, 12);
  syncJoinedSpacesFromWatermark(real_.inst, {Member("s1"), Member("s2")}, 11);
  syncJoinedSpacesFromWatermark(real_.inst, {Member("s2")}, 10);
  EXPECT_EQ(joined.Count(), 1u);  // all three returned while the first pull was still held
  joined.Release();
  loop.join();
  EXPECT_EQ(joined.AskedIds(), (std::vector<std::vector<std::string>>{{"s1"}, {"s3"}}));
  EXPECT_EQ(ListedSpaces(), (std::vector<std::string>{"s1", "s3"}));
  EXPECT_EQ(EntriesWith("joined space watermark superseded arrival=11 newer=12").size(), 1u);
  EXPECT_EQ(EntriesWith("joined space watermark superseded arrival=10 newer=12").size(), 1u);
}

}  // namespace
}  // namespace pc::api_impl::conv_watermark
