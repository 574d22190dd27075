// Platform notices of role marks, spaces and object providers through the real dispatcher, on a
// signed-in engine with its real account database and the development node's role-mark route.
#include "../../conv/active_engine/active_engine_fixture.h"

#include <functional>
#include <latch>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compat/systemcfg/systemcfg.h"
#include "export/api_impl/core/platform_notice/notice_seams.h"
#include "export/api_impl/core/platform_notice/platform_notify.h"
#include "export/api_impl/core/runtime/sync_watermark.h"
#include "export/api_impl/frd/relation_cache/install.h"
#include "export/api_impl/media/object_providers/provider_memory.h"
#include "export/api_impl/media/object_providers/provider_snapshot.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "export/api_impl/space/notice/install.h"
#include "export/api_impl/space/notice/space_notify.h"

namespace pc::api_impl::space_notice {
namespace {

using nlohmann::json;

class SpaceNoticeEngineTest : public conv_active::ActiveEngineTest {
 protected:
  void SetUp() override {
    ActiveEngineTest::SetUp();
    if (HasFatalFailure()) return;
    Install();
    relation_cache::Install();
  }
  void TearDown() override {
    platform_notice::resetNoticeSeams();
    object_providers::clearProviderMemory();
    ActiveEngineTest::TearDown();
  }

