/*
 * Checks how unread badges are worked out, as plain values without an engine. A conversation is
 * first turned into its contribution, then the open conversation is taken out of its space's
 * count, the counts are narrowed to the joined spaces and summed, and the result is compared with
 * the previous report to decide which events to send. Counts stay between 0 and the int32_t
 * maximum along the way.
 */
#include <gtest/gtest.h>

#include <limits>

#include "export/api_impl/space/unread/space_unread_counts.h"

namespace pc::api_impl::space_unread {
namespace {

using model_struct::LocalConversation;

// Builds a conversation that counts towards the badge, so each case can spoil one field. The send
// time must not be 0, because that means nothing was ever sent and the contribution would be 0
// whatever the sequences say.
LocalConversation Row(int64_t max, int64_t read, bool mark = false) {
  LocalConversation r;
  r.ConvType = 100;
  r.ConvId = "c";
  r.LastMsgSendTime = 1000;
  r.MaxUiSeq = max;
  r.ReadUiSeq = read;
  r.MarkUnread = mark;
  return r;
}

// The contribution is the top sequence less the read one: 10 - 4 = 6. A read position of 12 above
// a top of 10 gives 0, not -2, and the unread mark lifts that 0 to 1.
TEST(SpaceUnread, BadgeContribution) {
  LocalConversation muted = Row(10, 0);
  muted.RecvOpt = 2;
  LocalConversation hidden = Row(10, 0);
  // The hide time lies after the last message at 1000, so no newer message has brought the
  // conversation back.
  hidden.HideTime = 2000;
  LocalConversation memos = Row(10, 0);
  memos.ConvType = 200;
  LocalConversation never = Row(10, 0);
  never.LastMsgSendTime = 0;
  LocalConversation status3 = Row(10, 0);
  status3.Status = 3;
  LocalConversation notifyOnly = Row(10, 4);
  notifyOnly.RecvOpt = 1;
  // The difference is an int64_t but the count is an int32_t, so it is capped and not cut down to
  // its low bits.
  LocalConversation huge = Row(std::numeric_limits<int64_t>::max(), 0);
  const struct {
    const char* name;
    LocalConversation r;
    int32_t count;
  } cases[] = {
      {"unread", Row(10, 4), 6},
      {"read past the top, marked", Row(10, 12, true), 1},
      {"read past the top", Row(10, 12), 0},
      {"muted", muted, 0},
      {"hidden", hidden, 0},
      {"memos", memos, 0},
      {"never messaged", never, 0},
      {"status 3", status3, 0},
      {"receive option 1 counts", notifyOnly, 6},
      {"capped", huge, 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spaceBadgeContribution(&c.r), c.count);
  }
  EXPECT_EQ(spaceBadgeContribution(nullptr), 0);
}

// The open conversation contributed 5, and its mark leaves 1 behind: 7 - 5 + 1 = 3. With "main"
// selected nothing is taken off, since the conversation belongs to s1. An empty space id stands
// for "main" on both sides, and there 4 - 5 stops at 0.
TEST(SpaceUnread, TheOpenConversationLeavesOnlyItsMarkInTheSelectedSpace) {
  LocalConversation active = Row(5, 0, true);
  active.SpaceId = "s1";
  SpaceCounts counts{{"s1", 7}, {"main", 3}};
  applyActiveSpaceExclusion(counts, " s1 ", &active);
  EXPECT_EQ(counts["s1"], 3);
  applyActiveSpaceExclusion(counts, "main", &active);
  EXPECT_EQ(counts["main"], 3);
  LocalConversation inMain = Row(5, 0);
  SpaceCounts mainCounts{{"main", 4}};
  applyActiveSpaceExclusion(mainCounts, "", &inMain);
  EXPECT_EQ(mainCounts["main"], 0);
}

// "main" is added although the input lacks it, and blank ids are dropped. Counts of spaces that
// are not joined are left out of the total, a negative count becomes 0, and a joined space without
// a count still gets an entry of 0.
TEST(SpaceUnread, JoinedSpacesAndASaturatedTotal) {
  auto joined = joinedBadgeSpaces({" s1 ", "", "  ", "s2"});
  EXPECT_EQ(joined, (std::set<std::string>{"main", "s1", "s2"}));
  auto snap = joinedSpaceUnread({{"s1", 4}, {"other", 9}, {"main", -1}}, joined);
  EXPECT_EQ(snap.counts, (SpaceCounts{{"main", 0}, {"s1", 4}, {"s2", 0}}));
  EXPECT_EQ(snap.total, 4);
  auto big = joinedSpaceUnread({{"main", 2147483647}, {"s1", 5}}, joined);
  EXPECT_EQ(big.total, 2147483647);
}

// The arguments are the last counts, the last total, whether there was an earlier report, the new
// state and a force flag. Without an earlier report, or when forced, everything is sent even if
// the numbers are equal.
TEST(SpaceUnread, ReportsOnlyWhatMoved) {
  const JoinedSpaceUnread now{{{"main", 1}, {"s1", 2}}, 3};
  auto first = planSpaceUnreadReport({}, 0, false, now, false);
  EXPECT_EQ(first.spaceEvents, now.counts);
  EXPECT_TRUE(first.totalEvent);

  auto same = planSpaceUnreadReport(now.counts, 3, true, now, false);
  EXPECT_TRUE(same.spaceEvents.empty());
  EXPECT_FALSE(same.totalEvent);

  auto forced = planSpaceUnreadReport(now.counts, 3, true, now, true);
  EXPECT_EQ(forced.spaceEvents, now.counts);
  EXPECT_TRUE(forced.totalEvent);

  const JoinedSpaceUnread moved{{{"main", 1}, {"s1", 5}}, 6};
  auto changed = planSpaceUnreadReport(now.counts, 3, true, moved, false);
  EXPECT_EQ(changed.spaceEvents, (SpaceCounts{{"s1", 5}}));
  EXPECT_TRUE(changed.totalEvent);

  // A space that has dropped out gets one last event with 0, so that its old badge does not stay.
  // The next plan starts from counts without s1 and has nothing left to send.
  const JoinedSpaceUnread left{{{"main", 1}}, 1};
  auto gone = planSpaceUnreadReport(now.counts, 3, true, left, false);
  EXPECT_EQ(gone.spaceEvents, (SpaceCounts{{"s1", 0}}));
  auto after = planSpaceUnreadReport(left.counts, 1, true, left, false);
  EXPECT_TRUE(after.spaceEvents.empty());
}

}  // namespace
}  // namespace pc::api_impl::space_unread
