// The watermark receiver's gate and decoding, the per-space cache it fills, and the joined-space
// comparison it applies.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine_fake.h"
#include "export/api_impl/conv/folder/conv_folder_page_state.h"
#include "export/api_impl/conv/watermark/conv_sync_watermark.h"
#include "export/api_impl/conv/watermark/joined_space_watermark.h"
#include "export/api_impl/conv/watermark/space_watermark_cache.h"
#include "pkg/executor/executor.h"

namespace pc::api_impl::conv_watermark {
namespace {

using engine::LoginStatus;
using Ids = std::vector<std::string>;

// A session that reports the given sign-in state and nothing else.
class StatusSession : public engine::StatusOnlyUserContext {
 public:
  explicit StatusSession(LoginStatus status) {
    std::lock_guard lock(mu_);
    status_ = status;
  }
};

class WatermarkGateTest : public pc::testing::CoreEnvTest {
 protected:
  void TearDown() override {
    executor::Shared().WaitFor([](const executor::Stats& s) { return s.idle == s.alive; }, std::chrono::seconds(30));
    CoreEnvTest::TearDown();
  }
  static core::CoreInstancePtr Instance(std::shared_ptr<engine::UserContext> session) {
    return std::make_shared<core::CoreInstance>(std::move(session), "0000cc01");
  }
  static int64_t CachedBaseline(core::CoreInstance& inst, const std::string& space) {
    const auto cached = spaceWatermark(inst, space);
    return cached.found ? cached.entry.ConvBaseline : -1;
  }
  // Hands the frame over as the read pump would: each one arrives after the one before.
  void Deliver(const core::CoreInstancePtr& inst, const std::string& payload) {
    handleSyncWatermark(inst, payload, ++arrival_);
  }
  static constexpr const char* kMainAt5 = R"({"spaces":[{"spaceId":"main","convBaseline":5}]})";

