// History pages, cursor pulls and lookups of the engine on the real store, repairing holes from
// the development node.
#include <gtest/gtest.h>

#include <tuple>

#include "history_fixture.h"
#include "pkg/timer/clock.h"
#include "pkg/timer/fake_clock.h"

namespace pc::conversation_msg::testing {
namespace {

using HistoryPagingTest = HistoryFixtureOf<InboundFixture>;

// The defaults describe a first page of view 0 with no start message. The conversation is fixed to
// u2, so tests that read another one overwrite ConvId afterwards.
GetAdvancedHistoryMessageListParams Req(int count, std::string startId = {}, int64_t startSeq = 0,
                                        int64_t startTime = 0, int view = 0) {
  GetAdvancedHistoryMessageListParams r;
  r.ConvType = 100;
  r.ConvId = "u2";
  r.Count = count;
  r.StartClientMsgID = std::move(startId);
  r.StartSeq = startSeq;
  r.StartTime = startTime;
  r.ViewType = view;
  return r;
}

// Keeps the page's own order, so comparing with a literal list checks the sorting as well as the
// content. A message that has no sequence yet shows up as 0.
std::vector<int64_t> MsgSeqs(const GetAdvancedHistoryMessageListCallback& page) {
  std::vector<int64_t> out;
  for (const auto& m : page.MessageList) out.push_back(m.Seq);
  return out;
}

// Both ends are included, and the result is empty when `from` is above `to`.
std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t s = from; s <= to; ++s) out.push_back(s);
  return out;
}

// The rows 1..10 and 31..40 leave a hole of twenty at 11..30. A count of 50 exceeds the whole
// history, so one page has to cross the hole, fill it from the node and reach the end.
TEST_F(HistoryPagingTest, OlderPageOverAHoleStoresTheMissingAndComesOldestFirst) {
  StoreConv(40);
  std::vector<int64_t> held = Range(1, 10);
  for (int64_t s = 31; s <= 40; ++s) held.push_back(s);
  StoreList(held, false);
  ServerHas(1, 40);

  auto page = engine->GetAdvancedHistoryMessageList(ctx, Req(50));

  ASSERT_TRUE(page) << errs::Text(page.error());
  EXPECT_EQ(MsgSeqs(*page), Range(1, 40));
  EXPECT_TRUE(page->IsEnd);
  for (int64_t s = 11; s <= 30; ++s) EXPECT_TRUE(StoredMsg(100, "u2", "m" + std::to_string(s))) << s;
  // The forward entry remembers how far down the older page got, here sequence 1. The entry is
  // keyed by conversation and view, and view 0 is the one `Req` uses by default.
  EXPECT_EQ(engine->messagePullForwardEndSeqMap().Load(engine->opaqueConvID(100, "u2"), 0).first, 1);
}