  void Notice(const std::string& kind, const std::string& action, const std::string& space, const json& payload) {
    json n{{"kind", kind}, {"action", action}, {"spaceId", space}};
    if (!payload.is_null()) n["payload"] = payload;
    platform_notice::handlePlatformNotify(real_.inst, n.dump());
  }
  std::string StoredList(const std::string& space) {
    auto raw = systemcfg::LoadRoleMarkListCache("n1", space);
    return raw ? *raw : std::string("<none>");
  }
  std::map<std::string, bool> ShowMarks() {
    std::shared_lock lock(Inst().mu);
    return Inst().selectedSpaceShowMarkMap;
  }
  int64_t RoleMarkedVer(const std::string& space) { return engine_runtime::loadSpaceRoleMarkedVer(Inst(), space); }
  static json MarkList(const std::string& accountId) {
    return json::array({json{{"roleId", "r1"}, {"accountIdList", {accountId}}}});
  }
  std::vector<std::string> JoinedSpaceEvents() {
    std::vector<std::string> out;
    for (const auto& e : real_.host->Events())
      if (e.name == "OnJoinedSpaceChanged") out.push_back(e.payload);
    return out;
  }
  // Polls `done` until it holds; the limit is a safety net for a broken test.
  static bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // The dispatcher's line for a notice no handler took.
  size_t Unclaimed() { return EntriesWith("WS2006 ignored non-account notify").size(); }
};

// The stale-version guard, the store and the version raise, the rebuild of the selected space only,
// and the claim of any kind with the action.
TEST_F(SpaceNoticeEngineTest, PushedRoleMarkListsFollowTheirVersion) {
  ASSERT_EQ(engine_runtime::saveSpaceRoleMarkedVerFromPush(Inst(), "main", 7), nullptr);
  ASSERT_EQ(systemcfg::SaveRoleMarkListCache("n1", "main", R"({"list":[]})"), nullptr);

  Notice("space", "role_mark_list_changed", "main", {{"list", MarkList("old-peer")}, {"roleMarkedVer", 5}});
  EXPECT_EQ(StoredList("main"), R"({"list":[]})");
  EXPECT_EQ(RoleMarkedVer("main"), 7);
  EXPECT_EQ(EntriesWith("role_mark_list_changed stale push ignored spaceId=main pushVer=5 localVer=7").size(), 1u);

  Notice("no-such-kind", "role_mark_list_changed", " main ", {{"list", MarkList("peer-9")}, {"roleMarkedVer", "9"}});
  EXPECT_EQ(StoredList("main"), json({{"list", MarkList("peer-9")}}).dump());
  EXPECT_EQ(RoleMarkedVer("main"), 9);
  EXPECT_EQ(ShowMarks(), (std::map<std::string, bool>{{"peer-9", true}}));

  // Another space: stored, version raised, the selected space's marks untouched.
  Notice("space", "role_mark_list_changed", "s1", {{"list", MarkList("peer-s1")}, {"roleMarkedVer", 3.9}});
  EXPECT_EQ(StoredList("s1"), json({{"list", MarkList("peer-s1")}}).dump());
  EXPECT_EQ(RoleMarkedVer("s1"), 3);
  EXPECT_EQ(ShowMarks(), (std::map<std::string, bool>{{"peer-9", true}}));

  // Without a version the list always replaces the stored one.
  Notice("space", "role_mark_list_changed", "main", {{"list", json::array()}});
  EXPECT_EQ(StoredList("main"), R"({"list":[]})");
  EXPECT_EQ(RoleMarkedVer("main"), 9);
  EXPECT_TRUE(ShowMarks().empty());
  EXPECT_EQ(Unclaimed(), 0u);
}

// A notice without a list fetches it; no data is stored as the empty list and empties the marks.
TEST_F(SpaceNoticeEngineTest, ANoticeWithoutAListFetchesIt) {
  auto& marks = real_.node.roleMarks();
  marks.SetList("main", json{{"list", MarkList("peer-f")}});
  Notice("space", "role_mark_list_changed", "main", json::object());
  ASSERT_TRUE(marks.log().WaitForCount(1));
  ASSERT_TRUE(WaitFor([&] { return ShowMarks().contains("peer-f"); }));
  EXPECT_EQ(marks.Bodies()[0], json({{"spaceId", "main"}}));

  marks.SetEmpty("main");
  Notice("space", "role_mark_list_changed", "main", {{"list", nullptr}});
  ASSERT_TRUE(marks.log().WaitForCount(2));
  ASSERT_TRUE(WaitFor([&] { return ShowMarks().empty(); }));
  EXPECT_EQ(StoredList("main"), R"({"list":[]})");

  // A failed fetch keeps what was stored and says why.
  Notice("space", "role_mark_list_changed", "s-unknown", json());
  ASSERT_TRUE(marks.log().WaitForCount(3));
  ASSERT_TRUE(WaitFor([&] {
    return !EntriesWith("refresh roleMarkList from notify failed spaceId=s-unknown err=").empty();
  }));
  EXPECT_EQ(StoredList("s-unknown"), "<none>");
}

// The providers replace the stored and in-memory list; the version is read by the number rule (a
// fraction cut, a value beyond 64 bits held at the limit), and the notice is forwarded as it came.
TEST_F(SpaceNoticeEngineTest, ProviderNoticesReplaceTheNodesProviders) {
  const json providers = json::array({json{{"providerId", "p1"},
                                           {"priority", 1},
                                           {"enabled", true},
                                           {"downloadUrlPrefixes", {{"default", "https://dl.example/"}}}}});
  Notice("node", "object_provider_changed", "main", {{"providers", providers}, {"pvdCfgVer", 7.9}});
  EXPECT_EQ(engine_runtime::loadPvdCfgVer(Inst()), 7);
  const auto stored = object_providers::loadProvidersSnapshot("n1");
  ASSERT_TRUE(stored.present);
  ASSERT_EQ(stored.providers.size(), 1u);
  EXPECT_EQ(stored.providers[0].providerId, "p1");
  ASSERT_EQ(object_providers::cachedProviderList("n1").size(), 1u);
  ASSERT_TRUE(real_.host->WaitCount("OnJoinedSpaceChanged", 1));
  EXPECT_EQ(JoinedSpaceEvents().at(0),
            R"({"kind":"node","action":"object_provider_changed","spaceId":"main","payload":{"providers":)" +
                providers.dump() + R"(,"pvdCfgVer":7.9}})");

  Notice("node", "object_provider_changed", "main", {{"providers", providers}, {"pvdCfgVer", 1e30}});
  EXPECT_EQ(engine_runtime::loadPvdCfgVer(Inst()), std::numeric_limits<int64_t>::max());
  Notice("node", "object_provider_changed", "main", {{"providers", providers}, {"pvdCfgVer", -1e30}});
  EXPECT_EQ(engine_runtime::loadPvdCfgVer(Inst()), std::numeric_limits<int64_t>::min());

  // Undecodable or missing providers: claimed, nothing changes, nothing is told.
  Notice("node", "object_provider_changed", "main", {{"providers", "not a list"}, {"pvdCfgVer", 3}});
  Notice("node", "object_provider_changed", "main", {{"pvdCfgVer", 3}});
  EXPECT_EQ(engine_runtime::loadPvdCfgVer(Inst()), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(object_providers::cachedProviderList("n1").size(), 1u);
  EXPECT_EQ(Unclaimed(), 0u);
  WaitIdle();
  EXPECT_EQ(real_.host->count("OnJoinedSpaceChanged"), 3u);
}

// Notices applied at the same time keep every one's change: each is one locked read-modify-write.
TEST_F(SpaceNoticeEngineTest, ConcurrentSpaceNoticesKeepEachOthersChanges) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &start] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        const std::string id = "s" + std::to_string(t) + "-" + std::to_string(i);
        applySpaceNotifyToCache(Inst(), "space_member_joined", id,
                                {{"spaceId", id}, {"spaceMember", {{"accountId", "acc1"}}}});
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto snap = joined_space::loadJoinedSpaceSnapshot("n1", "acc1");
  std::set<std::string> ids;
  for (const auto& item : snap.list) ids.insert(joined_space::joinedItemSpaceId(item));
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace pc::api_impl::space_notice
