// The friend list window through the loaded library: the first load, pages from memory and from
// the node, increments started by friend notices, the failures of each kind of page, and pulls of a
// space that is not the shown one.
#include "friends_host.h"

namespace pc::hostsim {
namespace {

using json = nlohmann::json;
using Ids = std::vector<std::string>;
using PageKind = devnode::FriendListRoutes::PageKind;

// "main" has no friend list: an empty, ready answer, and no pull.
TEST_F(FriendsThroughTheLibrary, MainAnswersAnEmptyReadyListAndPullsNothing) {
  EXPECT_EQ(Load(0, 20, "main"), json({{"nodeId", "n1"}, {"friends", json::array()}, {"hasMore", false}, {"ready", true}}));
  EXPECT_FALSE(ScrollOlder("anyone", "main"));
  // A pull of the shown space afterwards is the node's first request.
  friends->SetFriends(kFrdSpace, {Row("f-1", 1)}, 1);
  EXPECT_EQ(Load().value("ready", true), false);
  ASSERT_TRUE(WaitFrd(Op("reset")));
  const auto bodies = friends->Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].value("spaceId", ""), kFrdSpace);
}

// The first load answers "not ready" and starts one pull, however often the host asks meanwhile;
// one "reset" then carries the whole memory: live friends only, equal baselines by account id,
// and no more pages after "__END__" whatever the page claims.
TEST_F(FriendsThroughTheLibrary, TheFirstLoadIsNotReadyThenOneResetCarriesTheMemory) {
  friends->SetFriends(kFrdSpace,
                      {Row("f-b", 5, "Bea"), Row("f-ended", 9, "Ended", 1), Row("f-a", 5, "Al", 0, "", "Mate"),
                       Row("f-c", 7)},
                      9);
  friends->SetClaimMoreAtEnd(true);
  friends->Hold();
  const json first = Load(0, 20, kFrdSpace, "t-first");
  EXPECT_EQ(first, json({{"nodeId", "n1"}, {"friends", json::array()}, {"hasMore", false}, {"ready", false}}));
  ASSERT_TRUE(friends->log().WaitForCount(1));
  EXPECT_EQ(Load().value("ready", true), false) << "asked again while the first page is in flight";
  friends->Release();

  const auto reset = WaitFrd(Op("reset"));
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(IdsOf((*reset)["friends"]), (Ids{"f-c", "f-a", "f-b"}));
  EXPECT_EQ(reset->value("hasMore", true), false);
  EXPECT_EQ(reset->value("spaceId", ""), kFrdSpace);
  EXPECT_EQ(reset->value("nodeId", ""), "n1");
  EXPECT_TRUE((*reset)["deletedAccountIds"].is_null());
  const json& al = (*reset)["friends"][1];
  EXPECT_EQ(al.value("accountFriendName", ""), "Al");
  EXPECT_EQ(al.value("remark", ""), "Mate");
  EXPECT_EQ(al.value("showName", ""), "Mate");
  EXPECT_EQ(al.value("spaceId", ""), kFrdSpace);
  EXPECT_EQ(al.value("showDisable", true), false);
  EXPECT_FALSE(al.contains("roleMarkShow"));
  EXPECT_EQ((*reset)["friends"][0].value("showName", ""), "f-c") << "no remark, no name: the account id";

  const json window = Load(1, 1);
  EXPECT_EQ(window.value("ready", false), true);
  EXPECT_EQ(IdsOf(window["friends"]), Ids{"f-a"});
  EXPECT_EQ(window.value("hasMore", false), true);
  EXPECT_EQ(friends->Count(), 1u);
  EXPECT_EQ(CountOp("reset"), 1u);
  const json body = friends->Bodies().front();
  EXPECT_EQ(body.value("baseline", -1), 0);
  EXPECT_EQ(body.value("cursor", "x"), "");
  EXPECT_EQ(body.value("pageSize", 0), 20);
}

