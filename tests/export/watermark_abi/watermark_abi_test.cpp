// Sync watermark frames (2007) pushed by the development node to a host signed in through the
// loaded library: the joined spaces they pull and drop, the coalescing of frames during a slow
// pull, the "all" folder's pull, the role-mark refresh, the unread reports and the frames that
// must change nothing.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signed_in_suite.h"
#include "tools/devnode/pull_list_routes.h"
#include "tools/devnode/push_plan.h"

namespace pc::hostsim {
namespace {

using devnode::WatermarkPlan;
using devnode::WatermarkSpacePlan;
using nlohmann::json;
using Ids = std::vector<std::string>;

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

class WatermarkThroughTheLibrary : public SignedInSuite<WatermarkThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-wmark";

 protected:
  void SetUp() override {
    SignedInSuite::SetUp();
    if (HasFatalFailure()) return;
    for (const char* id : {"s1", "s2", "s3"}) {
      host->node().joined_spaces().SetSpace(
          json{{"spaceId", id}, {"name", std::string("Space ") + id}, {"spaceMember", {{"accountId", kAccount}}}});
    }
  }
  static WatermarkSpacePlan Space(const std::string& id, int64_t selfVer, int64_t convBaseline = 0,
                                  int64_t roleMarkedVer = 0) {
    WatermarkSpacePlan s;
    s.spaceId = id;
    s.selfSpaceVer = selfVer;
    s.convBaseline = convBaseline;
    s.roleMarkedVer = roleMarkedVer;
    s.termEntryVer = -1;
    return s;
  }
  static void Push(std::vector<WatermarkSpacePlan> spaces) {
    WatermarkPlan plan;
    plan.spaces = std::move(spaces);
    ASSERT_TRUE(host->node().wss().SendEnvelope(devnode::BuildSyncWatermark(plan)));
  }
  static void PushRaw(const std::string& payload) {
    WatermarkPlan plan;
    plan.raw = payload;
    ASSERT_TRUE(host->node().wss().SendEnvelope(devnode::BuildSyncWatermark(plan)));
  }
  // Waits until the log holds `n` lines with `what`.
  static bool LogReaches(const std::string& what, size_t n) {
    return SignedInHost::WaitUntil([&] { return CountOf(host->LogText(), what) >= n; });
  }
  static size_t LogCount(const std::string& what) { return CountOf(host->LogText(), what); }
  static Ids ListedSpaces() {
    const json cache = json::parse(host->lib().CallSync("GetJoinedSpaceCache", "{}", host->Ctx("t-cache").c_str()));
    Ids ids;
    for (const auto& item : cache.value("list", json::array())) ids.push_back(item.value("spaceId", ""));
    return ids;
  }
  static std::vector<Ids> Asked() { return host->node().joined_spaces().AskedIds(); }
  static size_t Pulls() { return host->node().joined_spaces().Count(); }
  // The applied role-mark version of the space in the account's stored watermark record.
  static int64_t StoredRoleMarkedVer(const std::string& spaceId) {
    std::filesystem::path db;
    for (const auto& f : std::filesystem::recursive_directory_iterator(host->baseDir()))
      if (f.path().filename() == "Ombrix_v32.db") db = f.path();
    sqlite3* conn = nullptr;
    int64_t version = -100;
    if (!db.empty() && sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(conn, 5000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(conn, "SELECT cfg_value FROM kv_store_info WHERE cfg_key = 'sync_water_mark_key'", -1, &st,
                             nullptr) == SQLITE_OK) {
        version = 0;
        if (sqlite3_step(st) == SQLITE_ROW) {
          const json wm = json::parse(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), nullptr, false);
          for (const auto& s : wm.value("spaces", json::array()))
            if (s.value("spaceId", "") == spaceId) version = s.value("roleMarkedVer", int64_t{0});
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(conn);
    return version;
  }
};

// The first frame after sign-in reaches the receiver (no stand-in), pulls every listed space
// (sorted, the blank entry left out) and tells the host; a later frame without a space drops it
// from the cache and from the applied versions, with the event but without a pull.
TEST_F(WatermarkThroughTheLibrary, AFirstFramePullsEverySpaceAndAVanishedSpaceIsDropped) {
  Push({Space("s2", 4), Space("  ", 9), Space(" s1 ", 3)});
  ASSERT_TRUE(host->WaitForEvent("OnJoinedSpaceChanged", 1));
  EXPECT_EQ(host->Events("OnJoinedSpaceChanged")[0].data(), "{}");
  ASSERT_EQ(Asked(), (std::vector<Ids>{{"s1", "s2"}}));
  EXPECT_EQ(ListedSpaces(), (Ids{"s1", "s2"}));
  ASSERT_TRUE(LogReaches("SyncWatermark received pvdCfgVer=0 selfAccountVer=0 spaces=3 accountId=acc-wmark", 1));
  const std::string log = host->LogText();
  EXPECT_EQ(CountOf(log, "SyncWatermark received pvdCfgVer=0 selfAccountVer=0 spaces=3 accountId=acc-wmark"), 1u);
  EXPECT_EQ(CountOf(log, "sync watermark not applied"), 0u);
  EXPECT_EQ(CountOf(log, "server notice dropped"), 0u);

  Push({Space("s1", 3)});
  ASSERT_TRUE(host->WaitForEvent("OnJoinedSpaceChanged", 2));
  EXPECT_EQ(Pulls(), 1u);
  EXPECT_EQ(ListedSpaces(), Ids{"s1"});

  // Only the dropped space has no applied version left: it alone is pulled when it is back.
  Push({Space("s1", 3), Space("s2", 4)});
  ASSERT_TRUE(host->WaitForEvent("OnJoinedSpaceChanged", 3));
  EXPECT_EQ(Asked(), (std::vector<Ids>{{"s1", "s2"}, {"s2"}}));
}

// Two frames while the first pull is held lead to exactly one more apply, with the later list.
TEST_F(WatermarkThroughTheLibrary, FramesDuringASlowPullAreAppliedOnceWithTheLatestList) {
  auto& joined = host->node().joined_spaces();
  joined.Hold();
  // Each frame names the UI space, so its folder decision line shows that the frame was handed on.
  Push({Space("main", 1), Space("s1", 1)});
  ASSERT_TRUE(joined.log().WaitForCount(1));
  Push({Space("main", 1), Space("s1", 1), Space("s2", 1)});
  ASSERT_TRUE(LogReaches("conv-page- watermark", 1));
  Push({Space("main", 1), Space("s1", 1), Space("s3", 1)});
  ASSERT_TRUE(LogReaches("conv-page- watermark", 2));
  joined.Release();
  ASSERT_TRUE(host->WaitForEvent("OnJoinedSpaceChanged", 2));
  // A frame that changes nothing, as a barrier: its decision line comes after any apply still due.
  Push({Space("main", 1), Space("s1", 1), Space("s3", 1)});
  ASSERT_TRUE(LogReaches("conv-page- watermark", 4));
  EXPECT_EQ(Asked(), (std::vector<Ids>{{"main", "s1"}, {"s3"}}));
  EXPECT_EQ(host->EventCount("OnJoinedSpaceChanged"), 2u);
}

// The "all" page waits for its first load, is pulled only while its stored baseline is below the
// frame's, and a page load decides with the cached baseline.
TEST_F(WatermarkThroughTheLibrary, TheAllPageIsPulledOnlyAfterALoadAndWhileBehind) {
  devnode::PullListRoutes pulls(host->node().platform().routes(), host->node().auth());
  pulls.SetList("main", 1, {}, 700);
  auto load = [] {
    const auto r = host->lib().CallAsync("FolderConvListPageLoad", R"({"folderId":"all","spaceId":"main"})",
                                         host->Ctx("t-load").c_str());
    ASSERT_EQ(r.only().code(), 0) << r.only().text;
  };
  auto decided = [](const std::string& decision, size_t n) {
    return LogReaches("decision=" + decision, n);
  };
  auto pullsDone = [](size_t n) { return LogReaches("conv-page- sync-finish nodeId=n1 folderId=all", n); };

  Push({Space("main", 1, 900)});
  ASSERT_TRUE(decided("waitLoad", 1));
  EXPECT_EQ(pulls.Count(), 0u);

  load();  // the first load pulls; the node's baseline 700 becomes the page's
  ASSERT_TRUE(pullsDone(1));
  Push({Space("main", 1, 700)});
  ASSERT_TRUE(decided("skip", 1));
  EXPECT_EQ(pulls.Count(), 1u);

  pulls.SetList("main", 1, {}, 900);
  Push({Space("main", 1, 900)});
  ASSERT_TRUE(decided("pullOnce", 1));
  ASSERT_TRUE(pullsDone(2));
  ASSERT_EQ(pulls.Count(), 2u);
  EXPECT_EQ(pulls.Bodies()[1].value("baseline", int64_t{-1}), 700);

  // At the watermark: a load asks nothing more.
  Push({Space("main", 1, 900)});
  ASSERT_TRUE(decided("skip", 2));
  load();
  // The log is written behind the answer: wait for the load's line before reading its decision.
  ASSERT_TRUE(LogReaches("conv-page- load nodeId=n1 folderId=all", 2));
  EXPECT_EQ(LogCount("triggerRemote=false reason=skip"), 1u);
  EXPECT_EQ(pulls.Count(), 2u);

  // Behind it (the frame's own pull fails): the next load asks the server.
  pulls.Fail(devnode::PullListRoutes::Failure::kHttp500);
  Push({Space("main", 1, 1000)});
  ASSERT_TRUE(decided("pullOnce", 2));
  ASSERT_TRUE(pullsDone(3));
  ASSERT_EQ(pulls.Count(), 3u);
  pulls.Fail(devnode::PullListRoutes::Failure::kNone);
  load();
  ASSERT_TRUE(pullsDone(4));
  ASSERT_EQ(pulls.Count(), 4u);
  EXPECT_EQ(pulls.Bodies()[3].value("baseline", int64_t{-1}), 900);
}

// The node has no role-mark list for the space, so the refresh fails: the warning is logged and
// the version is not recorded; an equal version with no cached list still asks.
TEST_F(WatermarkThroughTheLibrary, AFailedRoleMarkRefreshRecordsNoVersion) {
  const std::string warning = "refresh roleMarkList from watermark failed spaceId=main err=";
  Push({Space("main", 1, 0, 0)});
  ASSERT_TRUE(LogReaches(warning, 1));
  Push({Space("main", 1, 0, 5)});
  ASSERT_TRUE(LogReaches(warning, 2));
  ASSERT_TRUE(host->WaitForEvent("OnJoinedSpaceChanged", 1));
  EXPECT_EQ(StoredRoleMarkedVer("main"), 0);
}

// A frame with an entry for the UI space reports every badge again (forced), and a frame that
// changes the joined spaces reports them too, the new one included.
TEST_F(WatermarkThroughTheLibrary, FramesReportTheUnreadBadgesThroughTheAppQueue) {
  auto spaceEvents = [](const std::string& spaceId) {
    size_t n = 0;
    for (const auto& e : host->Events("OnSpaceUnreadCountChanged"))
      if (json::parse(e.data(), nullptr, false).value("spaceId", "") == spaceId) ++n;
    return n;
  };
  Push({Space("main", 1), Space("s1", 1)});
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return spaceEvents("s1") >= 1 && spaceEvents("main") >= 1; }));
  ASSERT_TRUE(host->WaitForEventWhere("OnFolderConvUnreadCountChanged", [](const Envelope& e) {
    const json d = json::parse(e.data(), nullptr, false);
    return d.value("folderId", "") == "all" && d.value("spaceId", "") == "main";
  }));

