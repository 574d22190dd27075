// The joined-space unread backfill through the loaded library: a refreshed joined-space list pulls
// the folder "all" of the other listed spaces whose cached watermark is ahead, each in its own
// space, up to 50 pages a pass, one more pass for requests made during a pass, and a failed space
// stopping alone.
#include <string>

#include "space_host.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;

class BackfillThroughTheLibrary : public SpaceHostSuite<BackfillThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-backfill";

 protected:
  static json Listed(std::initializer_list<const char*> ids) {
    json list = json::array();
    for (const char* id : ids) list.push_back(json{{"spaceId", id}, {"name", id}, {"spaceMember", json::object()}});
    return list;
  }
};

// Only listed spaces other than the selected one with a cached watermark are pulled, each under its
// own space id, and their rows then count in their badges; a space whose page has reached its
// watermark baseline is not pulled again.
TEST_F(BackfillThroughTheLibrary, PullsTheOtherListedSpacesWhoseWatermarkIsAhead) {
  auto& pulls = host->node().pullLists();
  pulls.SetList("main", 1, Chats("main", 1), 500);
  pulls.SetList("s1", 1, Chats("s1", 2, 2), 500);
  pulls.SetList("s2", 1, Chats("s2", 1), 500);
  pulls.SetList("s3", 1, Chats("s3", 1), 500);
  // s3 is listed without a cached watermark; s9 has one but is not listed; main is the selected one.
  // A frame naming the selected space starts a run of its own (nothing listed yet): waited for first.
  const size_t before = BackfillRuns();
  PushCachedWatermark({{"main", 900}, {"s1", 900}, {"s2", 900}, {"s9", 900}});
  ASSERT_TRUE(BackfillRunsReach(before + 1));
  EXPECT_EQ(pulls.Count(), 0u);
  ScriptJoinedSpaces(json{{"name", "Home"}}, Listed({"s1", "s2", "s3"}));
  const size_t runs = BackfillRuns();
  RefreshJoinedSpaces();
  ASSERT_TRUE(BackfillRunsReach(runs + 1));
  Ids pulled = PulledSpaces();
  std::sort(pulled.begin(), pulled.end());
  EXPECT_EQ(pulled, (Ids{"s1", "s2"}));
  for (const auto& body : pulls.Bodies()) {
    EXPECT_EQ(body.value("baseline", int64_t{-1}), 0) << body.dump();
    EXPECT_EQ(body.value("cursor", ""), "") << body.dump();
  }
  // The pass's report counts the pulled rows: two chats of two unread each.
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return SpaceBadgeEvents("s1", 4) >= 1; }));

  // s2 now stands at its watermark's baseline; s1 is still behind its own.
  PushCachedWatermark({{"s1", 900}, {"s2", 500}});
  RefreshJoinedSpaces("t-joined-2");
  ASSERT_TRUE(BackfillRunsReach(runs + 2));
  EXPECT_EQ(PullsOf("s1"), 2u);
  EXPECT_EQ(PullsOf("s2"), 1u);
  EXPECT_EQ(pulls.Bodies().back().value("baseline", int64_t{-1}), 500);
  EXPECT_EQ(LogCount("space unread backfill failed"), 0u);
}

// Requests made while a pass waits on a slow page lead to exactly one more pass.
TEST_F(BackfillThroughTheLibrary, RequestsDuringASlowPassAddOneMorePass) {
  auto& pulls = host->node().pullLists();
  pulls.SetList("s1", 1, Chats("s1", 1), 500);
  pulls.SetList("s2", 1, Chats("s2", 1), 500);
  PushCachedWatermark({{"s1", 900}, {"s2", 900}});
  ScriptJoinedSpaces(json::object(), Listed({"s1", "s2"}));
  const size_t runs = BackfillRuns();
  pulls.Hold();
  RefreshJoinedSpaces("t-joined-1");
  ASSERT_TRUE(pulls.log().WaitForCount(1));
  RefreshJoinedSpaces("t-joined-2");
  RefreshJoinedSpaces("t-joined-3");
  pulls.Release();
  ASSERT_TRUE(BackfillRunsReach(runs + 1));
  // Each pass pulls both spaces once (both stay behind the watermark).
  EXPECT_EQ(pulls.Count(), 4u);
  EXPECT_EQ(LogCount("joined space backfill done passes=2"), 1u);
  EXPECT_EQ(BackfillRuns(), runs + 1);
}

// A pass pulls at most 50 pages of a space and goes on from there on the next pass; a space whose
// page fails is given up for the pass with a warning, and the other spaces are still pulled.
TEST_F(BackfillThroughTheLibrary, PagesArePerPassCappedAndAFailedSpaceStopsAlone) {
  auto& pulls = host->node().pullLists();
  pulls.SetList("s1", 1, Chats("s1", 1030), 500);
  pulls.SetList("s3", 1, Chats("s3", 1), 500);
  // s2 has no list at the node: its page fails.
  PushCachedWatermark({{"s1", 900}, {"s2", 900}, {"s3", 900}});
  ScriptJoinedSpaces(json::object(), Listed({"s1", "s2", "s3"}));
  const size_t runs = BackfillRuns();
  RefreshJoinedSpaces();
  ASSERT_TRUE(BackfillRunsReach(runs + 1));
  EXPECT_EQ(PullsOf("s1"), 50u);
  EXPECT_EQ(PullsOf("s2"), 1u);
  EXPECT_EQ(PullsOf("s3"), 1u);
  EXPECT_EQ(LogCount("space unread backfill failed spaceId=s2 err="), 1u);
  EXPECT_EQ(LogCount("space unread backfill failed spaceId=s1"), 0u);

  RefreshJoinedSpaces("t-joined-2");
  ASSERT_TRUE(BackfillRunsReach(runs + 2));
  const auto bodies = pulls.Bodies();
  std::vector<json> s1;
  for (const auto& b : bodies)
    if (b.value("spaceId", "") == "s1") s1.push_back(b);
  // The next pass starts where the last one stopped, and ends with the node's last page.
  ASSERT_EQ(s1.size(), 52u);
  EXPECT_EQ(s1[50].value("cursor", ""), "1000");
  EXPECT_EQ(s1[51].value("cursor", ""), "1020");
  EXPECT_EQ(LogCount("space unread backfill failed spaceId=s2 err="), 2u);
}

}  // namespace
}  // namespace pc::hostsim