TEST_F(HistoryPagingTest, EndSequenceMemoryOnlyMovesInThePageDirection) {
  StoreConv(40);
  StoreList(Range(1, 40), false);
  ServerHas(1, 40);
  const std::string id = engine->opaqueConvID(100, "u2");

  // Continued older page: the start arguments are ignored in favour of the start message.
  auto older = engine->GetAdvancedHistoryMessageList(ctx, Req(10, "m31", 5, 1005));
  ASSERT_TRUE(older);
  EXPECT_EQ(MsgSeqs(*older), Range(21, 30));
  // The page stops at 21, yet the entry holds 1, the oldest stored sequence. The remembered end is
  // therefore not simply the lowest message handed to the caller.
  EXPECT_EQ(engine->messagePullForwardEndSeqMap().Load(id, 0).first, 1);
  auto again = engine->GetAdvancedHistoryMessageList(ctx, Req(10, "m21"));
  ASSERT_TRUE(again);
  EXPECT_EQ(MsgSeqs(*again), Range(11, 20));
  // The second page arrives at 1 again. That is not below the remembered 1, so the entry is left
  // alone and the refusal is logged. This record is counted again at the end of the test.
  auto refused = OnlyRecord("The end sequence number of the message is more than the last end sequence number");
  EXPECT_EQ(refused["value"], 1);
  EXPECT_EQ(refused["lastEndSeq"], 1);

  // Newer pages: the start message fills the empty entry, the far end raises it, never lowers it.
  auto newer = engine->GetAdvancedHistoryMessageListReverse(ctx, Req(5, "m10"));
  ASSERT_TRUE(newer);
  EXPECT_EQ(MsgSeqs(*newer), Range(11, 15));
  // The same holds upwards: the page ends at 15 while the entry has risen to 40, the newest stored
  // sequence.
  EXPECT_EQ(engine->messagePullReverseEndSeqMap().Load(id, 0).first, 40);
  ASSERT_TRUE(engine->GetAdvancedHistoryMessageListReverse(ctx, Req(5, "m20")));
  EXPECT_EQ(OnlyRecord("The end sequence number of the message is less than the last end sequence number")["value"],
            40);
  EXPECT_EQ(engine->messagePullReverseEndSeqMap().Load(id, 0).first, 40);
  EXPECT_TRUE(HttpPulls().empty()) << "nothing is missing";

  // A first page forgets both entries of its view and no other view's.
  engine->messagePullReverseEndSeqMap().Store(id, 3, 7);
  engine->messagePullForwardEndSeqMap().Store(id, 0, 1);
  ASSERT_TRUE(engine->GetAdvancedHistoryMessageList(ctx, Req(10)));
  // `second` tells whether an entry exists. An older first page clears the reverse entry of its
  // view without writing a new one, while the forward entry is cleared and then set again.
  EXPECT_FALSE(engine->messagePullReverseEndSeqMap().Load(id, 0).second);
  EXPECT_EQ(engine->messagePullReverseEndSeqMap().Load(id, 3), (std::pair<int64_t, bool>{7, true}));
  EXPECT_EQ(engine->messagePullForwardEndSeqMap().Load(id, 0).first, 1);
  EXPECT_EQ(Records("The end sequence number of the message is more than the last end sequence number").size(), 1u)
      << "the remembered 1 was forgotten, so the first page's 1 is a fresh value";
}

// In both directions the start message is looked up before any page rows are read, so an unknown
// id fails the call instead of giving an empty page.
TEST_F(HistoryPagingTest, UnknownStartMessageEndsThePageWithTheStoreError) {
  StoreConv(3);
  StoreList({1, 2, 3}, false);
  for (bool newer : {false, true}) {
    auto page = newer ? engine->GetAdvancedHistoryMessageListReverse(ctx, Req(20, "nope"))
                      : engine->GetAdvancedHistoryMessageList(ctx, Req(20, "nope"));
    ASSERT_FALSE(page);
    auto stored = store->GetMessage(nullptr, 100, "u2", "nope");
    ASSERT_FALSE(stored);
    // The expected text is taken from a direct store lookup of the same id. Only the first 40
    // characters are compared, so what follows may differ between the two.
    EXPECT_EQ(errs::Text(page.error()).substr(0, 40), errs::Text(stored.error()).substr(0, 40));
  }
  EXPECT_TRUE(Records("db get messageList").empty()) << "no page is read";
}

TEST_F(HistoryPagingTest, FirstPageCursorAndCountDefaults) {
  // No row: cursor (0, 0) reads the newest rows.
  EXPECT_EQ(engine->HistoryFirstPageCursor(ctx, 100, "u2", 0), (std::pair<int64_t, int64_t>{0, 0}));
  EXPECT_EQ(engine->HistoryPullMinSeq(ctx, 100, "u2"), 1);
  auto row = Row(100, "u2");
  row.MaxTSeq = 57;
  row.LastMsgSendTime = 1030;
  Store(row);
  StoreList(Range(1, 30), false);
  // The cursor is exclusive, so it lies one past the newest known place: 57 and 1030 become 58 and
  // 1031, which keeps the newest row itself on the page.
  EXPECT_EQ(engine->HistoryFirstPageCursor(ctx, 100, "u2", 0), (std::pair<int64_t, int64_t>{58, 1031}));
  // A given maximum of 70 beats the row's 57 and yields 71. The send time still comes from the
  // row.
  EXPECT_EQ(engine->HistoryFirstPageCursor(ctx, 100, "u2", 70), (std::pair<int64_t, int64_t>{71, 1031}));
  // Each half is raised on its own. Sequence 60 is already above 58 and stays, while time 10 is
  // below 1031 and is lifted to it.
  EXPECT_EQ(engine->raiseFirstPageExclusiveCursor(ctx, 100, "u2", 60, 10), (std::pair<int64_t, int64_t>{60, 1031}));

  // A zero or negative count falls back to 20, so the newest 20 of the 30 stored rows, 11..30,
  // come back.
  for (int count : {0, -5}) {
    auto page = engine->GetLocalHistoryMessageList(ctx, Req(count), false);
    ASSERT_TRUE(page);
    EXPECT_EQ(MsgSeqs(*page), Range(11, 30)) << count;
  }
  // A page of 20 and the one row beyond it, which shows it is not the last.
  auto records = Records("db get messageList");
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().fields["len"], 21);
}

