// The sequence checks of a history page on the real store, pulling from the development node's
// history route.
#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "history_fixture.h"
#include "internal/interaction/long_conn_mgr.h"

namespace pc::conversation_msg::testing {
namespace {

// The two ends of the sequence type. They are used where adding or subtracting one would overflow,
// which is undefined for signed integers, so the checks have to stop at the limit.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

using HistoryChecksTest = HistoryFixtureOf<InboundFixture>;

// Rows 13, 11 and 10 are on the page and 12 is missing between them. The request asks for 17
// visible rows, the 20 wanted less the 3 already held, and the answer is merged so that the list
// runs 13 to 10 without a hole.
TEST_F(HistoryChecksTest, InternalHoleIsPulledWithOneRequestAndMerged) {
  StoreConv(13);
  // With false the list comes back newest first, the order of an older page; with true it is
  // oldest first.
  auto list = StoreList({10, 11, 13}, false);
  ServerHas(10, 13);

  const int64_t start = engine->validateAndFillInternalGaps(ctx, Page(false, 20, 14), &list, &result);

  EXPECT_EQ(start, 13) << "an older page starts at its highest sequence, as read";
  auto pulls = HttpPulls();
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0], nlohmann::json::parse(R"({"spaceId":"s1","convId":"u2","convType":100,"wantUi":17,
                                                "startSeq":14,"direction":"older"})"));
  EXPECT_EQ(Seqs(list), (std::vector<int64_t>{13, 12, 11, 10}));
  ASSERT_TRUE(StoredMsg(100, "u2", "m12"));
  EXPECT_EQ(StoredMsg(100, "u2", "m12")->Status, 2);
  EXPECT_TRUE(result.IsEnd) << "the server has no more and nothing older is stored";
  EXPECT_EQ(OnlyRecord("get lost seqList is :")["lostSeqList"], nlohmann::json::array({12}));
  EXPECT_EQ(Records("messageBlocksInternalContinuityCheck").size(), 1u);

  // A newer page starts at its lowest sequence; a list without a hole asks nothing.
  auto whole = StoreList({20, 21}, true);
  EXPECT_EQ(engine->validateAndFillInternalGaps(ctx, Page(true, 20), &whole, &result), 20);
  // The count still includes the pull of the first half, so 1 means that the second list sent
  // nothing.
  EXPECT_EQ(HttpPulls().size(), 1u);
}

// Between 1 and 1002 there are 1000 numbers missing, 2 to 1001. An older page starts at the top
// and keeps 952 to 1001; a newer page starts at the bottom and keeps 2 to 51. Both lists are in
// ascending order.
TEST_F(HistoryChecksTest, ThousandMissingKeepTheFiftyNearestThePageStart) {
  StoreConv(1002);
  const auto older = StoreList({1, 1002}, false);
  for (bool newer : {false, true}) {
    SCOPED_TRACE(newer ? "newer" : "older");
    // The same two rows in reverse serve as the newer page, so nothing has to be stored a second
    // time.
    auto list = newer ? std::vector<LocalChatLog>(older.rbegin(), older.rend()) : older;
    const size_t before = Records("get lost seqList is :").size();
    engine->validateAndFillInternalGaps(ctx, Page(newer, 20), &list, &result);
    auto records = Records("get lost seqList is :");
    ASSERT_EQ(records.size(), before + 1);
    const auto& f = records.back().fields;
    std::vector<int64_t> want;
    for (int64_t s = newer ? 2 : 952; want.size() < 50; ++s) want.push_back(s);
    EXPECT_EQ(f.at("lostSeqList").get<std::vector<int64_t>>(), want);
    // Reports everything that is missing, not the 50 numbers kept in the list beside it.
    EXPECT_EQ(f.at("length:").get<uint64_t>(), 1000u);
  }
  EXPECT_EQ(HttpPulls().size(), 2u) << "each still pulls";
}

