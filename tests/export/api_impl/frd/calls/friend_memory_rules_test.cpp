// The rules of one friend memory without an instance: the order, first and next pages, increments
// with removals, the host windows and the anchor window; and the decoding of a platform page and
// of a notice's accounts.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/frd/calls/friend_memory.h"
#include "export/api_impl/frd/calls/friend_notices.h"
#include "export/api_impl/frd/calls/friend_pull.h"

namespace pc::api_impl::friends {
namespace {

using Ids = std::vector<std::string>;

// Status 0 is a live friend, and the tests pass 1 for one that has ended. The id is taken as
// given, so an empty one can be made on purpose.
FriendPullRow frdRow(const std::string& id, int64_t baseline = 0, int32_t status = 0) {
  FriendPullRow r;
  r.AccountId = id;
  r.SpaceId = "s1";
  r.Nickname = "nick " + id;
  r.BaselineVersion = baseline;
  r.Status = status;
  return r;
}

// Keeps order and duplicates, so a comparison with the result checks the position of every friend.
Ids frdIds(const std::vector<friendMemItem>& items) {
  Ids out;
  for (const auto& i : items) out.push_back(i.AccountId);
  return out;
}

// Pads ids to two digits, so f02 sorts before f10 and id order equals creation order; this holds
// up to n = 100. All baselines are 0, which leaves the id to decide the order.
friendListMem frdMemOf(int n) {
  friendListMem mem;
  std::vector<FriendPullRow> rows;
  for (int i = 0; i < n; ++i) {
    rows.push_back(frdRow((i < 10 ? "f0" : "f") + std::to_string(i)));
  }
  // The open cursor "7" together with the true page flag sets the memory's more-flag; tests that
  // need a finished list clear it themselves.
  replaceFriendRows(mem, rows, "7", true, 0);
  return mem;
}

// Baseline 9 puts "c" first. The three rows at baseline 5 are ordered by the bytes of their ids,
// so "B" comes before "a" and "b".
TEST(FriendMemoryRules, NewerBaselinesFirstThenAccountIdsAndEmptyItemsLast) {
  std::vector<friendMemItem> items{frdRow("b", 5), frdRow(""), frdRow("c", 9), frdRow("a", 5), frdRow("B", 5)};
  sortFriendMem(items);
  EXPECT_EQ(frdIds(items), (Ids{"c", "B", "a", "b", ""}));
}

// Ended rows and rows without an id are dropped. More pages follow when the page says so and the
// trimmed cursor is neither empty nor __END__; either condition alone is not enough. The accepted
// baseline is the argument, 8, and not the highest row baseline.
TEST(FriendMemoryRules, AFirstPageKeepsOnlyLiveRowsAndItsCursorDecidesWhetherMoreFollow) {
  const struct {
    const char* cursor;
    bool pageHasMore;
    bool hasMore;
  } cases[] = {{"20", true, true}, {" __END__ ", true, false}, {"", true, false}, {"20", false, false}};
  for (const auto& c : cases) {
    friendListMem mem;
    replaceFriendRows(mem, {frdRow("x", 3), frdRow("ended", 4, 1), frdRow("", 5)}, c.cursor, c.pageHasMore, 8);
    EXPECT_TRUE(mem.ready) << c.cursor;
    EXPECT_EQ(frdIds(mem.items), Ids{"x"}) << c.cursor;
    EXPECT_EQ(mem.hasMore, c.hasMore) << c.cursor;
    EXPECT_EQ(mem.acceptedBaseline, 8);
  }
}

TEST(FriendMemoryRules, ANextPageReplacesKnownFriendsInPlaceAndAddsNewOnes) {
  friendListMem mem;
  replaceFriendRows(mem, {frdRow("a"), frdRow("b")}, "2", true, 10);
  auto changed = frdRow("a");
  changed.Remark = "new remark";
  // An ended row does not remove the friend here: "b" arrives with status 1 and stays listed. The
  // __END__ cursor overrides the page's true flag, and baseline 4 does not lower the accepted 10.
  appendFriendRows(mem, {changed, frdRow("c"), frdRow("b", 0, 1)}, "__END__", true, 4);
  EXPECT_EQ(frdIds(mem.items), (Ids{"a", "b", "c"}));
  EXPECT_EQ(mem.items[0].Remark, "new remark");
  EXPECT_FALSE(mem.hasMore);
  EXPECT_EQ(mem.acceptedBaseline, 10) << "the accepted baseline only grows";
}

// Starting from a, b and c at baseline 1, the removal list takes out "a", and its blank and
// unknown ids do nothing. The rows then add "a" at 7 and "d" at 6 and take out "b", so sorting
// gives a, d, c. With the steps the other way round, the new "a" would be lost. Cursor and
// more-flag belong to paging and stay as they were.
TEST(FriendMemoryRules, AnIncrementRemovesBeforeItAddsAndKeepsThePagePosition) {
  friendListMem mem;
  replaceFriendRows(mem, {frdRow("a", 1), frdRow("b", 1), frdRow("c", 1)}, "3", true, 1);
  // "a" removed and added again in one increment, "b" ended through its row, "d" new.
  mergeFriendRowChanges(mem, {frdRow("a", 7), frdRow("b", 7, 1), frdRow("d", 6)}, {" a ", "", "zz"}, 7);
  EXPECT_EQ(frdIds(mem.items), (Ids{"a", "d", "c"}));
  EXPECT_EQ(mem.items[0].BaselineVersion, 7);
  EXPECT_EQ(mem.cursor, "3");
  EXPECT_TRUE(mem.hasMore);
  EXPECT_EQ(mem.acceptedBaseline, 7);
}

// A negative offset counts as 0 and a limit of 0 means no limit. The more-flag is true while
// friends remain behind the window; otherwise the memory's own flag is used. Offset 2 plus the
// largest limit does not fit 32 bits, so the end must not be computed in that width.
TEST(FriendMemoryRules, WindowsOfTheMemory) {
  const friendListMem mem = frdMemOf(5);
  const struct {
    const char* name;
    int32_t offset;
    int32_t limit;
    Ids ids;
    bool hasMore;
  } cases[] = {
      {"inside", 1, 2, {"f01", "f02"}, true},
      {"to the end: the memory's more-flag", 3, 2, {"f03", "f04"}, true},
      {"negative offset, no limit", -4, 0, {"f00", "f01", "f02", "f03", "f04"}, true},
      {"beyond the end", 9, 2, {}, true},
      {"the largest limit does not wrap", 2, INT32_MAX, {"f02", "f03", "f04"}, true},
      {"the largest offset and limit", INT32_MAX, INT32_MAX, {}, true},
  };
  for (const auto& c : cases) {
    const FriendWindow w = sliceFriendMem(mem, c.offset, c.limit);
    EXPECT_EQ(frdIds(w.items), c.ids) << c.name;
    EXPECT_EQ(w.hasMore, c.hasMore) << c.name;
    EXPECT_TRUE(w.ready) << c.name;
  }
  friendListMem done = frdMemOf(3);
  done.hasMore = false;
  // Offset 1 with limit 2 reaches the end of three friends, so the cleared flag shows; offset 0
  // leaves f02 behind the window and reports more.
  EXPECT_FALSE(sliceFriendMem(done, 1, 2).hasMore);
  EXPECT_TRUE(sliceFriendMem(done, 0, 2).hasMore);
}

// Of f00 to f26, 25 friends follow f01; the window takes f02 to f21 and leaves five. After f22
// four remain, which fits. When nothing follows the anchor, or it is blank or unknown, there is no
// window at all rather than an empty one.
TEST(FriendMemoryRules, TheWindowAfterAnAnchorHoldsAtMostTwentyFriends) {
  friendListMem mem = frdMemOf(27);
  mem.hasMore = false;
  auto after = friendMemAfterAnchor(mem, " f01 ");
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->items.size(), 20u);
  EXPECT_EQ(after->items.front().AccountId, "f02");
  EXPECT_TRUE(after->hasMore) << "five more follow in memory";
  auto tail = friendMemAfterAnchor(mem, "f22");
  ASSERT_TRUE(tail.has_value());
  EXPECT_EQ(tail->items.size(), 4u);
  EXPECT_FALSE(tail->hasMore) << "the memory's flag once the window reaches the end";
  EXPECT_FALSE(friendMemAfterAnchor(mem, "f26").has_value()) << "the last friend";
  EXPECT_FALSE(friendMemAfterAnchor(mem, "nobody").has_value());
  EXPECT_FALSE(friendMemAfterAnchor(mem, "  ").has_value());
}

// The baseline may come as text, ids are trimmed, and friendUserId stands in for a missing
// accountId. The third friend has neither id and is dropped, which leaves two rows. The ended one
// is kept, since dropping it is left to the memory functions.
TEST(FriendPlatformPage, RowsAndBaselinesAsThePlatformSendsThem) {
  auto page = parseFriendPullPage(R"({"baseline":"42","cursor":"20","hasMore":true,
      "friends":[{"accountId":" a1 ","remark":"r","nickname":"n","avatar":{"providerId":"p","objectKey":"k"},
                  "isPinned":true,"baselineVersion":9,"status":0,"spaceId":"s1"},
                 {"friendUserId":"u2","status":1},{"accountId":" ","friendUserId":""}],
      "deletedAccountIds":["x"]})");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->baseline, 42);
  EXPECT_EQ(page->cursor, "20");
  EXPECT_TRUE(page->hasMore);
  ASSERT_EQ(page->rows.size(), 2u);
  EXPECT_EQ(page->rows[0].AccountId, "a1");
  EXPECT_EQ(page->rows[0].Avatar.objectKey, "k");
  EXPECT_TRUE(page->rows[0].IsPinned);
  EXPECT_EQ(page->rows[0].BaselineVersion, 9);
  EXPECT_EQ(page->rows[1].AccountId, "u2");
  EXPECT_EQ(page->rows[1].Status, 1);
  EXPECT_EQ(page->deletedAccountIds, Ids{"x"});