// With nothing stored and a row maximum of 0, both directions succeed. The list must be written as
// `[]`, which the prefix test on the JSON checks.
TEST_F(HistoryPagingTest, EmptyPageIsAnEmptyList) {
  StoreConv();
  for (bool newer : {false, true}) {
    auto page = newer ? engine->GetAdvancedHistoryMessageListReverse(ctx, Req(20))
                      : engine->GetAdvancedHistoryMessageList(ctx, Req(20));
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->MessageList.empty());
    const std::string json = jsonx::Write(*page);
    EXPECT_EQ(json.rfind(R"({"messageList":[],)", 0), 0u) << json;
  }
}

// A read that comes back short of both the wanted count and the window of 100 rows is the end. The
// last case fills the window with exactly 100 rows, so the page cannot claim the end even though
// nothing lies beyond.
TEST_F(HistoryPagingTest, LocalPageEndTable) {
  StoreConv(200);
  struct Case {
    const char* name;
    int rows, hidden, count;
    bool isEnd;
  } cases[] = {
      {"30 read, 25 visible, want 20", 30, 5, 20, false},
      {"30 read, all visible, want 40", 30, 0, 40, true},
      {"100 read, want 200", 100, 0, 200, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conv = "v" + std::to_string(++n);
    // Each case has its own conversation, so rows of earlier cases cannot leak in. The first
    // `hidden` sequences, the oldest ones, get status 4.
    for (int i = 1; i <= c.rows; ++i) StoreMsg(100, conv, Msg("c" + std::to_string(i), i, conv, i <= c.hidden ? 4 : 2));
    auto req = Req(c.count);
    req.ConvId = conv;
    auto page = engine->GetLocalHistoryMessageList(ctx, req, false);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->IsEnd, c.isEnd);
  }
  EXPECT_TRUE(HttpPulls().empty());
}

// The local page and its end are those of the whole read window, wherever hidden rows lie: a
// page with hidden rows among its first rows still holds its count of visible ones, and is not
// taken for the last page because it read few rows.
TEST_F(HistoryPagingTest, LocalPageOverHiddenRowsIsThatOfTheWholeWindow) {
  // Hidden rows stay on the page but do not count towards it. With 10 rows, 9 hidden and a count
  // of 3, the read goes 10, 9, 8, 7: three visible rows and one hidden, so the page is 7..10.
  // Sequence 6 lies beyond, so it is not the end. With 150 hidden rows, the window stops the read
  // after 100, at 51.
  struct Case {
    const char* name;
    int64_t rows;
    int64_t hiddenFrom, hiddenTo;  // hidden sequences (status 4)
    bool newer;
    std::vector<int64_t> page;
    bool isEnd;
  } cases[] = {
      {"no hidden row, more beyond", 10, 0, -1, false, {8, 9, 10}, false},
      {"no hidden row, just the page", 3, 0, -1, false, {1, 2, 3}, true},
      {"no hidden row, one more", 4, 0, -1, false, {2, 3, 4}, false},
      {"one hidden among the first rows", 10, 9, 9, false, {7, 8, 9, 10}, false},
      {"one hidden, then the end", 4, 3, 3, false, {1, 2, 3, 4}, true},
      {"a hidden run above the page", 200, 190, 200, false, Range(187, 200), false},
      {"a window of hidden rows", 150, 1, 150, false, Range(51, 150), false},
      {"hidden rows to the end", 50, 1, 50, false, Range(1, 50), true},
      {"newer, one hidden", 10, 2, 2, true, {1, 2, 3, 4}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string conv = "w" + std::to_string(++n);
    for (int64_t i = 1; i <= c.rows; ++i) {
      // The pair 0, -1 hides nothing, because no sequence is at most -1.
      const bool hidden = i >= c.hiddenFrom && i <= c.hiddenTo;
      StoreMsg(100, conv, Msg("c" + std::to_string(i), i, conv, hidden ? 4 : 2));
    }
    auto req = Req(3);
    req.ConvId = conv;
    // The count is 3 in every case, so the differing page lengths come from the hidden rows and
    // the number of rows stored.
    auto page = engine->GetLocalHistoryMessageList(ctx, req, c.newer);
    ASSERT_TRUE(page);
    EXPECT_EQ(MsgSeqs(*page), c.page);
    EXPECT_EQ(page->IsEnd, c.isEnd);
  }
  EXPECT_TRUE(HttpPulls().empty());
}

// The duration is in seconds and send times are in milliseconds. A message sent 10000 ms ago with
// a duration of 10 is still shown, and one millisecond later it is dropped. The plain message is
// far older but stays, as age alone removes nothing.
TEST_F(HistoryPagingTest, BurnAfterReadingDropsOnlyPastTheDuration) {
  auto clock = timer::FakeClock::Make();
  // The fake clock has to be in place before `now` is read. With a running clock, the exact
  // boundary could pass between building the message and converting it.
  timer::ScopedDefaultClock scoped(clock);
  const int64_t now = timeutil::GetAdjustedNowUnixMilli();
  auto burning = Msg("b1", 1);
  burning.SendTime = now - 10000;
  burning.AttachedInfo = R"({"isPrivateChat":true,"burnDuration":10})";
  auto plain = Msg("p1", 2);
  plain.SendTime = now - 1000000;
  EXPECT_EQ(Conversation::LocalChatLog2MsgStruct({burning, plain}).size(), 2u);
  clock->Advance(std::chrono::milliseconds(1));
  auto after = Conversation::LocalChatLog2MsgStruct({burning, plain});
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].ClientMsgID, "p1");
}