// The gap between two pages runs from one past the remembered end to one before the new page.
// Older, with 500 remembered and 480 as the highest, gives 481 to 499; newer, with 100 and 120,
// gives 101 to 119. Without a sequenced row an older page is checked from 1 up to the remembered
// end. An empty range such as 101 to -1 is logged but not pulled.
TEST_F(HistoryChecksTest, BetweenPagesTable) {
  StoreConv();
  struct Case {
    const char* name;
    bool newer;
    int64_t lastEnd;  // the memory's entry; 0: none
    int64_t thisStart;
    bool checked;  // the range is logged
    bool pull;
    // Expected bounds, both inclusive, compared only when checked is set. At the ends of the type
    // they stop instead of wrapping: kMin stays kMin as the upper bound, and kMax stays kMax as
    // the lower one.
    int64_t from = 0, to = 0;
  } cases[] = {
      {"older, remembered 500, highest 499", false, 500, 499, false, false},
      {"older, remembered 500, highest 480", false, 500, 480, true, true, 481, 499},
      {"older, nothing remembered", false, 0, 480, false, false},
      {"older, no sequenced row, remembered 5", false, 5, 0, true, true, 1, 4},
      {"older, no sequenced row, remembered 1", false, 1, 0, false, false},
      {"newer, remembered 100, lowest 101", true, 100, 101, false, false},
      {"newer, remembered 100, lowest 120", true, 100, 120, true, true, 101, 119},
      {"newer, no sequenced row", true, 100, 0, true, false, 101, -1},
      {"older, remembered at the top of the range", false, kMax, 0, true, true, 1, kMax - 1},
      {"older, remembered at the bottom of the range", false, kMin, 0, true, false, 1, kMin},
      {"newer, remembered at the top of the range", true, kMax, 5, true, false, kMax, 4},
  };
  // Each case gets a view number of its own, so an end remembered for one case is not found by the
  // next.
  int view = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++view;
    // The two directions remember their ends in separate maps: the reverse one for newer pages,
    // the forward one for older pages.
    auto& memory = c.newer ? engine->messagePullReverseEndSeqMap() : engine->messagePullForwardEndSeqMap();
    if (c.lastEnd != 0) memory.Store(engine->opaqueConvID(100, "u2"), view, c.lastEnd);
    // Records and pulls pile up over the whole table, so each case is judged by how far the counts
    // grow.
    const size_t logged = Records("get lost LastMinSeq is :").size();
    const size_t pulls = HttpPulls().size();
    // The list stays empty because the start of the page is handed over as its own argument.
    std::vector<LocalChatLog> list;
    engine->validateAndFillInterBlockGaps(ctx, c.thisStart, Page(c.newer, 20, 0, {}, 0, view), &list, &result);
    auto records = Records("get lost LastMinSeq is :");
    ASSERT_EQ(records.size(), logged + (c.checked ? 1 : 0));
    if (c.checked) {
      EXPECT_EQ(records.back().fields.at("startSeq").get<int64_t>(), c.from);
      EXPECT_EQ(records.back().fields.at("endSeq").get<int64_t>(), c.to);
      EXPECT_EQ(records.back().fields.at("lastEndSeq").get<int64_t>(), c.lastEnd);
    }
    EXPECT_EQ(HttpPulls().size(), pulls + (c.pull ? 1 : 0));
  }
}

// ---- the end check ----

struct EndCase {
  const char* name;
  bool newer;
  int count;
  std::vector<int64_t> listSeqs;  // stored and on the list; 0: an unsent local row
  std::vector<int64_t> olderStored = {};  // stored, not on the list
  int64_t maxTSeq = 0;
  // The lowest sequence that may be pulled is one above this: 29 gives a floor of 30, and 0 gives
  // a floor of 1.
  int64_t joinTSeq = 0;
  // The maximum put into the recorder; 0 puts nothing there. It matters when the conversation row
  // has no maximum of its own.
  int64_t recorded = 0;
  bool pull = false;
  std::optional<bool> isEnd = std::nullopt;  // none: left as it was
  // The first and last entry of the kept missing numbers, looked at only when lostCount is above
  // 0.
  int64_t lostFirst = 0, lostLast = 0;
  // May be 0 although a pull is wanted: when the server knows rows newer than the page, the
  // verdict is to pull without naming a range.
  uint64_t lostCount = 0;
  bool hiddenList = false;
};

// Lets the test framework print the name of a case instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const EndCase& c) { return os << c.name; }

class EndCheckTest : public HistoryChecksTest, public ::testing::WithParamInterface<EndCase> {};