  // Empty text is a valid empty page, and a fractional baseline reads as 0. A wrongly typed list,
  // or a status too large for 32 bits, rejects the whole page, so a caller must check for a value
  // before using it.
  EXPECT_EQ(parseFriendPullPage("")->rows.size(), 0u);
  EXPECT_EQ(parseFriendPullPage(R"({"baseline":1.5})")->baseline, 0);
  EXPECT_FALSE(parseFriendPullPage(R"({"friends":"none"})").has_value());
  EXPECT_FALSE(parseFriendPullPage(R"({"friends":[{"status":99999999999}]})").has_value());
  EXPECT_FALSE(parseFriendPullPage("[1]").has_value());
}

// Entries that are not text or are blank are skipped, and the rest are trimmed. The first id other
// than "me" wins, even when an operator is given. If none is left, the trimmed operator is taken,
// unless that is the own account too; then the result is empty.
TEST(FriendNoticeRules, TheNewFriendIsTheFirstAccountThatIsNotTheOwnOne) {
  using nlohmann::json;
  const json payload{{"accountIds", json::array({7, " me ", "", " peer-1 ", "peer-2"})}};
  EXPECT_EQ(friendNotifyAccountIds(payload), (Ids{"me", "peer-1", "peer-2"}));
  EXPECT_EQ(friendAddedPeerAccountId("me", payload, "op"), "peer-1");
  EXPECT_EQ(friendAddedPeerAccountId("me", json{{"accountIds", {"me"}}}, " op "), "op");
  EXPECT_EQ(friendAddedPeerAccountId("me", json{{"accountIds", {"me"}}}, "me"), "");
  EXPECT_EQ(friendAddedPeerAccountId("me", json{{"accountIds", "peer"}}, ""), "");
  EXPECT_EQ(friendAddedPeerAccountId("me", nullptr, ""), "");
}

}  // namespace
}  // namespace pc::api_impl::friends

namespace pc::api_impl::friends {
namespace {

// Without an instance the handler still says which notices are its own; others go on down the chain.
TEST(FriendNoticeRules, OnlyTheFriendActionsOfKindFriendAreClaimed) {
  // Kind and action are compared exactly: a capital letter, a leading space or an unlisted friend_
  // action leaves the notice unclaimed.
  const struct {
    const char* kind;
    const char* action;
    bool claimed;
  } cases[] = {
      {"friend", "friend_added", true},         {"friend", "friend_accept", true},
      {"friend", "friend_apply", true},         {"friend", "friend_refuse", true},
      {"friend", "friend_deleted", true},       {"friend", "friend_pinned_changed", true},
      {"friend", "friend_remark_changed", true}, {"friend", "friend_unknown", false},
      {"friend", "Friend_added", false},        {"friend", " friend_added", false},
      {"Friend", "friend_added", false},        {"group", "friend_added", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tryHandleFriendPlatformNotify(nullptr, c.kind, c.action, "s1", "", "", nlohmann::json::object()),
              c.claimed)
        << c.kind << "/" << c.action;
  }
}

}  // namespace
}  // namespace pc::api_impl::friends