// No message is stored beforehand, so every row comes from the node. Cursor 21 going older with a
// count of 5 gives 16..20, leaving out 21 itself.
TEST_F(HistoryPagingTest, CursorPullIsExclusiveAndEndsWithTheServer) {
  StoreConv(40);
  ServerHas(1, 40);
  auto page = engine->PullHistoryPageByCursor(ctx, 100, "u2", false, 21, 5);
  ASSERT_TRUE(page) << errs::Text(page.error());
  EXPECT_EQ(MsgSeqs(*page), Range(16, 20));
  EXPECT_FALSE(page->IsEnd);
  auto pulls = HttpPulls();
  ASSERT_EQ(pulls.size(), 1u);
  // The cursor goes into the request unchanged. The engine does not subtract one first, which
  // would lose message 20.
  EXPECT_EQ(pulls[0]["startSeq"], 21);
  EXPECT_EQ(pulls[0]["direction"], "older");
  EXPECT_EQ(pulls[0]["wantUi"], 5);
  EXPECT_TRUE(StoredMsg(100, "u2", "m16"));

  auto last = engine->PullHistoryPageByCursor(ctx, 100, "u2", true, 35, 20);
  ASSERT_TRUE(last);
  // Above 35 the node has only five messages for a count of 20, so this pull reaches the end.
  EXPECT_EQ(MsgSeqs(*last), Range(36, 40));
  EXPECT_TRUE(last->IsEnd);

  // Anchor pull: the anchor (cursor - 1) is stored; cursor 1 does nothing.
  EXPECT_EQ(engine->EnsureHistoryAnchorLocal(ctx, 100, "u2", 31, 1), nullptr);
  EXPECT_TRUE(StoredMsg(100, "u2", "m30"));
  // Counted after the first anchor call, which sends a pull of its own. From here on the number
  // must not grow.
  const size_t sent = HttpPulls().size();
  EXPECT_EQ(engine->EnsureHistoryAnchorLocal(ctx, 100, "u2", 1, 5), nullptr);
  // A zero count, a zero cursor and an empty conversation id are each answered without a request.
  // The answer is a success with no messages, and it does not claim the end, since nothing was
  // asked of the node.
  for (auto [id, seq, count] : {std::tuple<std::string, int64_t, int>{"u2", 10, 0}, {"u2", 0, 5}, {"", 10, 5}}) {
    auto empty = engine->PullHistoryPageByCursor(ctx, 100, id, false, seq, count);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->MessageList.empty());
    EXPECT_FALSE(empty->IsEnd);
  }
  EXPECT_EQ(HttpPulls().size(), sent);
}

