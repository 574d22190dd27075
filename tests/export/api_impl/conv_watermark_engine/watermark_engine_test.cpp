// The watermark's role-mark refresh with recording owners, and the joined-space pull against the
// development node, on a real account database.
#include "../conv_active_engine/active_engine_fixture.h"

#include <mutex>
#include <string>
#include <vector>

#include "compat/errcode/errcode.h"
#include "compat/systemcfg/systemcfg.h"
#include "export/api_impl/conv_watermark/joined_space_watermark.h"
#include "export/api_impl/conv_watermark/role_mark_watermark.h"
#include "export/api_impl/conv_watermark/watermark_seams.h"
#include "export/api_impl/engine_runtime/sync_watermark.h"
#include "export/api_impl/joined_space/snapshot.h"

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

}  // namespace
}  // namespace pc::api_impl::conv_watermark
