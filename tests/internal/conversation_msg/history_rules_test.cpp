// The pure rules of history pages: visibility, sequence summary, missing sequences, the pull cursor
// and the merge.
#include <gtest/gtest.h>

#include <limits>
#include <numeric>

#include "internal/conversation_msg/history_page.h"

namespace pc::conversation_msg {
namespace {

// The ends of the signed 64-bit range, for cases where ordinary addition or a plain counting loop
// would overflow.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Send time and sequence are separate arguments because the merge cases need rows with equal times
// and different sequences.
LocalChatLog RowAt(std::string id, int64_t sendTime, int64_t seq) {
  LocalChatLog r;
  r.ClientMsgID = std::move(id);
  r.SendTime = sendTime;
  r.Seq = seq;
  r.Status = 2;
  r.SessionType = 100;
  r.ContentType = 101;
  return r;
}

// Id and send time follow from the sequence: 13 gives m13 sent at 1013. A repeated 0 gives several
// rows with the id m0.
std::vector<LocalChatLog> RowsWithSeqs(std::vector<int64_t> seqs) {
  std::vector<LocalChatLog> out;
  for (int64_t s : seqs) out.push_back(RowAt("m" + std::to_string(s), 1000 + s, s));
  return out;
}

// Both ends are included, so Range(2, 51) holds 50 values. The whole list is allocated, so the
// cases with huge holes pass only the short part they expect to be kept.
std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> out(static_cast<size_t>(to - from + 1));
  std::iota(out.begin(), out.end(), from);
  return out;
}

// Keeps the order of the rows, so comparing the result checks order as well as membership.
std::vector<std::string> Ids(const std::vector<LocalChatLog>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.ClientMsgID);
  return out;
}

TEST(HistoryRules, VisibilityTable) {
  struct Case {
    const char* name;
    int32_t msgKind, msgFrom, status, sessionType, contentType;
    std::string content;
    bool visible;
  } cases[] = {
      {"ordinary text", 0, 100, 2, 100, 101, R"({"content":"hi"})", true},
      {"command kind", 1, 100, 2, 100, 101, R"({"content":"hi"})", false},
      {"revoke notice from the system", 0, 200, 2, 100, 2101, "{}", false},
      {"revoke notice from a user", 0, 100, 2, 100, 2101, "{}", true},
      {"deleted", 0, 100, 4, 100, 101, "", false},
      {"hidden", 0, 100, 5, 100, 101, "", false},
      {"revoked stays visible", 0, 100, 6, 100, 101, "", true},
      {"self-command session", 0, 100, 2, 999, 101, "", false},
      {"self-command payload", 0, 100, 2, 100, 110, R"({"customId":" self_cmd_sync "})", false},
      {"other custom payload", 0, 100, 2, 100, 110, R"({"customId":"card"})", true},
  };
  for (const auto& c : cases) {
    // Each field that a case names is overwritten here, so the defaults of RowAt don't decide the
    // outcome.
    LocalChatLog row = RowAt("x", 1, 1);
    row.MsgKind = c.msgKind;
    row.MsgFrom = c.msgFrom;
    row.Status = c.status;
    row.SessionType = c.sessionType;
    row.ContentType = c.contentType;
    row.Content = c.content;
    EXPECT_EQ(chatLogHistoryVisible(&row), c.visible) << c.name;
  }
  // A null row is answered as not visible instead of being read.
  EXPECT_FALSE(chatLogHistoryVisible(nullptr));
}

TEST(HistoryRules, SequenceSummaryIgnoresUnnumberedRows) {
  // Sequence 0 marks a row without a number. Were it counted, the minimum would come out as 0 and
  // not 10.
  auto rows = RowsWithSeqs({13, 0, 10, 11, 0});
  const seqSummary s = getMaxAndMinHaveSeqList(rows);
  EXPECT_EQ(s.maxSeq, 13);
  EXPECT_EQ(s.minSeq, 10);
  // The list follows the order of the rows and is not sorted.
  EXPECT_EQ(s.haveSeqList, (std::vector<int64_t>{13, 10, 11}));
  // With no numbered row at all, both bounds are 0 and the list is empty.
  const seqSummary none = getMaxAndMinHaveSeqList(RowsWithSeqs({0, 0}));
  EXPECT_EQ(none.maxSeq, 0);
  EXPECT_EQ(none.minSeq, 0);
  EXPECT_TRUE(none.haveSeqList.empty());
}