// Sequence 0 is refused with its own error, while 4, a gap between the stored 3 and 5, simply
// fails to be found. Callers have to expect an error for a missing message, not an empty success.
TEST_F(HistoryPagingTest, LookupsBySequence) {
  StoreConv(9);
  StoreList({3, 5}, false);
  auto bad = engine->GetMsgStructBySeq(ctx, 100, "u2", 0);
  ASSERT_FALSE(bad);
  EXPECT_NE(errs::Text(bad.error()).find("message lookup not ready"), std::string::npos);
  auto found = engine->GetMsgStructBySeq(ctx, 100, "u2", 5);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->ClientMsgID, "m5");
  EXPECT_FALSE(engine->GetMsgStructBySeq(ctx, 100, "u2", 4));
  EXPECT_EQ(engine->GetClientMsgIDBySeq(ctx, 100, "u2", 3).value_or(""), "m3");
  auto marks = engine->HistoryWatermark(ctx, 100, "u2");
  EXPECT_EQ(marks.err, nullptr);
  // The two marks have different sources: 9 is the conversation row's maximum and 5 is the newest
  // sequence actually stored.
  EXPECT_EQ(std::pair(marks.maxTSeq, marks.localMax), (std::pair<int64_t, int64_t>{9, 5}));
}

// The ordered history logs a failed local read and goes on with the row's maximum.
TEST_F(HistoryPagingTest, WatermarkKeepsTheRowMaximumBesideAFailedLocalRead) {
  StoreConv(9);
  StoreList({3, 5}, false);
  bool renamed = false;
  // Renaming the column makes reads of the message table by sequence fail while the conversation
  // row stays readable. The flag limits the rename to one success, since the old column name is
  // gone afterwards and a second attempt would fail.
  ASSERT_TRUE(store->EachConnection([&](sqlite::Conn& c) {
    if (!renamed) renamed = c.Exec("ALTER TABLE msg_conv_type_100 RENAME COLUMN t_seq TO t_seq_away") == nullptr;
  }));
  ASSERT_TRUE(renamed);
  auto marks = engine->HistoryWatermark(ctx, 100, "u2");
  ASSERT_NE(marks.err, nullptr);
  EXPECT_NE(errs::Text(marks.err).find("GetConversationNormalMsgSeq"), std::string::npos) << errs::Text(marks.err);
  // The result carries an error and a usable maximum together, so callers must not discard the
  // marks just because `err` is set. The local maximum stays 0.
  EXPECT_EQ(marks.maxTSeq, 9);
  EXPECT_EQ(marks.localMax, 0);

  engine->SetDataBase(nullptr);
  auto none = engine->HistoryWatermark(ctx, 100, "u2");
  EXPECT_NE(errs::Text(none.err).find("database not ready"), std::string::npos);
  EXPECT_EQ(none.maxTSeq, 0);
}

// An unsent message has sequence 0 and cannot serve as a remembered end. The engine takes the
// nearest sequenced neighbour instead: for a newer page the one before the start, for an older
// page the one after it.
TEST_F(HistoryPagingTest, ContinuedFromAnUnsentMessageTakesTheNearestSequence) {
  StoreConv(5);
  StoreList({1, 2, 3}, false);
  auto unsent = Msg("local", 0, "me", 1);
  unsent.SendTime = 1002;  // between m1 and m2
  StoreMsg(100, "u2", unsent);
  const std::string id = engine->opaqueConvID(100, "u2");
  ASSERT_TRUE(engine->GetAdvancedHistoryMessageListReverse(ctx, Req(1, "local")));
  auto remembered = Records("update the end sequence of the message");
  ASSERT_FALSE(remembered.empty());
  // The first update record is the one made for the start message, so `front` is read here. Later
  // records may come from the page's far end.
  EXPECT_EQ(remembered.front().fields["lastEndSeq"], 1) << "the newest sequenced message sent before the start";

  // Nothing sequenced after it: nothing is remembered.
  engine->messagePullForwardEndSeqMap().Delete(id, 0);
  auto late = Msg("late", 0, "me", 1);
  late.SendTime = 5000;
  StoreMsg(100, "u2", late);
  ASSERT_TRUE(engine->GetAdvancedHistoryMessageList(ctx, Req(1, "late")));
  EXPECT_EQ(Records("no valid server message").size(), 1u);
}