// Sets up the store, the recorder and a sorted list from the case, then asks checkEndBlock for its
// verdict. The function only decides; sending the request is left to its caller, as the last check
// confirms.
TEST_P(EndCheckTest, DecidesThePullAndTheEnd) {
  const EndCase& c = GetParam();
  StoreConv(c.maxTSeq, c.joinTSeq);
  if (c.recorded) engine->maxSeqRecorder().Incr(engine->opaqueConvID(100, "u2"), c.recorded);
  // These rows are in the store but not on the list, so only a look into the store can find them.
  for (int64_t s : c.olderStored) StoreMsg(100, "u2", Msg("old" + std::to_string(s), s));
  std::vector<LocalChatLog> list;
  for (int64_t s : c.listSeqs) {
    // A 0 stands for a message that was not sent yet: it has no sequence and carries status 1
    // instead of 2.
    auto row = Msg(s == 0 ? "local" : "m" + std::to_string(s), s, "u1", s == 0 ? 1 : 2);
    if (s == 0) row.SendTime = 5000;
    if (c.hiddenList) row.Status = 4;
    StoreMsg(100, "u2", row);
    list.push_back(row);
  }
  // The list must be in the page's own order before the check sees it: oldest first for a newer
  // page, newest first for an older one.
  std::sort(list.begin(), list.end(), [&](const LocalChatLog& a, const LocalChatLog& b) {
    return c.newer ? a.SendTime < b.SendTime : a.SendTime > b.SendTime;
  });
  // Both starting values are tried, since with one alone a verdict that leaves IsEnd untouched
  // could not be told from one that sets it to the same value.
  for (bool before : {false, true}) {
    result.IsEnd = before;
    const endBlockVerdict v = engine->checkEndBlock(ctx, 100, "u2", c.newer, 0, c.count, list, &result);
    EXPECT_EQ(v.pull, c.pull);
    EXPECT_EQ(result.IsEnd, c.isEnd.value_or(before)) << "IsEnd before: " << before;
    EXPECT_EQ(v.lost.count, c.lostCount);
    if (c.lostCount > 0) {
      ASSERT_FALSE(v.lost.kept.empty());
      EXPECT_EQ(v.lost.kept.front(), c.lostFirst);
      EXPECT_EQ(v.lost.kept.back(), c.lostLast);
    }
  }
  EXPECT_TRUE(HttpPulls().empty()) << "the decision pulls nothing";
}

// Both ends are included; a range whose start lies above its end gives an empty list.
std::vector<int64_t> SeqRange(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t s = from; s <= to; ++s) out.push_back(s);
  return out;
}

// The missing range follows from the page's edge and the known bounds. Older, lowest 30 and floor
// 1: 1 to 29, so 29 are lost. Newer, highest 32 and server maximum 40: 33 to 40, so 8. With only
// the recorder's 35 above row 30 it is 31 to 35, so 5. A list of 100 rows does not count as short
// even if all are hidden and none adds to the wanted count.
INSTANTIATE_TEST_SUITE_P(
    Cases, EndCheckTest,
    ::testing::Values(
        EndCase{.name = "short older page, lowest 30, floor 1: pull",
                .newer = false, .count = 20, .listSeqs = {30, 31, 32}, .maxTSeq = 32,
                .pull = true, .lostFirst = 1, .lostLast = 29, .lostCount = 29},
        EndCase{.name = "short older page, lowest 30, floor 30, nothing older: the end",
                .newer = false, .count = 20, .listSeqs = {30, 31, 32}, .maxTSeq = 32, .joinTSeq = 29,
                .isEnd = true},
        EndCase{.name = "short older page, lowest 30, floor 30, an older stored row: unchanged",
                .newer = false, .count = 20, .listSeqs = {30, 31, 32}, .olderStored = {20}, .maxTSeq = 32,
                .joinTSeq = 29},
        EndCase{.name = "short older page without sequences, server maximum 40: pull from the floor",
                .newer = false, .count = 20, .listSeqs = {0}, .maxTSeq = 40,
                .pull = true, .lostFirst = 1, .lostLast = 40, .lostCount = 40},
        EndCase{.name = "short older page without sequences, floor above the server maximum: unchanged",
                .newer = false, .count = 20, .listSeqs = {0}, .maxTSeq = 40, .joinTSeq = 50},
        EndCase{.name = "short older page without sequences, no server maximum: the end",
                .newer = false, .count = 20, .listSeqs = {0}, .isEnd = true},
        EndCase{.name = "older page holding the wanted count: not the end",
                .newer = false, .count = 3, .listSeqs = {30, 31, 32}, .maxTSeq = 32, .isEnd = false},
        EndCase{.name = "older page, newest stored part, server knows newer: pull at once",
                .newer = false, .count = 3, .listSeqs = {30, 31, 32}, .maxTSeq = 40, .pull = true},
        EndCase{.name = "100 hidden older rows are never short",
                .newer = false, .count = 20, .listSeqs = SeqRange(1, 100), .maxTSeq = 100, .isEnd = false,
                .hiddenList = true},
        EndCase{.name = "100 hidden newer rows are never short",
                .newer = true, .count = 20, .listSeqs = SeqRange(1, 100), .maxTSeq = 200, .isEnd = false,
                .hiddenList = true},
        EndCase{.name = "short newer page at the server maximum: the end",
                .newer = true, .count = 20, .listSeqs = {38, 39, 40}, .maxTSeq = 40, .isEnd = true},
        EndCase{.name = "short newer page below the server maximum: pull above it",
                .newer = true, .count = 20, .listSeqs = {30, 31, 32}, .maxTSeq = 40,
                .pull = true, .lostFirst = 33, .lostLast = 40, .lostCount = 8},
        EndCase{.name = "short newer page without sequences: pull from 1",
                .newer = true, .count = 20, .listSeqs = {0}, .maxTSeq = 40,
                .pull = true, .lostFirst = 1, .lostLast = 40, .lostCount = 40},
        EndCase{.name = "server maximum from the recorder when the row has none",
                .newer = true, .count = 20, .listSeqs = {30}, .recorded = 35,
                .pull = true, .lostFirst = 31, .lostLast = 35, .lostCount = 5}));

