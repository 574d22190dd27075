// When a local history page answers alone, which page wins after a pull, and how windows and newer
// pages are cut: tables over sequence lists, no store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/api_impl/msg/history/history_rules.h"
#include "export/api_impl/msg/history/order_shape.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::msg_history {
namespace {

using Seqs = std::vector<int64_t>;

// Messages keep the order given, and a sequence of 0 stands for an unnumbered, unsent message.
// SendTime grows with the sequence, so time order equals sequence order until a test changes it.
// Status 2 is neither the deleted 4 nor the hidden 5 used further down.
HistoryPage PageOf(const Seqs& seqs, bool isEnd = false) {
  HistoryPage p;
  for (int64_t s : seqs) {
    sdk_struct::MsgStruct m;
    m.Seq = s;
    m.ClientMsgID = "m" + std::to_string(s);
    m.SendTime = 1000 + s;
    m.Status = 2;
    p.MessageList.push_back(m);
  }
  p.IsEnd = isEnd;
  return p;
}

Seqs SeqsOf(const std::vector<sdk_struct::MsgStruct>& msgs) {
  Seqs out;
  for (const auto& m : msgs) out.push_back(m.Seq);
  return out;
}

// An older page answers alone when it ends right below the cursor, has no hole, and is either full
// or reaches the floor. With cursor 10, {7, 8, 9} and want 3 it is enough; with want 20 and floor
// 1 it is not, since 1 to 6 are still absent.
TEST(OrderHistoryRules, OlderPageCompleteness) {
  struct Case {
    const char* what;
    int64_t anchor;
    Seqs raw;
    // Compared with the raw count, unnumbered messages included: {0, 8, 9} fills a want of 3.
    int want;
    // Strict means the page must hold the anchor itself: for 30, {28, 29, 30} is enough and {27,
    // 28, 29} is not.
    bool strict;
    // Sequences below the floor are left out of the hole check, so with floor 6 the missing 4 in
    // {3, 5, 6, 7, 8, 9} does not matter.
    int64_t pullMin;
    bool remote;
  };
  const std::vector<Case> cases = {
      {"joins the cursor, full", 10, {7, 8, 9}, 3, false, 1, false},
      {"a hole inside", 10, {6, 8, 9}, 3, false, 1, true},
      {"short page above the floor", 10, {7, 8, 9}, 20, false, 1, true},
      {"short page that reaches the floor", 4, {1, 2, 3}, 20, false, 1, false},
      {"hole between page and cursor", 10, {7, 8}, 2, false, 1, true},
      {"duplicate sequence counts as a hole", 10, {8, 8, 9}, 3, false, 1, true},
      {"unsent messages fill the raw count", 10, {0, 8, 9}, 3, false, 1, false},
      {"cursor below the floor", 5, {}, 20, false, 8, false},
      {"empty page above the floor", 10, {}, 20, false, 1, true},
      {"empty page at the floor", 1, {}, 20, false, 1, false},
      {"sequences below the floor are ignored", 10, {3, 5, 6, 7, 8, 9}, 6, false, 6, false},
      {"short page stopping at the floor", 10, {6, 7, 8, 9}, 20, false, 6, false},
      {"strict: the newest is there", 30, {28, 29, 30}, 3, true, 1, false},
      {"strict: the newest is missing", 30, {27, 28, 29}, 3, true, 1, true},
      {"strict: no join check below the anchor", 30, {28, 29, 30}, 3, true, 1, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needRemoteHistoryAfterLocalPage(c.anchor, c.raw, c.want, c.strict, c.pullMin, false, 0), c.remote)
        << c.what;
  }
}

// Here the page must start right above the anchor. From 24, {25, 26} with want 2 is enough though
// the tip is 30, while {25, 27} is not, because 26 is missing.
TEST(OrderHistoryRules, NewerPageCompleteness) {
  struct Case {
    const char* what;
    // An anchor of 0 has no join check, so a first page may start at 5.
    int64_t anchor;
    Seqs raw;
    int want;
    // The newest known sequence. A hole-free page that reaches it is complete even when short; 0
    // means no tip is known, and then a short page asks the server.
    int64_t tip;
    bool remote;
  };
  const std::vector<Case> cases = {
      {"reaches the tip without a hole", 24, {25, 26, 27, 28, 29, 30}, 20, 30, false},
      {"reaches the tip with a hole", 24, {25, 26, 28, 29, 30}, 20, 30, true},
      {"only the tip", 29, {30}, 20, 30, false},
      {"nothing numbered", 24, {0}, 20, 30, true},
      {"starts after a gap", 24, {27, 28, 29, 30}, 20, 30, true},
      {"short below the tip", 24, {25, 26}, 20, 30, true},
      {"full below the tip", 24, {25, 26}, 2, 30, false},
      {"short without a tip", 24, {25, 26}, 20, 0, true},
      {"hole below the tip", 24, {25, 27}, 2, 30, true},
      {"first newer page from the oldest", 0, {5, 6, 7}, 3, 30, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needRemoteHistoryAfterLocalPage(c.anchor, c.raw, c.want, false, 1, true, c.tip), c.remote) << c.what;
  }
}

// Joining means touching the cursor. Older than 10, a local page must end at 9, so {3, 4} loses to
// the pulled page; newer than 24 it must start at 25, so {30, 31} loses too. A detached local page
// still wins over an empty pull.
TEST(OrderHistoryRules, AfterAPullTheLocalPageWinsUnlessItIsEmptyOrDetached) {
  struct Case {
    const char* what;
    Seqs local;
    Seqs remote;
    bool remoteEnd;
    int64_t start;
    bool newer;
    Seqs answered;
    bool isEnd;
  };
  const std::vector<Case> cases = {
      {"local joins its cursor", {7, 8, 9}, {6, 7, 8, 9}, false, 10, false, {7, 8, 9}, false},
      {"local joins, server at its end", {7, 8, 9}, {7, 8, 9}, true, 10, false, {7, 8, 9}, true},
      {"local empty", {}, {7, 8, 9}, true, 10, false, {7, 8, 9}, true},
      {"older local detached", {3, 4}, {7, 8, 9}, false, 10, false, {7, 8, 9}, false},
      {"newer local detached", {30, 31}, {25, 26}, false, 24, true, {25, 26}, false},
      {"newer local joins", {25, 26}, {25, 26, 27}, false, 24, true, {25, 26}, false},
      {"nothing numbered above 1", {0}, {5}, false, 6, false, {5}, false},
      {"pull brought nothing", {3, 4}, {}, true, 10, false, {3, 4}, true},
  };
  for (const auto& c : cases) {
    // The local page is marked as the end in each row, yet the expected flag follows the server's
    // page: a local end says nothing about what the server still holds.
    const HistoryPage local = PageOf(c.local, true);
    const HistoryPage remote = PageOf(c.remote, c.remoteEnd);
    const HistoryPage out = mergeLocalHistoryAfterRemote(&local, &remote, c.start, c.newer);
    EXPECT_EQ(SeqsOf(out.MessageList), c.answered) << c.what;
    EXPECT_EQ(out.IsEnd, c.isEnd) << c.what;
  }
  const HistoryPage remote = PageOf({1, 2});
  EXPECT_EQ(SeqsOf(mergeLocalHistoryAfterRemote(nullptr, &remote, 3, false).MessageList), (Seqs{1, 2}));
}

// The end flag is cleared only when the lowest message lies above the floor: {5, 6} with floor 1
// loses it, with floor 5 keeps it. An empty page keeps its flag, and a flag that is false is not
// raised.
TEST(OrderHistoryRules, AnEndAboveTheFloorIsNotTheEnd) {
  struct Case {
    Seqs seqs;
    bool isEnd;
    int64_t pullMin;
    bool after;
  };
  const std::vector<Case> cases = {
      {{5, 6}, true, 1, false}, {{5, 6}, true, 5, true}, {{1, 2}, true, 0, true}, {{}, true, 1, true},
      {{5, 6}, false, 1, false},
  };
  for (const auto& c : cases) {
    HistoryPage p = PageOf(c.seqs, c.isEnd);
    clearLocalHistoryEndAboveFloor(p, c.pullMin);
    EXPECT_EQ(p.IsEnd, c.after) << ::testing::PrintToString(c.seqs) << " floor " << c.pullMin;
  }
}

TEST(OrderHistoryRules, MidWindowSplitsAndFills) {
  // The older half includes the anchor, so a count of 1 must go to it. An odd count gives the
  // extra message to the newer half: 5 becomes 2 and 3.
  EXPECT_EQ(splitMidCount(1).olderWant, 1);
  EXPECT_EQ(splitMidCount(1).newerWant, 0);
  EXPECT_EQ(splitMidCount(5).olderWant, 2);
  EXPECT_EQ(splitMidCount(5).newerWant, 3);
  EXPECT_EQ(splitMidCount(20).olderWant, 10);

  struct Case {
    const char* what;
    Seqs older;
    Seqs newer;
    int64_t anchor;
    int total;
    Seqs window;
  };
  const std::vector<Case> cases = {
      {"both halves full", {16, 17, 18, 19, 20}, {21, 22, 23, 24, 25}, 20, 5, {19, 20, 21, 22, 23}},
      {"count 1 is the anchor alone", {18, 19, 20}, {21, 22}, 20, 1, {20}},
      {"short newer half filled from older", {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, {21}, 20, 5,
       {17, 18, 19, 20, 21}},
      {"short older half filled from newer", {1}, {2, 3, 4, 5, 6, 7}, 1, 5, {1, 2, 3, 4, 5}},
      {"unnumbered messages are left out", {0, 19, 20}, {0, 21}, 20, 5, {19, 20, 21}},
      {"nothing at all", {}, {}, 20, 5, {}},
      {"everything below the anchor", {10, 11, 12}, {}, 20, 2, {11, 12}},
  };
  for (const auto& c : cases) {
    const HistoryPage older = PageOf(c.older);
    const HistoryPage newer = PageOf(c.newer);
    // The wants come from the real split, so the table checks both steps together. For a total of
    // 5 around 20 with only 21 newer, the two unused newer places go to older messages: 17 to 21.
    const MidWants w = splitMidCount(c.total);
    EXPECT_EQ(SeqsOf(mergeMidMessageLists(&older, &newer, c.anchor, w.olderWant, w.newerWant, c.total)), c.window)
        << c.what;
  }
}

TEST(OrderHistoryRules, NewerClipDropsWhatTheHostHasAndKeepsUnsent) {
  vymodel::UIOrderOldNewMsgListResult r;
  // 50 itself is in the list because the clip includes the cursor: 49 and 50 go, the unnumbered 0
  // stays.
  for (int64_t s : {0, 49, 50, 51, 52}) {
    vymodel::Message m;
    m.tSeq = s;
    r.msgs.push_back(m);
  }
  clipOrderNewerResult(r, 50);
  Seqs left;
  for (const auto& m : r.msgs) left.push_back(m.tSeq);
  EXPECT_EQ(left, (Seqs{0, 51, 52}));
  EXPECT_EQ(r.curSeq, 52);

  vymodel::UIOrderOldNewMsgListResult onlyOld;
  onlyOld.msgs.resize(2);
  onlyOld.msgs[0].tSeq = 50;
  onlyOld.msgs[1].tSeq = 0;
  clipOrderNewerResult(onlyOld, 50);
  ASSERT_EQ(onlyOld.msgs.size(), 1u);
  EXPECT_EQ(onlyOld.curSeq, 50) << "nothing numbered left: the cursor stays";
}

// The cursor is taken from the raw page before anything is dropped. Taken from the answered
// messages, it would stop at 8 instead of 7, and the next page would meet the deleted message
// again.
TEST(OrderHistoryShape, DeletedAndHiddenMessagesMoveTheCursorButAreNeverAnswered) {
  HistoryPage page = PageOf({7, 8, 9, 10});
  page.MessageList[0].Status = 4;  // 7: deleted
  page.MessageList[3].Status = 5;  // 10: hidden
  // 9 was sent before 8: the answer is in time order.
  page.MessageList[2].SendTime = 1;
  std::vector<int64_t> seenSenders;
  const MapMessage map = [](const sdk_struct::MsgStruct& m) {
    vymodel::Message out;
    out.tSeq = m.Seq;
    out.timestamp = m.SendTime;
    return std::optional<vymodel::Message>(out);
  };
  const SeeGroupSender see = [&](const sdk_struct::MsgStruct& m) { seenSenders.push_back(m.Seq); };

  auto older = shapeOldNewPage(&page, true, 101, map, see);
  Seqs answered;
  for (const auto& m : older.msgs) answered.push_back(m.tSeq);
  EXPECT_EQ(answered, (Seqs{9, 8}));
  EXPECT_EQ(older.curSeq, 7);
  EXPECT_TRUE(older.hasMore);
  EXPECT_EQ(seenSenders, (Seqs{7, 8, 9, 10})) << "every group message refreshes its sender";

  // The recorder is shared by both calls, so it is emptied before the single chat call is judged.
  seenSenders.clear();
  auto newer = shapeOldNewPage(&page, false, 100, map, see);
  EXPECT_EQ(newer.curSeq, 10);
  EXPECT_TRUE(seenSenders.empty()) << "single chats have no group sender";

  // A page with nothing left to show still reports its sequence 3, so paging can move past it;
  // hasMore is false because this page is marked as the end.
  HistoryPage gone = PageOf({3}, true);
  gone.MessageList[0].Status = 4;
  auto empty = shapeOldNewPage(&gone, true, 100, map, see);
  EXPECT_EQ(jsonx::Write(empty), R"({"msgs":[],"hasMore":false,"curSeq":3})");
  EXPECT_EQ(jsonx::Write(shapeOldNewPage(nullptr, true, 100, map, see)), R"({"msgs":[],"hasMore":false,"curSeq":0})");
  EXPECT_EQ(jsonx::Write(vymodel::UIOrderMidMsgListResult{}), R"({"msgs":[],"hasMoreOlder":false,"hasMoreNewer":false})");
}

// Sorting by time must be stable, otherwise messages sent in the same millisecond could change
// places between calls.
TEST(OrderHistoryShape, EqualTimestampsKeepTheirPageOrder) {
  HistoryPage page = PageOf({1, 2, 3});
  for (auto& m : page.MessageList) m.SendTime = 500;
  const MapMessage map = [](const sdk_struct::MsgStruct& m) {
    vymodel::Message out;
    out.tSeq = m.Seq;
    out.timestamp = m.SendTime;
    return std::optional<vymodel::Message>(out);
  };
  // No sender hook is passed; a single chat does not call it.
  auto r = shapeOldNewPage(&page, true, 100, map, nullptr);
  Seqs order;
  for (const auto& m : r.msgs) order.push_back(m.tSeq);
  EXPECT_EQ(order, (Seqs{1, 2, 3}));
}

}  // namespace
}  // namespace pc::api_impl::msg_history