// The hole lies between two pages, not inside one. Reading below m41 finds 20 down to 1, a full
// and unbroken run of 20, so only a comparison with the start message shows that 21..40 are
// missing.
TEST_F(HistoryPagingTest, ContinuedOlderPageRepairsTheHoleBelowItsStartMessage) {
  StoreConv(60);
  StoreList(Range(41, 60), false);
  ServerHas(1, 60);
  auto first = engine->GetAdvancedHistoryMessageList(ctx, Req(20));
  ASSERT_TRUE(first) << errs::Text(first.error());
  ASSERT_EQ(MsgSeqs(*first), Range(41, 60));
  ASSERT_TRUE(HttpPulls().empty()) << "the first page is whole";

  // The oldest messages reach the store by another road; 21..40 stay missing between the first
  // page's end and them.
  StoreList(Range(1, 20), false);
  auto next = engine->GetAdvancedHistoryMessageList(ctx, Req(20, "m41"));

  ASSERT_TRUE(next) << errs::Text(next.error());
  EXPECT_EQ(MsgSeqs(*next), Range(21, 40));
  // The repaired page is full and 1..20 still lie below it, so it is not the end.
  EXPECT_FALSE(next->IsEnd);
  for (int64_t s = 21; s <= 40; ++s) EXPECT_TRUE(StoredMsg(100, "u2", "m" + std::to_string(s))) << s;
  auto pulls = HttpPulls();
  // One request brings the whole hole of twenty.
  ASSERT_EQ(pulls.size(), 1u);
  EXPECT_EQ(pulls[0]["startSeq"], 41) << "the pull starts at the start message, right above the hole";
  EXPECT_EQ(pulls[0]["direction"], "older");
  EXPECT_EQ(Records("messageBlocksBetweenContinuityCheck").size(), 1u);
}

// One read of a cursor's sequences gives what the watermark and the lookups by sequence give:
// the row's sequences, the newest stored one, and each asked message unless it has burnt out.
TEST_F(HistoryPagingTest, CursorReadGivesWhatTheSeparateReadsGive) {
  auto row = Row(100, "u2");
  row.MaxTSeq = 9;
  row.LastMsgSendTime = 1012;
  row.JoinTSeq = 1;
  row.SelfClearTSeq = 2;
  Store(row);
  StoreList({2, 3, 5, 9}, false);
  auto burnt = Msg("b7", 7);
  // Fixture messages carry send times close to the Unix epoch, so a duration of ten seconds ran
  // out long ago and this message counts as burnt out.
  burnt.AttachedInfo = R"({"isPrivateChat":true,"burnDuration":10})";
  StoreMsg(100, "u2", burnt);
  auto lasting = Msg("p6", 6);
  // The same early send time needs a huge duration to survive: two billion seconds is about 63
  // years. This keeps a private message that is still readable among the rows.
  lasting.AttachedInfo = R"({"isPrivateChat":true,"burnDuration":2000000000})";
  StoreMsg(100, "u2", lasting);
  StoreMsg(100, "u2", Msg("unsent", 0, "me", 1));
  const auto watermark = engine->HistoryWatermark(ctx, 100, "u2");
  ASSERT_EQ(watermark.err, nullptr);
  // `seq` is the cursor's own sequence and `below` the one beneath it. The cases cover a stored,
  // missing or burnt-out message at either place, and cursors past the newest row.
  struct Case {
    const char* what;
    int64_t seq, below;
  } cases[] = {
      {"stored, and stored below", 3, 2}, {"missing, stored below", 4, 3},  {"burnt out below", 8, 7},
      {"burnt out", 7, 6},                {"first page", 0, 0},             {"just above the newest", 10, 9},
      {"far beyond", 50, 49},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = engine->HistoryCursorRead(ctx, 100, "u2", c.seq, c.below);
    EXPECT_EQ(read.mark.err, nullptr);
    // The marks belong to the conversation and not to the cursor, so they must equal the watermark
    // in every case.
    EXPECT_EQ(std::tuple(read.mark.maxTSeq, read.mark.lastSendTime, read.mark.pullMinSeq, read.mark.localMax),
              std::tuple(watermark.maxTSeq, watermark.lastSendTime, watermark.pullMinSeq, watermark.localMax));
    EXPECT_EQ(read.at(0), nullptr) << "an unsent message has no place in a cursor";
    // The row's maximum is checked besides the two asked sequences, so a read must find message 9
    // even when the cursor is nowhere near it.
    for (int64_t seq : {c.seq, c.below, watermark.maxTSeq}) {
      if (seq < 1) continue;
      auto looked = engine->GetMsgStructBySeq(ctx, 100, "u2", seq);
      const bool found = looked && *looked;
      const auto* at = read.at(seq);
      // A burnt-out message has to be absent from both reads, just like a missing one. The
      // assertion also guards the dereferences that follow.
      ASSERT_EQ(at != nullptr, found) << seq;
      if (!found) continue;
      EXPECT_EQ(at->clientMsgID, (*looked)->ClientMsgID) << seq;
      EXPECT_EQ(at->sendTime, (*looked)->SendTime) << seq;
    }
  }
  // Without a conversation row: no sequences, the lowest floor, and the stored messages still found.
  StoreMsg(100, "u3", Msg("x4", 4, "u3"));
  const auto rowless = engine->HistoryCursorRead(ctx, 100, "u3", 4, 3);
  // In order: no row maximum, the lowest pull floor of 1, and 4 as the newest stored sequence,
  // which is found without a row.
  EXPECT_EQ(std::tuple(rowless.mark.maxTSeq, rowless.mark.pullMinSeq, rowless.mark.localMax), std::tuple(0, 1, 4));
  ASSERT_NE(rowless.at(4), nullptr);
  EXPECT_EQ(rowless.at(4)->clientMsgID, "x4");
  EXPECT_EQ(rowless.at(3), nullptr);
}