// The count covers every missing sequence, while kept holds at most 50 of them: the lowest when
// keepFirst is set, otherwise the highest. For 1 to 1002 with both ends held, 1,000 are missing,
// and the kept part is 2 to 51 or 952 to 1001. Held values that repeat or lie outside the bounds
// must not lower the count. The holes of 10^15 could not be listed in memory, so the count has to
// come from arithmetic.
TEST(HistoryRules, MissingSequencesAreCountedNeverBuilt) {
  struct Case {
    const char* name;
    int64_t from, to;
    std::vector<int64_t> held;
    bool keepFirst;
    std::vector<int64_t> kept;
    uint64_t count;
  } cases[] = {
      {"one hole", 10, 13, {13, 11, 10}, false, {12}, 1},
      {"held twice and held outside", 10, 13, {11, 11, 10, 13, 99, -4}, true, {12}, 1},
      {"nothing missing", 10, 13, {10, 11, 12, 13}, false, {}, 0},
      {"bounds crossed", 14, 13, {}, false, {}, 0},
      {"one sequence", 7, 7, {}, true, {7}, 1},
      {"1,000 missing, older keeps the highest", 1, 1002, {1, 1002}, false, Range(952, 1001), 1000},
      {"1,000 missing, newer keeps the lowest", 1, 1002, {1, 1002}, true, Range(2, 51), 1000},
      {"held inside the kept part", 1, 60, {2, 4}, true, [] {
         // Of 60 sequences 2 are held, which leaves 58 missing. The first 50 of those reach up to
         // 52, since 2 and 4 are skipped on the way.
         auto r = Range(1, 52);
         std::erase(r, 2);
         std::erase(r, 4);
         return r;
       }(), 58},
      {"a hole of 10^15, newer", 1, 1'000'000'000'000'000, {}, true, Range(1, 50), 1'000'000'000'000'000},
      {"a hole of 10^15, older", 1, 1'000'000'000'000'000, {}, false,
       Range(1'000'000'000'000'000 - 49, 1'000'000'000'000'000), 1'000'000'000'000'000},
      {"up to the top of the range", kMax - 2, kMax, {kMax - 1}, true, {kMax - 2, kMax}, 2},
      {"down to the bottom of the range", kMin, kMin + 2, {kMin + 1}, false, {kMin, kMin + 2}, 2},
      {"the whole 64-bit range saturates", kMin, kMax, {}, true, Range(kMin, kMin + 49),
       std::numeric_limits<uint64_t>::max()},
  };
  for (const auto& c : cases) {
    // The last three cases sit at the edges of the type. The full range has 2^64 sequences, one
    // more than uint64_t can hold, so its count stays at the largest value.
    const lostSeqList got = getLostSeqListWithLimitLength(c.from, c.to, c.held, c.keepFirst);
    EXPECT_EQ(got.kept, c.kept) << c.name;
    EXPECT_EQ(got.count, c.count) << c.name;
    // Ties empty() to the count, so a caller may use either to learn that nothing is missing.
    EXPECT_EQ(got.empty(), c.count == 0) << c.name;
  }
}

// Signed overflow is undefined in C++, so a step past either end must stay at that end. A step
// back inwards from the end still moves, as the last line checks.
TEST(HistoryRules, SequenceArithmeticSaturates) {
  EXPECT_EQ(seqPlus(41, 1), 42);
  EXPECT_EQ(seqPlus(41, -1), 40);
  EXPECT_EQ(seqPlus(kMax, 1), kMax);
  EXPECT_EQ(seqPlus(kMin, -1), kMin);
  EXPECT_EQ(seqPlus(kMax, -1), kMax - 1);
}

// A page ends oldest first in one total order whatever order its rows come in; rows of equal keys
// keep the order they came in (told apart by their server id).
TEST(HistoryRules, OldestFirstOrderTable) {
  // The tag travels in ServerMsgID, which takes no part in the ordering, so it shows which of two
  // rows with equal keys came first.
  struct Msg {
    int64_t sendTime;
    int64_t seq;
    const char* id;
    const char* tag;
  };
  // Send time decides first, then sequence, then client id. Simply reversing a newest-first page
  // would not do: b/1, b/2, a/1 would become a/1, b/2, b/1, while the expected order is a/1, b/1,
  // b/2.
  struct Case {
    const char* name;
    std::vector<Msg> in;
    std::vector<std::string> want;  // id/tag, oldest first
  } cases[] = {
      {"empty", {}, {}},
      {"one", {{1, 1, "a", "1"}}, {"a/1"}},
      {"newest first, as the store reads an older page", {{3, 3, "c", "1"}, {2, 2, "b", "1"}, {1, 1, "a", "1"}},
       {"a/1", "b/1", "c/1"}},
      {"already oldest first", {{1, 1, "a", "1"}, {2, 2, "b", "1"}}, {"a/1", "b/1"}},
      {"equal send times ordered by sequence", {{5, 2, "b", "1"}, {5, 3, "c", "1"}, {5, 1, "a", "1"}},
       {"a/1", "b/1", "c/1"}},
      {"equal send time and sequence ordered by id", {{5, 0, "x", "1"}, {5, 0, "y", "1"}, {4, 9, "z", "1"}},
       {"z/1", "x/1", "y/1"}},
      {"equal keys keep their order", {{2, 2, "b", "1"}, {1, 1, "a", "first"}, {1, 1, "a", "second"}},
       {"a/first", "a/second", "b/1"}},
      {"equal keys in a newest-first run", {{2, 2, "b", "1"}, {2, 2, "b", "2"}, {1, 1, "a", "1"}},
       {"a/1", "b/1", "b/2"}},
  };
  for (const auto& c : cases) {
    std::vector<sdk_struct::MsgStruct> msgs;
    for (const auto& m : c.in) {
      sdk_struct::MsgStruct s;
      s.SendTime = m.sendTime;
      s.Seq = m.seq;
      s.ClientMsgID = m.id;
      s.ServerMsgID = m.tag;
      msgs.push_back(std::move(s));
    }
    // Sorts the vector in place, so the results are read from the same msgs afterwards.
    sortHistoryOldestFirst(&msgs);
    std::vector<std::string> got;
    for (const auto& m : msgs) got.push_back(m.ClientMsgID + "/" + m.ServerMsgID);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// One row of a cursor table: the page asked for and the cursor its pull starts from.
struct HistoryCursorCase {
  const char* name;
  bool newer;
  int64_t startSeq;
  // An empty id means that the page starts from a bare sequence or from nothing, which is a
  // different case from starting at a message.
  const char* startId;
  // Sequences of the rows already listed, with 0 for a row that has none.
  std::vector<int64_t> listSeqs;
  historyCursor want;
};

// A newer page pulls from the highest sequence in the list. An older page pulls from its start
// sequence if that came without a message, otherwise from the lowest sequence in the list: with
// start 58 the cursor is 58 when bare, but 10 for m58 over 13, 11, 10. Zeros in the list are
// passed over, a list with no numbers falls back to the start sequence, and a negative start
// becomes 0.
TEST(HistoryRules, CursorTable) {
  const HistoryCursorCase cases[] = {
      {"older from a bare start sequence", false, 58, "", {13, 11, 10}, {58, kPullOlder}},
      {"older from start sequence 1", false, 1, "", {}, {1, kPullOlder}},
      {"older from a start message: below the list", false, 58, "m58", {13, 11, 10}, {10, kPullOlder}},
      {"older without a start: below the list", false, 0, "", {13, 0, 11}, {11, kPullOlder}},
      {"newer: above the list", true, 5, "", {6, 7, 9}, {9, kPullNewer}},
      {"newer from a start message: above the list", true, 5, "m5", {6, 0, 8}, {8, kPullNewer}},
      {"older, start message, unnumbered list", false, 58, "m58", {0, 0}, {58, kPullOlder}},
      {"newer, empty list", true, 7, "", {}, {7, kPullNewer}},
      {"newer, start below 1", true, -3, "", {}, {0, kPullNewer}},
      {"older, no start at all", false, 0, "", {}, {0, kPullOlder}},
      {"older, start message with sequence 0", false, 0, "m0", {}, {0, kPullOlder}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(historyWantUiCursor(c.newer, c.startSeq, c.startId, RowsWithSeqs(c.listSeqs)), c.want) << c.name;
  }
}

// Differs from the table above in one case: an older page that starts at a numbered message pulls
// from that message, so m58 over 13, 11, 10 gives 58 and not 10. A start message with sequence 0
// can't serve as a cursor, so there the lowest listed sequence, 11, is used.
TEST(HistoryRules, BetweenPagesCursorStartsAtAContinuedOlderPagesStartMessage) {
  const HistoryCursorCase cases[] = {
      {"older from a start message: at the message", false, 58, "m58", {13, 11, 10}, {58, kPullOlder}},
      {"older from an unnumbered start message: below the list", false, 0, "m0", {13, 11}, {11, kPullOlder}},
      {"older from a bare start sequence", false, 58, "", {13, 11, 10}, {58, kPullOlder}},
      {"older without a start: below the list", false, 0, "", {13, 11}, {11, kPullOlder}},
      {"newer from a start message: above the list", true, 5, "m5", {6, 8}, {8, kPullNewer}},
  };
  for (const auto& c : cases) {
    // Only the fields that choose the cursor are set; the rest of the page keeps its defaults.
    historyPageArgs page;
    page.newer = c.newer;
    page.startSeq = c.startSeq;
    page.startClientMsgID = c.startId;
    EXPECT_EQ(historyBetweenPagesCursor(page, RowsWithSeqs(c.listSeqs)), c.want) << c.name;
  }
}

TEST(HistoryRules, MergeTakesBFirstOnEqualKeysAndStopsAtTheLimit) {
  // Descending (an older page): newest first.
  std::vector<LocalChatLog> a = {RowAt("a30", 30, 3), RowAt("a20", 20, 2), RowAt("a10", 10, 1)};
  std::vector<LocalChatLog> b = {RowAt("b30", 30, 3), RowAt("b25", 25, 0), RowAt("b20", 20, 1)};
  // At time 30 both keys are equal, so b30 goes first. b25 follows by time alone, and at time 20
  // the higher sequence of a20 puts it ahead of b20.
  EXPECT_EQ(Ids(mergeSortedArrays(a, b, 100, true)),
            (std::vector<std::string>{"b30", "a30", "b25", "a20", "b20", "a10"}));
  // Ascending (a newer page): oldest first; duplicates stay.
  std::vector<LocalChatLog> up = {RowAt("a10", 10, 1), RowAt("a20", 20, 2)};
  std::vector<LocalChatLog> upB = {RowAt("a10", 10, 1), RowAt("b15", 15, 5), RowAt("b20", 20, 1)};
  // Both a10 rows stay, because the merge doesn't remove duplicates. At time 20 the lower sequence
  // now goes first, so b20 precedes a20.
  EXPECT_EQ(Ids(mergeSortedArrays(up, upB, 100, false)),
            (std::vector<std::string>{"a10", "a10", "b15", "b20", "a20"}));
  // The limit stops the interleaving and both rests.
  EXPECT_EQ(Ids(mergeSortedArrays(a, b, 2, true)), (std::vector<std::string>{"b30", "a30"}));
  // With one side empty the other is copied straight through, and the limit has to hold there too.
  EXPECT_EQ(Ids(mergeSortedArrays(a, {}, 2, true)), (std::vector<std::string>{"a30", "a20"}));
  EXPECT_EQ(Ids(mergeSortedArrays({}, b, 1, true)), (std::vector<std::string>{"b30"}));
  // A limit of 0 means no rows, not an unlimited page.
  EXPECT_TRUE(mergeSortedArrays(a, b, 0, true).empty());
}

}  // namespace
}  // namespace pc::conversation_msg