// The page wants 40 rows and holds 3, so 37 are asked for. After the merge it has 32, still short
// of 40, and the second look finds the list at the floor with nothing older stored.
TEST_F(HistoryChecksTest, EndCheckPullsOnceAndJudgesTheMergedListAgain) {
  StoreConv(32);
  auto list = StoreList({30, 31, 32}, false);
  ServerHas(1, 32);
  // Makes the server claim more on every answer, so the end of the page cannot come from the
  // pull's own reply.
  node_->messages().SetPullMode({.always_has_more = true});

  // The pull brings everything down to 1; the server still says it has more, so only the second
  // look at the merged list (lowest 1, nothing stored below it) ends the page.
  engine->validateAndFillEndBlockContinuity(ctx, Page(false, 40, 33), &list, &result);

  ASSERT_EQ(HttpPulls().size(), 1u);
  EXPECT_EQ(HttpPulls()[0]["wantUi"], 37);
  EXPECT_EQ(Seqs(list), Descending(32, 1));
  EXPECT_TRUE(result.IsEnd);
  EXPECT_EQ(Records("validateAndFillEndBlockContinuity").size(), 3u) << "two looks, the first with its range";
}

TEST_F(HistoryChecksTest, EndCheckFailedPullKeepsThePage) {
  StoreConv(32);
  auto list = StoreList({30, 31, 32}, false);
  const auto before = list;
  node_->messages().SetPullMode({.http_failure = true});  // and no long connection to fall back on
  // Set to a known value first, so the check below shows that a failed pull does not declare the
  // end.
  result.IsEnd = false;
  engine->validateAndFillEndBlockContinuity(ctx, Page(false, 20, 33), &list, &result);
  EXPECT_EQ(list, before);
  EXPECT_FALSE(result.IsEnd);
  EXPECT_EQ(Records("history wantUi pull failed").size(), 1u);
}

// ---- IsEnd after a successful pull ----

struct AfterPullCase {
  const char* name;
  bool newer;
  bool serverHasMore;
  bool olderStored;  // a stored row below the page
  bool isEnd;
};

std::ostream& operator<<(std::ostream& os, const AfterPullCase& c) { return os << c.name; }

class AfterPullTest : public HistoryChecksTest, public ::testing::WithParamInterface<AfterPullCase> {};