// A store-only page from a start message reads the start's place in the rows' own statement: the
// page is the one beyond the start's (send time, sequence, id), ties on the send time included,
// and a start message that is not stored is still the store's error.
TEST_F(HistoryPagingTest, LocalPageFromAStartMessageStartsRightBeyondIt) {
  StoreConv(6);
  StoreList(Range(1, 6), false);
  auto tie = Msg("t4", 0, "me", 1);
  tie.SendTime = 1004;  // sent with m4, not yet sequenced: just before it
  StoreMsg(100, "u2", tie);
  // The stored order is m1, m2, m3, t4, m4, m5, m6, with t4 shown as 0. Older from m4 with a count
  // of 3 therefore gives 2, 3, 0 and leaves m1 behind, so it is not the end. Newer from t4 gives
  // 4, 5, 6 and is the end, though the page is exactly full.
  struct Case {
    const char* start;
    bool newer;
    int count;
    std::vector<int64_t> page;
    bool isEnd;
  } cases[] = {
      {"m4", false, 3, {2, 3, 0}, false}, {"m4", true, 3, {5, 6}, true},  {"t4", false, 3, {1, 2, 3}, true},
      {"t4", true, 3, {4, 5, 6}, true},   {"m1", false, 3, {}, true},     {"m6", true, 3, {}, true},
      {"m6", false, 2, {4, 5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + (c.newer ? " newer" : " older"));
    auto page = engine->GetLocalHistoryMessageList(ctx, Req(c.count, c.start), c.newer);
    ASSERT_TRUE(page) << errs::Text(page.error());
    EXPECT_EQ(MsgSeqs(*page), c.page);
    EXPECT_EQ(page->IsEnd, c.isEnd);
  }
  // A local page has no separate lookup of the start message, so the missing id has to surface as
  // an error from the row read itself.
  for (bool newer : {false, true}) {
    auto page = engine->GetLocalHistoryMessageList(ctx, Req(3, "nope"), newer);
    ASSERT_FALSE(page);
    auto stored = store->GetMessage(nullptr, 100, "u2", "nope");
    ASSERT_FALSE(stored);
    EXPECT_EQ(errs::Text(page.error()).substr(0, 40), errs::Text(stored.error()).substr(0, 40));
  }
}

// Page reads and the lookup by sequence fail when the engine has no store. The pull floor has no
// way to report an error and falls back to 1, the same value as for a conversation without a row.
TEST_F(HistoryPagingTest, WithoutAStorePagesAnswerDatabaseNotReady) {
  engine->SetDataBase(nullptr);
  auto page = engine->GetAdvancedHistoryMessageList(ctx, Req(20));
  ASSERT_FALSE(page);
  EXPECT_NE(errs::Text(page.error()).find("database not ready"), std::string::npos);
  EXPECT_FALSE(engine->GetClientMsgIDBySeq(ctx, 100, "u2", 3));
  EXPECT_FALSE(engine->GetLocalHistoryMessageList(ctx, Req(20), true));
  EXPECT_EQ(engine->HistoryPullMinSeq(ctx, 100, "u2"), 1);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