  // Nothing changed, but the UI space is listed: every badge is told again.
  const size_t mainBefore = spaceEvents("main"), s1Before = spaceEvents("s1");
  const size_t folderBefore = host->EventCount("OnFolderConvUnreadCountChanged");
  Push({Space("main", 1), Space("s1", 1)});
  ASSERT_TRUE(SignedInHost::WaitUntil([&] {
    return spaceEvents("main") > mainBefore && spaceEvents("s1") > s1Before &&
           host->EventCount("OnFolderConvUnreadCountChanged") > folderBefore;
  }));

  // Frames are handled on tasks of their own: the next frame goes only once this one has been
  // handed on (its folder decision line), or the two could be applied in either order.
  ASSERT_TRUE(LogReaches("conv-page- watermark", 2));

  // A newly joined space, the UI space not listed: the joined-space report tells its badge.
  Push({Space("s1", 1), Space("s2", 1)});
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return spaceEvents("s2") >= 1; }));
  // The joined-space change and the badge reach the host on queues of their own: either may come first.
  ASSERT_TRUE(host->WaitForEvent("OnJoinedSpaceChanged", 2));
  EXPECT_EQ(host->EventCount("OnJoinedSpaceChanged"), 2u);
}

// Frames that do not decode are logged and change nothing: no pull, no event, and a valid frame
// equal to the last one applied afterwards finds nothing to do.
TEST_F(WatermarkThroughTheLibrary, UndecodableFramesChangeNothing) {
  Push({Space("s1", 3)});
  ASSERT_TRUE(host->WaitForEvent("OnJoinedSpaceChanged", 1));

  ASSERT_TRUE(host->node().wss().SendMalformed(devnode::Malformed::WatermarkEmpty));
  ASSERT_TRUE(host->node().wss().SendMalformed(devnode::Malformed::WatermarkRaw));
  PushRaw(R"({"spaces":"s1"})");
  PushRaw("null");
  PushRaw(R"({"spaces":[{"spaceId":"s1","selfSpaceVer":"4"}]})");
  ASSERT_TRUE(LogReaches("SyncWatermark unmarshal failed err=", 4));
  Push({Space("s1", 3)});
  ASSERT_TRUE(LogReaches("SyncWatermark received", 2));
  // The valid frame is the second one received: the empty frame never reached the receiver.
  EXPECT_EQ(LogCount("SyncWatermark received"), 2u);
  EXPECT_EQ(LogCount("SyncWatermark unmarshal failed err="), 4u);
  EXPECT_EQ(Pulls(), 1u);
  EXPECT_EQ(host->EventCount("OnJoinedSpaceChanged"), 1u);
  EXPECT_EQ(ListedSpaces(), Ids{"s1"});
}

}  // namespace
}  // namespace pc::hostsim