// The hole at 12 forces exactly one pull in each case, so the cases differ only in what the server
// says about more rows and in whether an older row is stored.
TEST_P(AfterPullTest, EndsOnlyWhenNothingIsLeftBeyondThePage) {
  const AfterPullCase& c = GetParam();
  StoreConv(13);
  // Row 1 lies below both the page and the server's range of 10 to 13, so it can be found only in
  // the local store.
  if (c.olderStored) StoreMsg(100, "u2", Msg("old1", 1));
  auto list = StoreList({10, 11, 13}, c.newer);
  ServerHas(10, 13);
  if (c.serverHasMore) node_->messages().SetPullMode({.always_has_more = true});

  engine->validateAndFillInternalGaps(ctx, Page(c.newer, 20, c.newer ? 0 : 14), &list, &result);

  ASSERT_EQ(HttpPulls().size(), 1u);
  EXPECT_EQ(result.IsEnd, c.isEnd);
}

// The first three cases show that an older page ends only if the server is done and the store has
// nothing below it. In the fourth an older row is stored as well, yet the newer page ends on the
// server's word.
INSTANTIATE_TEST_SUITE_P(Cases, AfterPullTest,
                         ::testing::Values(
                             AfterPullCase{"older, server done, nothing older", false, false, false, true},
                             AfterPullCase{"older, server has more", false, true, false, false},
                             AfterPullCase{"older, an older row stored", false, false, true, false},
                             AfterPullCase{"newer never asks the store", true, false, true, true},
                             AfterPullCase{"newer, server has more", true, true, false, false}));

// ---- the pull ----

TEST_F(HistoryChecksTest, PullStoresTheMissingRowsAndMergesAtMost100InPageOrder) {
  StoreConv(130);
  // Sequences 30 to 130 are 101 rows; taking 125 out leaves a list of exactly 100 with a single
  // hole.
  std::vector<int64_t> stored = SeqRange(30, 130);
  std::erase(stored, 125);
  auto list = StoreList(stored, false);
  ASSERT_EQ(list.size(), 100u);
  ServerHas(1, 130);

  engine->validateAndFillInternalGaps(ctx, Page(false, 20, 131), &list, &result);

  ASSERT_EQ(HttpPulls().size(), 1u);
  EXPECT_EQ(HttpPulls()[0]["wantUi"], 20) << "the page already holds the wanted count";
  EXPECT_TRUE(StoredMsg(100, "u2", "m125"));
  // The pulled 125 brings the list to 101 rows, and the cut back to 100 drops 30, the row furthest
  // from where this page starts.
  EXPECT_EQ(Seqs(list), Descending(130, 31)) << "newest first, the oldest row cut at 100";
  // Rows 1 to 29 are still on the server and 30 remains in the store, so there is more below the
  // page.
  EXPECT_FALSE(result.IsEnd);
}

TEST_F(HistoryChecksTest, PulledRowKeepsTheLocalExtensionOfTheListRow) {
  StoreConv(13);
  auto list = StoreList({10, 11, 13}, false);
  // The extension is set on the list's copy only, after the rows were stored. The merge therefore
  // has to carry it over from the list when row 11 comes back from the server.
  for (auto& row : list) {
    if (row.ClientMsgID == "m11") row.LocalEx = R"({"shown":true})";
  }
  ServerHas(10, 13);
  engine->validateAndFillInternalGaps(ctx, Page(false, 20, 14), &list, &result);
  ASSERT_EQ(Seqs(list), (std::vector<int64_t>{13, 12, 11, 10}));
  // Index 2 of 13, 12, 11, 10 is row 11; row 13, which had no extension, must not pick one up.
  EXPECT_EQ(list[2].LocalEx, R"({"shown":true})");
  EXPECT_EQ(list[0].LocalEx, "");
}

TEST_F(HistoryChecksTest, PulledMessagesOfAnotherConversationAreNeitherStoredNorShown) {
  StoreConv(13);
  auto list = StoreList({10, 11, 13}, false);
  ServerHas(10, 13);
  // A message filed in this chat's log by mistake, from a third party.
  node_->messages().Append(devnode::MakeConvKey(kSpace, 100, "u2"), Wire("stray", 12, "u3", "u3"));
  engine->validateAndFillInternalGaps(ctx, Page(false, 20, 14), &list, &result);
  // The row names u3 as the other side, so it is dropped although it came in the answer for u2.
  // The missing 12 must not be filled by it.
  EXPECT_FALSE(StoredMsg(100, "u2", "stray"));
  for (const auto& row : list) EXPECT_NE(row.ClientMsgID, "stray");
  EXPECT_EQ(Records("pull msg outside its conversation").size(), 1u);
}