// Scrolling past the host's last friend shows what memory holds after it (20 at most, no request)
// and otherwise asks the node for the next page, until the cursor ends.
TEST_F(FriendsThroughTheLibrary, PagesComeFromMemoryFirstAndThenFromTheNode) {
  friends->SetFriends(kFrdSpace, Rows("f", 45), 1000);
  Load();
  const auto reset = WaitFrd(Op("reset"));
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ((*reset)["friends"].size(), 20u);
  EXPECT_EQ(reset->value("hasMore", false), true);

  // The first page's pull may still be ending: until it has, a scroll starts nothing.
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return ScrollOlder("f19"); }));
  auto next = WaitFrd(Op("upsert", "f20"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ((*next)["friends"].size(), 20u);
  EXPECT_EQ(next->value("hasMore", false), true);
  EXPECT_EQ(friends->Bodies().at(1).value("cursor", ""), "20");

  EXPECT_TRUE(ScrollOlder(" f14 "));
  auto fromMemory = WaitFrd(Op("upsert", "f15"));
  ASSERT_TRUE(fromMemory.has_value());
  EXPECT_EQ(IdsOf((*fromMemory)["friends"]).back(), "f34");
  EXPECT_EQ(fromMemory->value("hasMore", false), true);
  EXPECT_EQ(friends->Count(), 2u) << "served from memory";

  ASSERT_TRUE(SignedInHost::WaitUntil([] { return ScrollOlder("f39"); }));
  auto last = WaitFrd(Op("upsert", "f40"));
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ((*last)["friends"].size(), 5u);
  EXPECT_EQ(last->value("hasMore", true), false);

  EXPECT_FALSE(ScrollOlder("f44")) << "the last friend, after the last page";
  EXPECT_FALSE(ScrollOlder("f44", kFrdSpace)) << "still nothing to start";
  const json tail = Load(40, 10);
  EXPECT_EQ(IdsOf(tail["friends"]), (Ids{"f40", "f41", "f42", "f43", "f44"}));
  EXPECT_EQ(tail.value("hasMore", true), false);
  EXPECT_EQ(friends->Count(), 3u);
}

// A first page refused with 2001 shows nothing and leaves the memory not ready; a failed next page
// shows nothing more; a failed increment is only written to the log.
TEST_F(FriendsThroughTheLibrary, FailedPagesShowNothingAndKeepTheMemory) {
  friends->SetFriends(kFrdSpace, Rows("g", 25), 1000);
  friends->Fail(PageKind::kFirst, 2001);
  EXPECT_EQ(Load().value("ready", true), false);
  auto nothing = WaitFrd([](const json& d) { return d.value("op", "") == "upsert" && d["friends"].empty(); });
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->value("hasMore", true), false);
  // Still not ready: the next load asks again.
  ASSERT_TRUE(SignedInHost::WaitUntil([] {
    Load();
    return friends->Count() >= 2;
  }));

  friends->Fail(PageKind::kFirst, 0);
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Load().value("ready", false); }));
  friends->Fail(PageKind::kNext, 7001);
  // The first page's pull may still be ending: until it has, a scroll starts nothing.
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return ScrollOlder("g19"); }));
  // The earlier empty upserts said that nothing follows; this one keeps the memory's "more".
  auto failedNext = WaitFrd([](const json& d) {
    return d.value("op", "") == "upsert" && d["friends"].empty() && d.value("hasMore", false);
  });
  ASSERT_TRUE(failedNext.has_value()) << "an empty upsert with the memory's more-flag";
  EXPECT_EQ(Load(0, 50)["friends"].size(), 20u);

  friends->Fail(PageKind::kIncrement, 7001);
  const size_t events = host->EventCount("OnFrdListChanged");
  const size_t requests = friends->Count();
  NoticeUntilPulled("friend_apply", json::object());
  ASSERT_TRUE(SignedInHost::WaitUntil(
      [] { return host->LogText().find("friend list incremental failed") != std::string::npos; }));
  EXPECT_EQ(friends->Bodies().at(requests).value("baseline", 0), 1000);
  EXPECT_EQ(host->EventCount("OnFrdListChanged"), events);
  EXPECT_EQ(Load(0, 50)["friends"].size(), 20u);
}