 private:
  uint64_t arrival_ = 0;
};

// Frames reach the cache only while the engine is signed in, or when the instance has none.
TEST_F(WatermarkGateTest, OnlyASignedInEngineTakesFrames) {
  const struct {
    const char* name;
    std::shared_ptr<engine::UserContext> session;
    bool taken;
  } cases[] = {
      {"not initialised", std::make_shared<StatusSession>(LoginStatus::NotInitialised), false},
      {"signed out", std::make_shared<StatusSession>(LoginStatus::LoggedOut), false},
      {"signing in", std::make_shared<StatusSession>(LoginStatus::LoggingIn), false},
      {"signed in", std::make_shared<StatusSession>(LoginStatus::Logged), true},
      {"no engine", nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto inst = Instance(c.session);
    Deliver(inst, kMainAt5);
    EXPECT_EQ(CachedBaseline(*inst, "main"), c.taken ? 5 : -1);
    EXPECT_EQ(conv_folder::folderWatermarkOnLock(*inst, "all").ready, c.taken);
  }
  EXPECT_EQ(EntriesWith("SyncWatermark received").size(), 2u);
}

// Blank ids are left out, ids are trimmed and a later entry of an id wins; the UI space's entry
// sets the folder baselines ("all" from the frame, the friends' and groups' tabs at 0).
TEST_F(WatermarkGateTest, TheCacheKeepsTrimmedIdsAndTheLastEntryOfEach) {
  auto inst = Instance(std::make_shared<StatusSession>(LoginStatus::Logged));
  Deliver(inst, R"({"spaces":[{"spaceId":" main ","convBaseline":1},{"spaceId":"  ","convBaseline":2},
                               {"spaceId":"main","convBaseline":7},{"spaceId":"s1","convBaseline":3}]})");
  EXPECT_EQ(CachedBaseline(*inst, "main"), 7);
  EXPECT_EQ(CachedBaseline(*inst, " s1"), 3);
  EXPECT_EQ(CachedBaseline(*inst, "  "), -1);
  {
    std::lock_guard lock(inst->spaceWmMu);
    EXPECT_EQ(inst->spaceWm.size(), 2u);
  }
  for (const auto& [folder, want] : {std::pair{"all", 7}, {"", 7}, {"filter_frd", 0}, {" filter_grp ", 0}}) {
    const auto wm = conv_folder::folderWatermarkOnLock(*inst, folder);
    EXPECT_TRUE(wm.ready) << folder;
    EXPECT_EQ(wm.baseline, want) << folder;
  }
  // A frame replaces the cache whole: a space it leaves out is gone.
  Deliver(inst, kMainAt5);
  EXPECT_EQ(CachedBaseline(*inst, "s1"), -1);
}

// A payload that does not decode is logged and leaves the cache and the folder baselines as they
// were; an empty one is not even looked at.
TEST_F(WatermarkGateTest, UndecodablePayloadsChangeNothing) {
  auto inst = Instance(std::make_shared<StatusSession>(LoginStatus::Logged));
  Deliver(inst, kMainAt5);
  const std::string payloads[] = {
      "\x01\x02raw\xff", "null", "[]", R"({"spaces":"main"})",
      R"({"spaces":[{"spaceId":"main","convBaseline":"9"}]})", R"({"pvdCfgVer":1.5})",
  };
  for (const auto& p : payloads) Deliver(inst, p);
  Deliver(inst, "");
  EXPECT_EQ(CachedBaseline(*inst, "main"), 5);
  EXPECT_EQ(conv_folder::folderWatermarkOnLock(*inst, "all").baseline, 5);
  EXPECT_EQ(EntriesWith("SyncWatermark unmarshal failed err=").size(), std::size(payloads));
  EXPECT_EQ(EntriesWith("SyncWatermark received").size(), 1u);
}

// A frame whose task ran only after that of a later frame changes nothing: the later one stands,
// also for the folder baselines.
TEST_F(WatermarkGateTest, AFrameOvertakenByALaterOneChangesNothing) {
  auto inst = Instance(std::make_shared<StatusSession>(LoginStatus::Logged));
  handleSyncWatermark(inst, kMainAt5, 8);
  handleSyncWatermark(inst, R"({"spaces":[{"spaceId":"main","convBaseline":3},{"spaceId":"s1"}]})", 7);
  handleSyncWatermark(inst, R"({"spaces":[{"spaceId":"main","convBaseline":4}]})", 8);
  EXPECT_EQ(CachedBaseline(*inst, "main"), 5);
  EXPECT_EQ(CachedBaseline(*inst, "s1"), -1);
  EXPECT_EQ(conv_folder::folderWatermarkOnLock(*inst, "all").baseline, 5);
  EXPECT_EQ(EntriesWith("SyncWatermark superseded by a later frame arrival=7").size(), 1u);
  EXPECT_EQ(EntriesWith("SyncWatermark superseded by a later frame arrival=8").size(), 1u);
  handleSyncWatermark(inst, R"({"spaces":[{"spaceId":"main","convBaseline":9}]})", 9);
  EXPECT_EQ(CachedBaseline(*inst, "main"), 9);
}

model_struct::SpaceSync Entry(std::string id, int64_t selfVer) {
  model_struct::SpaceSync s;
  s.SpaceId = std::move(id);
  s.SelfSpaceVer = selfVer;
  return s;
}

// Which spaces are pulled and which dropped, against the versions applied so far.
TEST(JoinedSpaceDiffTest, ChangedAndRemovedSpacesAreSortedAndTrimmed) {
  const SpaceVersions remote = selfSpaceVerMap({Entry(" s3 ", 1), Entry("s1", 2), Entry("", 9), Entry("s2", 0),
                                                Entry("s1", 4), Entry("main", 5)});
  EXPECT_EQ(remote, (SpaceVersions{{"main", 5}, {"s1", 4}, {"s2", 0}, {"s3", 1}}));

  const struct {
    const char* name;
    engine_runtime::SpaceVersionMap applied;
    Ids changed;
    Ids removed;
    bool uiChanged;  // UI space "s1"
  } cases[] = {
      {"nothing applied", {}, {"main", "s1", "s2", "s3"}, {}, true},
      {"all applied", {true, {{"main", 5}, {"s1", 4}, {"s3", 1}}}, {"s2"}, {}, false},
      {"one differs, one gone", {true, {{"main", 5}, {"s1", 3}, {"s3", 1}, {"gone", 2}}}, {"s1", "s2"}, {"gone"},
       true},
      {"UI space never applied", {true, {{"main", 5}, {"s3", 1}}}, {"s1", "s2"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto diff = joinedSpaceDiff(remote, c.applied);
    EXPECT_EQ(diff.changed, c.changed);
    EXPECT_EQ(diff.removed, c.removed);
    EXPECT_EQ(currentSelfSpaceVerChanged(" s1 ", remote, c.applied), c.uiChanged);
  }
  // A UI space the watermark does not list never counts as changed.
  EXPECT_FALSE(currentSelfSpaceVerChanged("elsewhere", remote, {}));
}

}  // namespace
}  // namespace pc::api_impl::conv_watermark