// Hidden rows do not count as held: with 25 wanted, 20 visible and 3 hidden, 5 are asked for. When
// the wanted count is already reached, the request is for 20 and not for zero or a negative
// number.
TEST_F(HistoryChecksTest, WantUiTable) {
  StoreConv();
  struct Case {
    const char* name;
    int count;
    int visible, hidden;
    int64_t wantUi;
  } cases[] = {
      {"wanted count already held", 20, 20, 0, 20},
      {"more than wanted held", 10, 20, 0, 20},
      {"the rest of the wanted count", 25, 20, 3, 5},
      {"an empty page asks for all", 30, 0, 0, 30},
  };
  for (const auto& c : cases) {
    std::vector<LocalChatLog> list;
    for (int i = 0; i < c.visible + c.hidden; ++i) {
      // Sequences fall from 500, so the list is newest first like a real older page. The first
      // rows are visible and the rest get status 4, which hides them.
      auto row = Msg("w" + std::to_string(i), 500 - i);
      if (i >= c.visible) row.Status = 4;
      list.push_back(row);
    }
    auto got = engine->fetchHistoryPageWantUi(ctx, Page(false, c.count, 0, "w0"), &list);
    ASSERT_TRUE(got) << c.name << ": " << errs::Text(got.error());
    EXPECT_EQ(HttpPulls().back()["wantUi"], c.wantUi) << c.name;
  }
}

TEST_F(HistoryChecksTest, StartTimeZeroIsRefusedOnlyWhileTheConnectionIsDown) {
  StoreConv();
  // A manager that never dialled is down.
  auto mgr = interaction::LongConnMgr::NewLongConnMgr(
      ctx, common::CmdQueue::Make(), nullptr,
      {.clock = clock, .conn = nullptr, .threadTag = "down", .serverClock = nullptr});
  // The rest of the test depends on the manager being down, so this is settled before anything is
  // asked.
  ASSERT_FALSE(mgr->IsConnectedOnLock());
  // The fixture's engine has no manager, so a second engine over the same store is built with one.
  auto down = Conversation::NewConversation(mgr, syncerQueue, eventQueue, nullptr, nullptr, nullptr,
                                            ConversationOptions{clock, nullptr});
  down->SetDataBase(store);
  down->SetLoginUserID("u1");
  std::vector<LocalChatLog> list;

  auto refused = down->fetchHistoryPageWantUi(ctx, Page(false, 20, 0, {}, /*startTime=*/0), &list);
  ASSERT_FALSE(refused);
  EXPECT_EQ(errs::Text(refused.error()), "not connected");
  EXPECT_TRUE(HttpPulls().empty()) << "nothing is sent";

  // Same manager, still down, but a start time of 1: the request goes out over HTTP and needs no
  // long connection.
  auto asked = down->fetchHistoryPageWantUi(ctx, Page(false, 20, 9, {}, /*startTime=*/1), &list);
  ASSERT_TRUE(asked) << errs::Text(asked.error());
  EXPECT_FALSE(*asked);
  EXPECT_EQ(HttpPulls().size(), 1u);

  // Without any manager a start time of 0 is not refused either.
  auto noManager = engine->fetchHistoryPageWantUi(ctx, Page(false, 20), &list);
  ASSERT_TRUE(noManager) << errs::Text(noManager.error());
  EXPECT_EQ(HttpPulls().size(), 2u);
}

// HTTP is tried first and the long connection second. With HTTP failing and no manager to turn to,
// the caller gets the connection's error, while the log keeps the record of the failed HTTP
// attempt.
TEST_F(HistoryChecksTest, FailedHttpWithoutManagerIsNotConnected) {
  StoreConv();
  node_->messages().SetPullMode({.http_failure = true});
  std::vector<LocalChatLog> list;
  auto got = engine->fetchHistoryPageWantUi(ctx, Page(false, 20, 5), &list);
  ASSERT_FALSE(got);
  EXPECT_EQ(errs::Text(got.error()), "not connected");
  EXPECT_EQ(Records("HTTP pull_msg_result failed, fallback WS wantUi").size(), 1u);
}

// ---- conversation bounds and local probes ----