// An increment removes before it adds: a friend removed and added again stays, an ended one goes
// without being announced, and the order follows the new baselines.
TEST_F(FriendsThroughTheLibrary, NoticesPullIncrementsThatRemoveBeforeTheyAdd) {
  friends->SetFriends(kFrdSpace, {Row("a", 5, "Ann"), Row("b", 5, "Ben"), Row("c", 3, "Cy")}, 5);
  friends->SetBaselineAsText(true);
  Load();
  ASSERT_TRUE(WaitFrd(Op("reset")));

  friends->AddDeletion(kFrdSpace, " a ", 6);
  friends->AddChange(kFrdSpace, Row("a", 6, "Ann 2"), 6);
  friends->AddChange(kFrdSpace, Row("b", 7, "Ben", 1), 7);
  friends->AddChange(kFrdSpace, Row("d", 7, "Dee"), 7);
  NoticeUntilPulled("friend_remark_changed", json::object());
  const auto upsert = WaitFrd(Op("upsert"));
  ASSERT_TRUE(upsert.has_value());
  EXPECT_EQ(IdsOf((*upsert)["friends"]), (Ids{"a", "d"}));
  const auto events = FrdEvents();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1].value("op", ""), "delete") << "the removal comes first";
  EXPECT_EQ(events[1]["deletedAccountIds"], json::array({"a"}));
  EXPECT_EQ(events[1]["friends"], json::array());
  EXPECT_EQ(friends->Bodies().at(1).value("baseline", 0), 5);

  const json all = Load();
  EXPECT_EQ(IdsOf(all["friends"]), (Ids{"d", "a", "c"}));
  EXPECT_EQ(all["friends"][1].value("accountFriendName", ""), "Ann 2");

  // The next increment starts from the newest baseline the node sent, as a text.
  NoticeUntilPulled("friend_pinned_changed", json::object());
  EXPECT_EQ(friends->Bodies().at(2).value("baseline", 0), 7);
}

// A load for a space that is not the shown one pulls its page, feeds that space's stored relation
// accounts and single chats, but changes no memory and raises no friend list event.
TEST_F(FriendsThroughTheLibrary, APullForAnotherSpaceOnlyFeedsItsStoreAndChats) {
  const std::string other = "s-frd-other";
  Detail("o-peer", "Otto's chat", "", other);
  friends->SetFriends(other, {Row("o-peer", 3, "Otto", 0, "o-face", "", other)}, 3);
  EXPECT_EQ(Load(0, 20, other).value("ready", true), false);
  const std::string chatSql = "SELECT space_id, status FROM local_conversations_v2 WHERE conv_id = 'o-peer'";
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return !QueryAccountDatabase(*host, chatSql).empty(); }));
  EXPECT_EQ(QueryAccountDatabase(*host, chatSql), (std::vector<std::vector<std::string>>{{other, "0"}}));
  const std::string relationSql =
      "SELECT account_nick, avatar_object_key FROM local_relation_accounts WHERE space_id = '" + other +
      "' AND account_id = 'o-peer'";
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return !QueryAccountDatabase(*host, relationSql).empty(); }));
  EXPECT_EQ(QueryAccountDatabase(*host, relationSql), (std::vector<std::vector<std::string>>{{"Otto", "o-face"}}));

  // The other space's memory stayed not ready: a load after the first pull has ended pulls again
  // (one made while that pull still runs only waits for it).
  ASSERT_TRUE(SignedInHost::WaitUntil([&] {
    EXPECT_EQ(Load(0, 20, other).value("ready", true), false);
    return friends->log().Count() >= 2;
  }));
  // The shown space's own pull is announced; nothing of the other space ever was.
  friends->SetFriends(kFrdSpace, {Row("f-1", 1)}, 1);
  Load();
  ASSERT_TRUE(WaitFrd(Op("reset")));
  for (const auto& d : FrdEvents()) EXPECT_EQ(d.value("spaceId", ""), kFrdSpace) << d;
}

}  // namespace
}  // namespace pc::hostsim