TEST_F(HistoryChecksTest, ConversationBoundsTable) {
  // Stores one conversation row per id, so that each bound can be set apart from the others.
  auto conv = [&](const std::string& id, int64_t maxT, int64_t join, int64_t selfClear, int64_t sysClear) {
    auto row = Row(100, id);
    row.MaxTSeq = maxT;
    row.JoinTSeq = join;
    row.SelfClearTSeq = selfClear;
    row.SysClearTSeq = sysClear;
    Store(row);
  };
  conv("p1", 40, 5, 9, 7);
  conv("p2", 0, 0, 0, 0);
  conv("p3", 0, kMax, 0, 0);
  conv("p4", 0, -8, 0, 0);
  // Deliberately unlike the row's 40, so the result shows which of the two sources was used.
  engine->maxSeqRecorder().Incr(engine->opaqueConvID(100, "p1"), 99);
  engine->maxSeqRecorder().Incr(engine->opaqueConvID(100, "p2"), 35);
  engine->maxSeqRecorder().Incr(engine->opaqueConvID(100, "none"), 7);

  EXPECT_EQ(engine->getConversationMaxSeq(ctx, 100, "p1"), 40) << "the row wins";
  EXPECT_EQ(engine->getConversationMaxSeq(ctx, 100, "p2"), 35) << "a row without a maximum: the recorder";
  // Must stand before the lookups of ids without a row, each of which can log this failure. A row
  // that exists but has no maximum is not a failed lookup.
  EXPECT_TRUE(Records("Failed to get conversation").empty());
  EXPECT_EQ(engine->getConversationMaxSeq(ctx, 100, "none"), 7) << "no row: the recorder";
  EXPECT_EQ(Records("Failed to get conversation").size(), 1u);
  EXPECT_EQ(engine->getConversationMaxSeq(ctx, 100, "nothing"), 0);

  // Join 5, own clear 9 and system clear 7: the highest is 9, so the first readable sequence is
  // 10.
  EXPECT_EQ(engine->getConversationMinSeq(ctx, 100, "p1"), 10) << "one above the highest clear or join";
  EXPECT_EQ(engine->getConversationMinSeq(ctx, 100, "p2"), 1);
  // One above kMax does not exist, so the result stays at kMax instead of wrapping to a negative
  // number.
  EXPECT_EQ(engine->getConversationMinSeq(ctx, 100, "p3"), kMax) << "saturates";
  // A join of -8 would give -7, but the lower bound does not fall below 1.
  EXPECT_EQ(engine->getConversationMinSeq(ctx, 100, "p4"), 1);
  EXPECT_EQ(engine->getConversationMinSeq(ctx, 100, "none"), 1);
}

// The store holds 5, 6 and 9. The probe before 7 is false although 5 and 6 are lower, because it
// starts from a stored row with that very sequence and there is none. A conversation type of 0 or
// an empty id also answers false.
TEST_F(HistoryChecksTest, LocalProbes) {
  StoreConv();
  auto list = StoreList({5, 6, 9}, false);
  EXPECT_TRUE(engine->hasLocalMsgBeforeSeq(ctx, 100, "u2", 6));
  EXPECT_FALSE(engine->hasLocalMsgBeforeSeq(ctx, 100, "u2", 5)) << "the oldest stored row";
  EXPECT_FALSE(engine->hasLocalMsgBeforeSeq(ctx, 100, "u2", 7)) << "not stored";
  EXPECT_FALSE(engine->hasLocalMsgBeforeSeq(ctx, 100, "u2", 1));
  EXPECT_FALSE(engine->hasLocalMsgBeforeSeq(ctx, 0, "u2", 6));
  EXPECT_FALSE(engine->hasLocalMsgBeforeSeq(ctx, 100, "", 6));

  std::vector<LocalChatLog> upper(list.begin(), list.begin() + 2);  // 9, 6
  // The lowest row of this part is 6 and 5 is stored below it. With the full list the lowest is 5
  // and nothing is left.
  EXPECT_TRUE(engine->localHasOlderThanPage(ctx, 100, "u2", false, upper));
  EXPECT_FALSE(engine->localHasOlderThanPage(ctx, 100, "u2", false, list));
  EXPECT_FALSE(engine->localHasOlderThanPage(ctx, 100, "u2", true, upper)) << "never for a newer page";
}

}  // namespace
}  // namespace pc::conversation_msg::testing
