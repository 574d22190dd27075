/*
 * Runs the conversation part of the local store against a real SQLite file and checks listing
 * order, unread sums, space addressing, lookups by unique id, inserts and updates. Tests build
 * rows with Conv, store them through the fixture and read them back with Get or ConvIds, so they
 * compare what was stored rather than the objects passed in. Raw works through a second
 * connection, which lets a test plant rows or triggers and commit behind the store's back. Errors
 * are compared through Plain, since the wrapped chain also carries stack decorations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <tuple>

#include "db_test_support.h"
#include "pkg/constant/constant.h"
#include "pkg/db/sqlite/model.h"

namespace pc::db {
namespace {

using testing::CtxBoundTo;

// The chain's messages without the stack decorations: "cause msg1 msg2".
std::string Plain(const Error& err) {
  // A null error gives empty text, so a PlainContains check on a call that wrongly succeeded fails
  // as an ordinary expectation.
  if (!err) return {};
  if (auto s = std::dynamic_pointer_cast<const errs::StackError>(err)) return Plain(s->Cause());
  // Recursing before appending puts the innermost cause first and the outermost message last;
  // tests rely on that order when they compare a whole chain.
  if (auto w = std::dynamic_pointer_cast<const errs::ErrorWrapper>(err)) return Plain(w->Unwrap()) + " " + w->message();
  return errs::Text(err);
}
bool PlainContains(const Error& err, const std::string& text) { return Plain(err).find(text) != std::string::npos; }

// The defaults matter: with lastSend 0 a conversation is left out of the paged list and of the
// unread sums, so tests about either must pass a time. An empty space is filled in by the store on
// insert.
LocalConversation Conv(std::string space, std::string id, int32_t type = 100, int64_t lastSend = 0) {
  LocalConversation c;
  c.SpaceId = std::move(space);
  c.ConvId = std::move(id);
  c.ConvType = type;
  c.LastMsgSendTime = lastSend;
  return c;
}

class Conversations : public ::testing::Test {
 protected:
  // The directory carries the test's name, so tests do not share a database file. The user "me" is
  // part of the unique ids that the lookup tests build, and the clock is fixed so that a stored
  // draft time can be compared exactly.
  void SetUp() override {
    testing::InstallResolver();
    auto dir = testing::FreshDir(std::string("conv_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    auto [d, err] = NewDataBase(nullptr, "me", dir.string(), 3);
    ASSERT_EQ(err, nullptr) << errs::Text(err);
    db = d;
    db->SetClock([] { return int64_t(1700000000123); });
  }
  void TearDown() override {
    // db is null when SetUp failed, and some tests have closed the store already, so the result of
    // this Close is ignored.
    if (db) (void)db->Close(nullptr);
  }
  // Takes the rows by value, so the store's changes, such as a filled-in space, do not reach the
  // test's own rows. A test that compares whole rows has to set "main" in its copy first.
  void Insert(std::vector<LocalConversation> rows) {
    ASSERT_EQ(db->BatchInsertConversationList(nullptr, rows), nullptr);
  }
  // The space is passed through the context, as the read takes no space argument. A missing row is
  // recorded as a failure and answered with a default row, so the test goes on to its remaining
  // checks.
  LocalConversation Get(const std::string& space, const std::string& id, int32_t type = 100) {
    auto row = db->GetConversation(CtxBoundTo(space), id, type);
    EXPECT_TRUE(row) << (row ? "" : errs::Text(row.error()));
    return row ? *row : LocalConversation{};
  }
  // Keeps the order of the result, because most callers check sorting with it. A failed read is
  // recorded and yields an empty list instead of being dereferenced.
  static std::vector<std::string> ConvIds(const Result<std::vector<LocalConversation>>& rows) {
    EXPECT_TRUE(rows) << (rows ? "" : errs::Text(rows.error()));
    std::vector<std::string> ids;
    if (rows)
      for (const auto& r : *rows) ids.push_back(r.ConvId);
    return ids;
  }
  // Runs SQL on a connection of its own (setup and faults the store must survive).
  void Raw(const std::string& sql) {
    // The commit reaches the store as one from outside, which the test of the unread sums uses to
    // force a full recount. The ASSERTs here end this helper and not the calling test.
    auto c = sqlite::Conn::Open(db->dbPath(), sqlite::OpenOptions{});
    ASSERT_TRUE(c);
    ASSERT_EQ((*c)->ExecScript(sql), nullptr);
  }
  std::shared_ptr<DataBase> db;
};

// ---- listing order ----------------------------------------------------------------------------

TEST_F(Conversations, ListIsPinnedFirstNewestFirstWithStableTieBreak) {
  struct Case {
    const char* id;
    int32_t type;
    int32_t pinned;
    int64_t lastSend;
  };
  // The rows with is_pinned 1 lead, newest first: pin-new (500), pin-old (50). The others follow
  // by send time: new (400), pin-two (300), memos (250), the ties at 200, old (100), none (0). The
  // whole list omits "cmd", the row of type 999, although it is pinned and the newest of all.
  const Case cases[] = {
      {"old", 100, 0, 100},    {"pin-old", 101, 1, 50},  {"pin-two", 100, 2, 300}, {"new", 101, 0, 400},
      {"tie-b", 100, 0, 200},  {"tie-a", 101, 0, 200},   {"tie-a", 100, 0, 200},   {"pin-new", 100, 1, 500},
      {"cmd", 999, 1, 900},    {"memos", 200, 0, 250},   {"none", 100, 0, 0},
  };
  std::vector<LocalConversation> rows;
  for (const auto& c : cases) {
    auto row = Conv("", c.id, c.type, c.lastSend);
    row.IsPinned = c.pinned;
    rows.push_back(row);
  }
  Insert(rows);
  // is_pinned 2 sorts among the unpinned; equal rows fall back to (conv_id, conv_type).
  EXPECT_EQ(ConvIds(db->GetAllConversationListDB(nullptr)),
            (std::vector<std::string>{"pin-new", "pin-old", "new", "pin-two", "memos", "tie-a", "tie-a", "tie-b", "old",
                                      "none"}));
  auto list = db->GetAllConversationListDB(nullptr);
  // Both rows are "tie-a" with the same time, and type 101 was inserted first. Finding 100 ahead
  // of 101 shows that the type settles the tie and not the insertion order.
  EXPECT_EQ((*list)[5].ConvType, 100);
  EXPECT_EQ((*list)[6].ConvType, 101);

  // The paged list keeps the command conversation but drops rows without a last message.
  const std::vector<std::string> visible = {"cmd", "pin-new", "pin-old", "new", "pin-two", "memos", "tie-a", "tie-a",
                                            "tie-b", "old"};
  EXPECT_EQ(ConvIds(db->GetConversationListSplitDB(nullptr, 0, 100)), visible);
  std::vector<std::string> paged;
  // Offsets 0, 3, 6 and 9 walk the ten visible rows, the last page holding one. The pages joined
  // must equal the single read; an order that changed between calls would repeat some rows and
  // lose others.
  for (int offset = 0; offset < 12; offset += 3)
    for (auto& id : ConvIds(db->GetConversationListSplitDB(nullptr, offset, 3))) paged.push_back(id);
  EXPECT_EQ(paged, visible);
  // A negative offset starts at the beginning and a negative limit sets no bound, as in SQLite
  // itself.
  EXPECT_EQ(ConvIds(db->GetConversationListSplitDB(nullptr, -5, -1)), visible);

  EXPECT_EQ(ConvIds(db->GetHiddenConversationList(nullptr)), std::vector<std::string>{"none"});
  EXPECT_TRUE(ConvIds(db->GetAllConversationListDB(CtxBoundTo("elsewhere"))).empty());
}

// A kept list is the whole list filtered: the same order (ties included, rows inserted out of
// order so that storage order is not list order) and every kept row whole, while the filter sees
// only the names and keys.
TEST_F(Conversations, KeptListIsTheWholeListFilteredInItsOrder) {
  struct Case {
    const char* id;
    int32_t type;
    int32_t pinned;
    int64_t lastSend;
    const char* name;
  };
  const Case cases[] = {
      {"tie-b", 100, 0, 200, "keep b"}, {"old", 100, 0, 100, "keep old"},   {"pin-two", 100, 2, 300, "keep two"},
      {"tie-a", 101, 0, 200, "keep a"}, {"pin-old", 101, 1, 50, "drop"},     {"tie-a", 100, 0, 200, "keep a1"},
      {"new", 101, 0, 400, "drop"},     {"pin-new", 100, 1, 500, "keep new"}, {"pin-tie", 100, 1, 500, "keep tie"},
      {"cmd", 999, 1, 900, "keep cmd"}, {"none", 100, 0, 0, "keep none"},    {"memos", 200, 0, 250, "keep memo"},
  };
  std::vector<LocalConversation> rows;
  int n = 0;
  for (const auto& c : cases) {
    auto row = Conv("", c.id, c.type, c.lastSend);
    row.IsPinned = c.pinned;
    row.ShowName = c.name;
    row.OriginName = std::string("origin ") + c.id;
    // The counter gives each row its own avatar, positions and properties. Without it, two rows
    // swapped under the right ids, above all the two named "tie-a", would compare as equal.
    row.Avatar = R"({"objectId":"o)" + std::to_string(++n) + R"("})";
    row.MaxUiSeq = 10 + n;
    row.ReadUiSeq = n;
    row.RecvOpt = n % 3;
    row.ExtProp = R"({"n":)" + std::to_string(n) + "}";
    rows.push_back(row);
  }
  Insert(rows);
  // Its name passes the filter and its key differs from a stored row just by the space, so it
  // would appear in the result if the space were not applied.
  auto elsewhere = Conv("s2", "tie-a", 100, 200);
  elsewhere.ShowName = "keep elsewhere";
  Insert({elsewhere});

  auto whole = db->GetAllConversationListDB(nullptr);
  ASSERT_TRUE(whole);
  // Collected in a flag because the callback runs inside the read. Avatar, MaxUiSeq and ExtProp
  // were filled in on insert, so finding them empty here means the filter gets a partial row,
  // while the comparison with "want" shows that the kept rows come back complete.
  bool sawOnlyNames = true;
  auto kept = db->GetConversationListKept(nullptr, [&](const LocalConversation& r) {
    sawOnlyNames = sawOnlyNames && r.Avatar.empty() && r.MaxUiSeq == 0 && r.ExtProp.empty();
    return r.ShowName.starts_with("keep");
  });
  ASSERT_TRUE(kept) << errs::Text(kept.error());
  std::vector<LocalConversation> want;
  for (const auto& r : *whole)
    if (r.ShowName.starts_with("keep")) want.push_back(r);
  // Of the twelve rows, "cmd" is not in the whole list and two are named "drop", which leaves
  // nine. The fixed number also keeps the comparison below from passing on two empty lists.
  ASSERT_EQ(want.size(), 9u);
  EXPECT_EQ(*kept, want);
  EXPECT_TRUE(sawOnlyNames);
  EXPECT_EQ(ConvIds(kept), (std::vector<std::string>{"pin-new", "pin-tie", "pin-two", "memos", "tie-a", "tie-a",
                                                     "tie-b", "old", "none"}));
}

// Rows changed or removed by another connection while the kept list is read come back as the list's
// own read saw them: a kept row is never read from a later state of the store than its order.
TEST_F(Conversations, KeptListReadsItsRowsInOneSnapshot) {
  std::vector<LocalConversation> rows;
  for (int i = 0; i < 6; ++i) {
    // Send times fall from 100 to 95, so the list order is c0 to c5 until the other connection
    // changes it.
    auto row = Conv("", "c" + std::to_string(i), 100, 100 - i);
    row.ShowName = "name " + std::to_string(i);
    row.Avatar = "before";
    rows.push_back(row);
  }
  Insert(rows);
  auto other = sqlite::Conn::Open(db->dbPath(), sqlite::OpenOptions{});
  ASSERT_TRUE(other);
  // Lets the write happen once, on the first row offered to the filter. At that point the order is
  // already being read while later rows such as c3 and c5 are still to come.
  bool wrote = false;
  auto kept = db->GetConversationListKept(nullptr, [&](const LocalConversation&) {
    if (!wrote) {
      wrote = true;
      // Committed while the list's statement is still reading.
      EXPECT_EQ((*other)->ExecScript("UPDATE local_conversations_v2 SET avatar='after', last_msg_send_time=1000 "
                                     "WHERE conv_id='c3'; DELETE FROM local_conversations_v2 WHERE conv_id='c5';"),
                nullptr);
    }
    return true;
  });
  ASSERT_TRUE(kept) << errs::Text(kept.error());
  // c3 was moved to time 1000 and c5 was deleted during the read, yet c3 keeps its old place and
  // c5 is still there. Reading the full rows outside the list's snapshot would lose c5 and return
  // the avatar "after".
  EXPECT_EQ(ConvIds(kept), (std::vector<std::string>{"c0", "c1", "c2", "c3", "c4", "c5"}));
  for (const auto& r : *kept) EXPECT_EQ(r.Avatar, "before") << r.ConvId;
  // The next read sees the writes.
  EXPECT_EQ(ConvIds(db->GetConversationListKept(nullptr, [](const LocalConversation&) { return true; })),
            (std::vector<std::string>{"c3", "c0", "c1", "c2", "c4"}));
}

TEST_F(Conversations, PagedListHidesConversationsHiddenAfterTheirLastMessage) {
  auto hiddenAfter = Conv("", "hidden-after", 100, 100);
  // Hiding compares the two times strictly. Hidden at 101 with the last message at 100 is dropped,
  // equal times stay visible, and a message at 200 brings back a conversation hidden at 150.
  hiddenAfter.HideTime = 101;
  auto hiddenSame = Conv("", "hidden-same", 100, 100);
  hiddenSame.HideTime = 100;
  auto shownAgain = Conv("", "shown-again", 100, 200);
  shownAgain.HideTime = 150;
  Insert({hiddenAfter, hiddenSame, shownAgain});
  EXPECT_EQ(ConvIds(db->GetConversationListSplitDB(nullptr, 0, 10)),
            (std::vector<std::string>{"shown-again", "hidden-same"}));
}

// ---- unread -----------------------------------------------------------------------------------

TEST_F(Conversations, UnreadTotalsPerSpace) {
  struct Case {
    const char* space;
    const char* id;
    int32_t type;
    int64_t maxUi, readUi;
    bool markUnread;
    int32_t recvOpt, status;
    int64_t lastSend, hide;
    int expectedInList;  // whether FindAllUnreadConversationConversationID (space s1) lists it
  };
  // A row counts as maxUi minus readUi, not below zero: 10 - 7 gives 3, and 5 - 9 gives 0. An
  // unread mark raises the result to at least 1 and is not added on top, so mark-empty gives 1 and
  // mark-five stays 5. The list of unread ids is wider than the sum: it includes muted, hidden and
  // status 3 rows, which the sum leaves out.
  const Case cases[] = {
      {"s1", "plain", 100, 10, 7, false, 0, 0, 5, 0, 1},            // 3
      {"s1", "mark-empty", 100, 4, 4, true, 0, 0, 5, 0, 1},         // 1
      {"s1", "mark-five", 101, 9, 4, true, 0, 0, 5, 0, 1},          // 5, not 6
      {"s1", "recv1", 100, 2, 0, false, 1, 0, 5, 0, 1},             // 2
      {"s1", "recv2", 100, 50, 0, false, 2, 0, 5, 0, 1},            // not counted, still listed
      {"s1", "status3", 100, 50, 0, false, 0, 3, 5, 0, 1},          // not counted
      {"s1", "no-last", 100, 50, 0, false, 0, 0, 0, 0, 1},          // not counted
      {"s1", "hidden", 100, 50, 0, false, 0, 0, 5, 6, 1},           // not counted
      {"s1", "cmd", 999, 50, 0, false, 0, 0, 5, 0, 0},              // never
      {"s1", "read", 100, 5, 9, false, 0, 0, 5, 0, 0},              // 0
      {" s2 ", "blanks", 100, 4, 0, false, 0, 0, 5, 0, 0},          // counts toward s2
      {"s2", "plain", 100, 6, 0, false, 0, 0, 5, 0, 0},             // s2: 4 + 6
      {"s3", "huge", 100, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min() + 1, false, 0, 0,
       5, 0, 0},
      {"s3", "more", 100, 3000000000, 0, false, 0, 0, 5, 0, 0},
      {"main", "memos", 200, 50, 0, false, 0, 0, 5, 0, 0},
      {"", "blank", 100, 50, 0, false, 0, 0, 5, 0, 0},
  };
  std::vector<LocalConversation> rows;
  for (const auto& c : cases) {
    auto row = Conv(c.space, c.id, c.type, c.lastSend);
    row.MaxUiSeq = c.maxUi;
    row.ReadUiSeq = c.readUi;
    row.MarkUnread = c.markUnread;
    row.RecvOpt = c.recvOpt;
    row.Status = c.status;
    row.HideTime = c.hide;
    rows.push_back(row);
  }
  Insert(rows);
  // Done by SQL because an insert would turn the empty space into "main". The result has no entry
  // for it, so a row without a space is counted nowhere.
  Raw("UPDATE local_conversations_v2 SET space_id = '' WHERE conv_id = 'blank'");

  auto sums = db->SumCountableUnreadBySpace(nullptr);
  ASSERT_TRUE(sums) << errs::Text(sums.error());
  // The difference for "huge" does not even fit into 64 bits, and the sum for s3 must stop at the
  // largest int32 value instead of wrapping. "main" is absent because its memos row does not
  // count: a space without unread messages has no entry at all, not a zero.
  EXPECT_EQ(*sums, (std::map<std::string, int32_t>{{"s1", 3 + 1 + 5 + 2}, {"s2", 10}, {"s3", 2147483647}}));

  // In the database's order, which is not fixed: compared as sets.
  auto ids = db->FindAllUnreadConversationConversationID(CtxBoundTo("s1"));
  ASSERT_TRUE(ids);
  std::vector<std::string> expected;
  for (const auto& c : cases)
    if (c.expectedInList) expected.push_back(constant::ConvUniqueId("s1", "me", c.id, c.type));
  std::sort(ids->begin(), ids->end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*ids, expected);
}

// The sums follow each write as it lands (and only what lands: a failed statement moves nothing);
// after every step they must equal what counting the whole table again gives. A commit from
// another connection makes the store count the whole table again, which gives the reference.
TEST_F(Conversations, UnreadSumsAfterEachWriteEqualAWholeTableCount) {
  auto unread = [](const char* space, const char* id, int64_t maxUi, int64_t readUi) {
    auto row = Conv(space, id, 100, 5);
    row.MaxUiSeq = maxUi;
    row.ReadUiSeq = readUi;
    return row;
  };
  Insert({unread("s1", "a", 10, 7), unread("s1", "b", 4, 0), unread("s2", "c", 6, 0), unread(" s2 ", "d", 2, 0),
          unread("s3", "quiet", 3, 3)});
  auto s1 = CtxBoundTo("s1");
  auto s2 = CtxBoundTo("s2");
  auto s3 = CtxBoundTo("s3");
  auto set = [&](Ctx ctx, const char* id, ColumnMap columns) {
    ASSERT_EQ(db->UpdateColumnsConversation(ctx, id, 100, columns), nullptr);
  };
  using Sums = std::map<std::string, int32_t>;
  // The steps run in order on one store and build on each other, so moving or removing one changes
  // the numbers expected further down.
  struct Step {
    const char* name;
    std::function<void()> write;
    // Comparing the kept sums with a recount cannot notice a rule that is wrong in both, so some
    // steps also state the numbers.
    std::optional<Sums> expected = std::nullopt;  // where the walk checks the counts themselves too
  };
  // Row "a" shows how the numbers arise: 30 arrived and 25 read leaves 5, the move takes these to
  // s4, and joining at 28 cuts them to 2. For s5 the batch brings 3 + 1 = 4, and "d" goes from 2
  // to 42 by the outside write.
  const Step steps[] = {
      {"nothing written yet", [] {}},
      {"more arrives", [&] { set(s1, "a", {{"max_ui_seq", 30}}); }},
      {"read up to", [&] { set(s1, "a", {{"read_ui_seq", 25}}); }},
      {"cleared by self", [&] { set(s1, "b", {{"self_clear_ui_seq", 4}}); }},
      {"marked unread with nothing new", [&] { set(s1, "b", {{"mark_unread", true}}); }},
      {"quiet row gets news", [&] { set(s3, "quiet", {{"max_ui_seq", 9}}); }},
      {"not notified", [&] { set(s3, "quiet", {{"recv_opt", 2}}); }},
      {"hidden after its last message", [&] { set(s2, "c", {{"hide_time", 6}}); }},
      {"shown again by a newer message", [&] { set(s2, "c", {{"last_msg_send_time", 7}}); }},
      {"a whole row rewritten", [&] {
         auto row = unread("s2", "c", 50, 1);
         ASSERT_EQ(db->UpdateConversation(s2, row), nullptr);
       }},
      {"status that never counts", [&] { set(s2, "c", {{"status", 3}}); }},
      {"moved to another space", [&] { set(s1, "a", {{"space_id", "s4"}}); }},
      {"joined later than the news", [&] { set(CtxBoundTo("s4"), "a", {{"join_ui_seq", 28}}); }},
      {"a batch that fails on a stored key moves nothing",
       [&] {
         // The first row could be stored by itself and would add 8; the second collides with the
         // stored "b". The sums must therefore follow the outcome of the whole batch and not its
         // single rows.
         std::vector<LocalConversation> rows{unread("s1", "new", 8, 0), unread("s1", "b", 99, 0)};
         EXPECT_NE(db->BatchInsertConversationList(s1, rows), nullptr);
       }},
      {"a batch that lands", [&] { Insert({unread("s5", "e", 3, 0), unread("s5", "f", 1, 0)}); }},
      {"one deleted", [&] { ASSERT_EQ(db->DeleteConversation(s1, "b", 100), nullptr); }},
      {"cleared", [&] { ASSERT_EQ(db->ClearConversation(s2, "c", 100), nullptr); }},
      {"written by another connection",
       [&] { Raw("UPDATE local_conversations_v2 SET max_ui_seq = max_ui_seq + 40 WHERE conv_id = 'd'"); },
       Sums{{"s2", 42}, {"s4", 2}, {"s5", 4}}},
      {"every row deleted", [&] { ASSERT_EQ(db->DeleteAllConversation(nullptr), nullptr); }, Sums{}},
  };
  int bump = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.write();
    // This read has to come before the Raw call below. After an outside commit the store counts
    // afresh, and the sums it kept up to date through the step would no longer be tested.
    auto kept = db->SumCountableUnreadBySpace(nullptr);
    ASSERT_TRUE(kept) << errs::Text(kept.error());
    // Writes to a table of its own, so the conversations stay as they are. The CREATE changes
    // something just the first time; the inserted row makes sure that there is a real commit on
    // each pass.
    Raw("CREATE TABLE IF NOT EXISTS recount (n INTEGER); INSERT INTO recount VALUES (" + std::to_string(++bump) + ");");
    auto whole = db->SumCountableUnreadBySpace(nullptr);
    ASSERT_TRUE(whole) << errs::Text(whole.error());
    EXPECT_EQ(*kept, *whole);
    if (step.expected) {
      EXPECT_EQ(*kept, *step.expected);
    }
  }
}

// ---- addressing -------------------------------------------------------------------------------

TEST_F(Conversations, MemosLiveInMainWhateverTheCallsSpace) {
  auto s1 = CtxBoundTo("s1");
  auto memo = Conv("s1", "memos", 200, 10);
  memo.LocalDraftText = "draft";
  memo.LocalDraftTextTime = 5;
  ASSERT_EQ(db->InsertConversation(s1, memo), nullptr);
  // The insert writes the space it chose back into the caller's row. For memos that is "main" even
  // though both the row and the call named s1; for the peer below, the empty space becomes the one
  // of the call.
  EXPECT_EQ(memo.SpaceId, "main");
  auto chat = Conv("", "peer", 100, 10);
  ASSERT_EQ(db->InsertConversation(s1, chat), nullptr);
  EXPECT_EQ(chat.SpaceId, "s1");

  EXPECT_TRUE(db->GetConversation(s1, "memos", 200));
  // From s2 the memos row is found, since every space shares the one in "main", while the peer
  // stored in s1 is not.
  EXPECT_TRUE(db->ConversationIfExists(CtxBoundTo("s2"), "memos", 200).value());
  EXPECT_FALSE(db->ConversationIfExists(CtxBoundTo("s2"), "peer", 100).value());

  // The draft and pin statements address memos in "main" too.
  ASSERT_EQ(db->SetConversationDraftDB(s1, "memos", 200, "new draft"), nullptr);
  EXPECT_EQ(Get("main", "memos", 200).LocalDraftText, "new draft");
  EXPECT_EQ(Get("main", "memos", 200).LocalDraftTextTime, 1700000000123);
  // The last argument is the pin value to store, so passing 1 pins the conversation despite the
  // method's name.
  ASSERT_EQ(db->UnPinConversation(s1, "memos", 200, 1), nullptr);
  EXPECT_EQ(Get("main", "memos", 200).IsPinned, 1);
  ASSERT_EQ(db->RemoveConversationDraft(s1, "memos", 200, ""), nullptr);
  EXPECT_EQ(Get("main", "memos", 200).LocalDraftTextTime, 0);

  // A draft for a conversation that does not exist is an error; no row is created for it.
  auto err = db->SetConversationDraftDB(s1, "nobody", 100, "x");
  EXPECT_TRUE(PlainContains(err, "RowsAffected == 0 no update")) << Plain(err);
}

// A memo row found in the call's space (left by an older store) is read where memos are addressed:
// in "main".
TEST_F(Conversations, AMemoFoundByUniqueIdIsReadFromMain) {
  // Planted by SQL, since InsertConversation would have put the row into "main".
  Raw("INSERT INTO local_conversations_v2 (space_id, conv_id, conv_type, show_name) VALUES ('s1', 'memos', 200, 'in s1')");
  auto s1 = CtxBoundTo("s1");
  // The id does match the planted row, but the row is then read from "main", where there is none
  // yet. The single lookup answers "not found", and the lookup of several ids leaves the id out.
  auto none = db->GetConversationByUniqueId(s1, "s1|200|memos");
  ASSERT_FALSE(none);
  EXPECT_TRUE(errs::Is(none.error(), errs::ErrRecordNotFound()));
  EXPECT_TRUE(ConvIds(db->GetMultipleConversationDB(s1, {"s1|200|memos"})).empty());

  auto memo = Conv("main", "memos", 200);
  memo.ShowName = "in main";
  ASSERT_EQ(db->InsertConversation(s1, memo), nullptr);
  EXPECT_EQ(db->GetConversationByUniqueId(s1, "s1|200|memos").value().ShowName, "in main");
  EXPECT_EQ(db->GetConversationByUniqueId(CtxBoundTo("main"), "main|200|memos").value().ShowName, "in main");
  auto both = db->GetMultipleConversationDB(s1, {"s1|200|memos"});
  ASSERT_TRUE(both && both->size() == 1u);
  EXPECT_EQ((*both)[0].ShowName, "in main");
}

TEST_F(Conversations, SingleRowReadsAndMissingRows) {
  // The same conversation id in several spaces makes a read or delete that ignores the space
  // visible: the send times 10, 20 and 30 tell the rows apart.
  Insert({Conv("s1", "peer", 100, 10), Conv("s2", "peer", 100, 20), Conv("a0", "peer", 100, 30)});
  auto missing = db->GetConversation(CtxBoundTo("s1"), "nobody", 100);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errs::Is(missing.error(), errs::ErrRecordNotFound()));
  EXPECT_TRUE(PlainContains(missing.error(), "GetConversation failed"));

  auto byUser = db->GetConversationByUserID(CtxBoundTo("s2"), "peer");
  ASSERT_TRUE(byUser);
  EXPECT_EQ(byUser->LastMsgSendTime, 20);
  // Unlike GetConversation, this read answers a missing row with a default one and no error, so
  // callers must look at the content to tell whether it exists.
  EXPECT_EQ(db->GetConversationByUserID(CtxBoundTo("s3"), "peer").value(), LocalConversation{});

  auto any = db->GetConversationAnySpace(nullptr, "peer", 100);
  // Two levels to check: the outer result says whether the read worked, the inner value whether a
  // row was found. With "peer" in several spaces the answer is fixed to "a0".
  ASSERT_TRUE(any && *any);
  EXPECT_EQ((*any)->SpaceId, "a0");
  EXPECT_FALSE(db->GetConversationAnySpace(nullptr, "nobody", 100).value());

  // Deleting a conversation that is not there succeeds, so a delete can be repeated without
  // special handling.
  EXPECT_EQ(db->DeleteConversation(CtxBoundTo("s1"), "nobody", 100), nullptr);
  ASSERT_EQ(db->DeleteConversation(CtxBoundTo("s1"), "peer", 100), nullptr);
  EXPECT_FALSE(db->ConversationIfExists(CtxBoundTo("s1"), "peer", 100).value());
  EXPECT_TRUE(db->ConversationIfExists(CtxBoundTo("s2"), "peer", 100).value());
  ASSERT_EQ(db->DeleteAllConversation(nullptr), nullptr);
  EXPECT_FALSE(db->GetConversationAnySpace(nullptr, "peer", 100).value());

  // Without a store at all: no row and no error for the any-space read, a clear error elsewhere.
  ASSERT_EQ(db->Close(nullptr), nullptr);
  EXPECT_FALSE(db->GetConversationAnySpace(nullptr, "peer", 100).value());
  EXPECT_FALSE(db->GetConversation(nullptr, "peer", 100));
}

TEST_F(Conversations, UniqueIdLookupsByKeyOrConversationId) {
  auto s1 = CtxBoundTo("s1");
  Insert({Conv("s1", "alice", 100, 1), Conv("s1", "g1", 101, 2), Conv("s2", "alice", 100, 3)});
  const std::string aliceId = constant::ConvUniqueId("s1", "me", "alice", 100);  // "s1|alice_me_100"
  const std::string groupId = constant::ConvUniqueId("s1", "me", "g1", 101);

  // Two forms of id name a row: space, conversation, user and type as in aliceId, or the key form
  // with space, type and conversation as in "s1|101|g1".
  EXPECT_EQ(db->GetConversationByUniqueId(s1, aliceId).value().ConvId, "alice");
  EXPECT_EQ(db->GetConversationByUniqueId(s1, "s1|101|g1").value().ConvId, "g1");
  // s2 has an "alice" of its own, but the id starts with s1, so a call bound to s2 must not answer
  // with either row.
  auto other = db->GetConversationByUniqueId(CtxBoundTo("s2"), aliceId);  // names s1's row: not in s2
  ASSERT_FALSE(other);
  EXPECT_TRUE(errs::Is(other.error(), errs::ErrRecordNotFound()));
  EXPECT_TRUE(PlainContains(other.error(), "GetConversationByUniqueId failed"));
  EXPECT_FALSE(db->GetConversationByUniqueId(s1, ""));

  // The result follows the requested ids: unknown ones are skipped without an error, and an id
  // asked for twice gives its row twice.
  EXPECT_EQ(ConvIds(db->GetMultipleConversationDB(s1, {groupId, "unknown", aliceId, groupId})),
            (std::vector<std::string>{"g1", "alice", "g1"}));

  // Both id forms may be mixed in one call, and the unknown id does not stop the others from being
  // updated. The "alice" in s2 stays at 0 because the ids are resolved within the call's space.
  ASSERT_EQ(db->SetMultipleConversationRecvMsgOpt(s1, {aliceId, "unknown", "s1|101|g1"}, 2), nullptr);
  EXPECT_EQ(Get("s1", "alice").RecvOpt, 2);
  EXPECT_EQ(Get("s1", "g1", 101).RecvOpt, 2);
  EXPECT_EQ(Get("s2", "alice").RecvOpt, 0);

  // The two full lists hold the same ids in a different order: here alice comes first, while
  // FindAllConversationConversationID puts g1, the one with the newer message, in front.
  EXPECT_EQ(db->GetAllConversationIDList(s1).value(), (std::vector<std::string>{aliceId, groupId}));
  EXPECT_EQ(db->GetAllSingleConversationIDList(s1).value(), std::vector<std::string>{aliceId});
  EXPECT_EQ(db->FindAllConversationConversationID(s1).value(), (std::vector<std::string>{groupId, aliceId}));
}

// Lookups by unique id read the rows the id can name by key; they answer as a scan of the space's
// keys would (the first row, by conversation id and type, that the id names), for every form.
TEST_F(Conversations, UniqueIdLookupsAgreeWithAScanOfTheSpace) {
  // The conversation ids contain the separators, the user name and even digits that look like a
  // type, so an id cannot be split in one obvious way. A lookup that cuts at the first separator
  // would go wrong on several of them.
  std::vector<LocalConversation> rows = {
      Conv("s1", "alice", 100), Conv("s1", "zz", 100),       Conv("s1", "ab", 100),   Conv("s1", "me", 100),
      Conv("s1", "me_x", 100),  Conv("s1", "x_me", 100),     Conv("s1", "a_me", 100), Conv("s1", "", 100),
      Conv("s1", "g_1", 101),   Conv("s1", "bc", 202),       Conv("s1", "n1", 201),   Conv("s1", "neg", -5),
      Conv("s1", "p|q", 100),   Conv("s1", "x_me_100", 100), Conv("s1", "100|x", 100),  // one id names both
      Conv(" s1 ", "alice", 100), Conv("s2", "bob", 100),    Conv("s2", "g_1", 101),
  };
  Insert(rows);
  // Near misses and odd spellings: leading zeros or a sign in the type, blanks, another case,
  // missing parts. The test does not say which of them match; MatchesLookupId decides that below.
  std::vector<std::string> ids = {"s1|0100|alice", "s1|100|alice ", "S1|100|alice", "|100|alice", "alice_me_100",
                                  "s1|alice_me_100x", "s1|", "s1|_", "_100", "s1|100|x_me_100", "s1|me_me_100",
                                  "s1|+100|alice", "s1|100|", "s1|_me_100"};
  for (const auto& r : rows) {
    ids.push_back(r.Key());
    // Both the id for the store's user "me" and one for a different user are tried, since the user
    // name is part of this form.
    ids.push_back(constant::ConvUniqueId(r.SpaceId, "me", r.ConvId, r.ConvType));
    ids.push_back(constant::ConvUniqueId(r.SpaceId, "someone", r.ConvId, r.ConvType));
  }
  auto space = db->GetAllConversations(CtxBoundTo("s1")).value();
  // The reference scan stops at the first match, so the rows must be in the order that decides
  // between several matches: conversation id, then type.
  std::sort(space.begin(), space.end(),
            [](const auto& a, const auto& b) { return std::tie(a.ConvId, a.ConvType) < std::tie(b.ConvId, b.ConvType); });
  std::vector<std::string> wantAll;
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    const LocalConversation* want = nullptr;
    for (const auto& r : space) {
      if (r.MatchesLookupId(id, "me")) {
        want = &r;
        break;
      }
    }
    // The indexed lookup must agree with the scan on whether there is a match as well as on which
    // row it is. Misses add nothing to wantAll, just as the lookup of several ids leaves them out.
    auto got = db->GetConversationByUniqueId(CtxBoundTo("s1"), id);
    ASSERT_EQ(got.has_value(), want != nullptr);
    if (!want) continue;
    EXPECT_EQ(got->ConvId, want->ConvId);
    EXPECT_EQ(got->ConvType, want->ConvType);
    wantAll.push_back(want->ConvId);
  }
  EXPECT_EQ(ConvIds(db->GetMultipleConversationDB(CtxBoundTo("s1"), ids)), wantAll);
  // Read as a key, this id names conversation "x_me_100" of type 100. Read in the other form, it
  // names "100|x" with user "me" and type 100. Both are stored, and "100|x" wins because it sorts
  // first.
  EXPECT_EQ(db->GetConversationByUniqueId(CtxBoundTo("s1"), "s1|100|x_me_100").value().ConvId, "100|x");
}

// The keyword is matched literally in every space: its % and _ are no wildcards.
TEST_F(Conversations, SearchMatchesShowNameLiterallyInEverySpace) {
  auto a = Conv("s1", "a", 100, 1);
  a.ShowName = "Team_Alpha";
  auto b = Conv("s2", "b", 100, 2);
  b.ShowName = "teamXalpha";
  auto c = Conv("s2", "c", 100, 3);
  c.ShowName = "Beta";
  auto d = Conv("s1", "d", 100, 4);
  d.ShowName = "50% off";
  auto e = Conv("s2", "e", 100, 5);
  e.ShowName = "50 apples";
  auto f = Conv("s1", "f", 100, 6);
  f.ShowName = "back\\slash";
  Insert({a, b, c, d, e, f});
  // As a wildcard, "50%" would also find "50 apples", and "team_alpha" would also find
  // "teamXalpha". Letter case is ignored, so "BETA" finds "Beta". Several hits come newest first:
  // "50" gives e (time 5) before d (time 4).
  struct Case {
    const char* keyword;
    std::vector<std::string> want;
  } cases[] = {{"team_alpha", {"a"}}, {"50%", {"d"}}, {"50", {"e", "d"}},     {"BETA", {"c"}},
               {"gamma", {}},         {"k\\s", {"f"}}, {"%", {"d"}},         {"_", {"a"}}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.keyword);
    EXPECT_EQ(ConvIds(db->SearchConversations(nullptr, tc.keyword)), tc.want);
  }
}

// ---- inserts ----------------------------------------------------------------------------------

TEST_F(Conversations, BatchInsertIsAllOrNothing) {
  std::vector<LocalConversation> rows;
  for (int i = 0; i < 450; ++i) rows.push_back(Conv("", "c" + std::to_string(i), 100, i + 1));
  rows.push_back(rows[3]);  // a duplicate in the third chunk
  // By the time the repeated key is reached, hundreds of valid rows precede it. The table must
  // still be empty afterwards, so the chunks have to share one transaction.
  auto err = db->BatchInsertConversationList(nullptr, rows);
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(PlainContains(err, "BatchInsertConversationList failed"));
  EXPECT_TRUE(db->GetAllConversations(nullptr).value().empty());
  rows.pop_back();
  ASSERT_EQ(db->BatchInsertConversationList(nullptr, rows), nullptr);
  EXPECT_EQ(db->GetAllConversations(nullptr).value().size(), 450u);
  std::vector<LocalConversation> none;
  EXPECT_EQ(db->BatchInsertConversationList(nullptr, none), nullptr);

  // Inserting a stored key again is an error and does not overwrite the row.
  auto dup = Conv("", "c1", 100);
  EXPECT_TRUE(PlainContains(db->InsertConversation(nullptr, dup), "InsertConversation failed"));
}

TEST_F(Conversations, UpdateOrCreateInsertsOnlyNewConversations) {
  auto existing = Conv("", "old", 100, 10);
  existing.ShowName = "kept";
  existing.MaxUiSeq = 7;
  Insert({existing, Conv("main", "memos", 200, 5)});

  auto changed = Conv("", "old", 100, 99);
  changed.ShowName = "ignored";
  auto fresh = Conv("", "new", 101, 20);
  auto memoAgain = Conv("", "memos", 200, 6);  // lives in "main", not in the call's space
  // "old" exists and must keep its name and times. "new" appears twice, and the second copy is
  // skipped instead of failing the call on a repeated key. The memos row has to be looked up in
  // "main" to be recognised as existing.
  std::vector<LocalConversation> list = {changed, fresh, fresh, memoAgain};
  ASSERT_EQ(db->UpdateOrCreateConversations(CtxBoundTo("main"), list), nullptr);
  // The same memos row from a call in s1: checking s1 alone would take it for new and then collide
  // with the one in "main".
  auto s1List = std::vector<LocalConversation>{Conv("", "s1-new", 100, 1), memoAgain};
  ASSERT_EQ(db->UpdateOrCreateConversations(CtxBoundTo("s1"), s1List), nullptr);

  auto kept = Get("main", "old");
  existing.SpaceId = "main";
  EXPECT_EQ(kept, existing);
  EXPECT_EQ(Get("main", "new", 101).LastMsgSendTime, 20);
  EXPECT_EQ(Get("main", "memos", 200).LastMsgSendTime, 5);
  EXPECT_EQ(Get("s1", "s1-new").LastMsgSendTime, 1);
}

// ---- updates ----------------------------------------------------------------------------------

TEST_F(Conversations, UpdateConversationTouchesOnlyNonZeroColumnsOfOneRow) {
  auto row = Conv("s1", "peer", 100, 10);
  row.IsPinned = 1;
  row.ShowName = "Peer";
  Insert({row, Conv("s2", "peer", 100, 10)});

  // The row has no space, so the context picks s1. Its send time and pin are zero and are left out
  // of the update, which is why the stored 10 and 1 survive.
  auto change = Conv("", "peer", 100);
  change.ShowName = "Renamed";
  change.MaxUiSeq = 30;
  ASSERT_EQ(db->UpdateConversation(CtxBoundTo("s1"), change), nullptr);
  auto got = Get("s1", "peer");
  EXPECT_EQ(got.ShowName, "Renamed");
  EXPECT_EQ(got.MaxUiSeq, 30);
  EXPECT_EQ(got.IsPinned, 1);
  EXPECT_EQ(got.LastMsgSendTime, 10);
  EXPECT_EQ(Get("s2", "peer").ShowName, "");

  // Zero values are not written: nothing to set is "no update"; UpdateColumnsConversation can clear.
  auto zero = Conv("s1", "peer", 100);
  // The row exists, but the change holds nothing besides its key. With no column to set, the call
  // reports the same error as for a missing row.
  auto err = db->UpdateConversation(nullptr, zero);
  EXPECT_EQ(Plain(err), "RowsAffected == 0 no update");
  // The column map writes the values it is given, zeros and empty text included, so this is the
  // way to unpin or to clear a name.
  ASSERT_EQ(db->UpdateColumnsConversation(CtxBoundTo("s1"), "peer", 100,
                                          {{"is_pinned", 0}, {"show_name", ""}, {"mark_unread", true}}),
            nullptr);
  got = Get("s1", "peer");
  EXPECT_EQ(got.IsPinned, 0);
  EXPECT_EQ(got.ShowName, "");
  EXPECT_TRUE(got.MarkUnread);

  // A row without its key is refused instead of widening the update.
  for (auto bad : {Conv("s1", "", 100), Conv("s1", "peer", 0)}) {
    bad.ShowName = "x";
    auto e = db->UpdateConversation(nullptr, bad);
    auto code = errs::AsCodeError(e);
    ASSERT_TRUE(code) << errs::Text(e);
    EXPECT_EQ(code->Code(), 1001);
  }
  auto missing = Conv("s1", "nobody", 100);
  missing.ShowName = "x";
  EXPECT_EQ(Plain(db->UpdateConversation(nullptr, missing)), "RowsAffected == 0 no update");
}

TEST_F(Conversations, UpdateColumnsAcceptsOnlyModelColumns) {
  Insert({Conv("", "peer", 100, 10)});
  // One unknown column refuses the whole map, so the valid show_name is not written either. Column
  // names become part of the SQL text and cannot be bound like values, hence the check against the
  // model.
  auto err = db->UpdateColumnsConversation(nullptr, "peer", 100, {{"show_name", "x"}, {"show_name = 1; --", 1}});
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(errs::AsCodeError(err)->Code(), 1001);
  EXPECT_EQ(Get("main", "peer").ShowName, "");

  // A missing row is a "not found" error here, wrapped in the "no update" text, so callers can
  // test for it by kind.
  auto missing = db->UpdateColumnsConversation(nullptr, "nobody", 100, {{"show_name", "x"}});
  EXPECT_TRUE(errs::Is(missing, errs::ErrRecordNotFound()));
  EXPECT_TRUE(PlainContains(missing, "no update"));

  // The column check comes before anything touches the database.
  ASSERT_EQ(db->Close(nullptr), nullptr);
  EXPECT_EQ(errs::AsCodeError(db->UpdateColumnsConversation(nullptr, "peer", 100, {{"bogus", 1}}))->Code(), 1001);
}

TEST_F(Conversations, BatchUpdateWithAMissingRowStoresNothing) {
  Insert({Conv("", "a", 100, 1), Conv("", "b", 100, 1)});
  std::vector<LocalConversation> list;
  // The missing row comes last, after "a" and "b" could be updated. Their empty names afterwards
  // show that the earlier updates were rolled back.
  for (const char* id : {"a", "b", "missing"}) {
    auto row = Conv("", id, 100);
    row.ShowName = std::string("name-") + id;
    list.push_back(row);
  }
  auto err = db->BatchUpdateConversationList(nullptr, list);
  EXPECT_TRUE(PlainContains(err, "no update BatchUpdateConversationList failed")) << Plain(err);
  EXPECT_EQ(Get("main", "a").ShowName, "");
  EXPECT_EQ(Get("main", "b").ShowName, "");
  list.pop_back();
  ASSERT_EQ(db->BatchUpdateConversationList(nullptr, list), nullptr);
  EXPECT_EQ(Get("main", "b").ShowName, "name-b");
}

TEST_F(Conversations, SyncUpdateOverwritesServerColumnsOfItsOwnSpaceOnly) {
  auto stored = Conv("s1", "g", 101, 10);
  stored.ShowName = "Group";
  stored.LastMessage = "{\"text\":\"hi\"}";
  stored.IsPinned = 1;
  stored.RecvOpt = 1;
  stored.JoinUiSeq = 3;
  stored.LocalDraftText = "draft";
  stored.LocalEx = "ex";
  // Copied before the insert with just the space changed, so it can later be compared as a whole
  // row to show that the sync left s2 alone.
  auto otherSpace = stored;
  otherSpace.SpaceId = "s2";
  Insert({stored, otherSpace});

  // The fields left at zero here matter as much as the set ones: pin and receive option must be
  // overwritten with 0, while draft, join position and send time must keep their stored values.
  // The name is set, but must not be taken over.
  auto sync = Conv("", "g", 101);
  sync.MaxUiSeq = 40;
  sync.DelUiSeq = 40;
  sync.ReadUiSeq = 12;
  sync.ShowName = "ignored";
  ASSERT_EQ(db->UpdateConversationForSync(CtxBoundTo("s1"), sync), nullptr);

  auto got = Get("s1", "g", 101);
  EXPECT_EQ(got.IsPinned, 0);  // zero values are written
  EXPECT_EQ(got.RecvOpt, 0);
  EXPECT_EQ(got.MaxUiSeq, 40);
  EXPECT_EQ(got.ReadUiSeq, 12);
  // The last message is cleared because DelUiSeq 40 reaches MaxUiSeq 40. Further down 39 does not
  // reach it, and the message stays.
  EXPECT_EQ(got.LastMessage, "");  // everything deleted up to the newest message
  EXPECT_EQ(got.ShowName, "Group");
  EXPECT_EQ(got.JoinUiSeq, 3);
  EXPECT_EQ(got.LastMsgSendTime, 10);
  EXPECT_EQ(got.LocalDraftText, "draft");
  EXPECT_EQ(got.LocalEx, "ex");
  EXPECT_EQ(Get("s2", "g", 101), otherSpace);

  sync.DelUiSeq = 39;
  // With no context the space in the row itself picks the row to update.
  sync.SpaceId = "s2";
  ASSERT_EQ(db->UpdateConversationForSync(nullptr, sync), nullptr);
  EXPECT_EQ(Get("s2", "g", 101).LastMessage, stored.LastMessage);
  EXPECT_EQ(Plain(db->UpdateConversationForSync(nullptr, Conv("s9", "g", 101))), "RowsAffected == 0 no update");
}

TEST_F(Conversations, UpdateAllNarrowsToTemplateKeyAndRefusesAConversationId) {
  Insert({Conv("s1", "a", 100, 1), Conv("s1", "b", 101, 1), Conv("s2", "c", 100, 1)});
  // Space and type of the template select the rows, and its other non-zero fields are the values
  // to write. Of the three rows only "a" has both s1 and type 100; "b" differs in type and "c" in
  // space.
  auto tmpl = Conv("s1", "", 100);
  tmpl.Screenshot = 1;
  ASSERT_EQ(db->UpdateAllConversation(nullptr, tmpl), nullptr);
  EXPECT_EQ(Get("s1", "a").Screenshot, 1);
  EXPECT_EQ(Get("s1", "b", 101).Screenshot, 0);
  EXPECT_EQ(Get("s2", "c").Screenshot, 0);

  // An empty space and type 0 select nothing in particular, so the update reaches all spaces. The
  // null context does not narrow it to "main", unlike in the single-row calls.
  auto all = Conv("", "", 0);
  all.RecvOpt = 1;
  ASSERT_EQ(db->UpdateAllConversation(nullptr, all), nullptr);
  EXPECT_EQ(Get("s2", "c").RecvOpt, 1);

  // A template with a conversation id is refused rather than having the id ignored, which would
  // have changed far more rows than the one named.
  auto one = Conv("", "a", 0);
  one.RecvOpt = 2;
  EXPECT_EQ(Plain(db->UpdateAllConversation(nullptr, one)),
            "not update all conversation UpdateAllConversation failed");
  EXPECT_EQ(Get("s1", "a").RecvOpt, 1);
}

TEST_F(Conversations, ResetClearDraftAndPin) {
  auto row = Conv("", "peer", 100, 10);
  row.LastMessage = "last";
  row.MaxUiSeq = 40;
  row.MaxTSeq = 90;
  row.MarkUnread = true;
  row.LocalDraftText = "draft";
  row.LocalDraftTextTime = 77;
  Insert({row});

  // Pin and draft time are linked: changing the pin drops the time if the draft is empty and keeps
  // it otherwise. The draft here has text, so 77 stays; the empty case follows after the clear.
  ASSERT_EQ(db->UnPinConversation(nullptr, "peer", 100, 0), nullptr);
  EXPECT_EQ(Get("main", "peer").LocalDraftTextTime, 77);  // a draft keeps its time

  // Clearing moves the self-clear positions up to the newest ones (40 and 90), so what has arrived
  // so far counts as removed. The send time stays at 10.
  ASSERT_EQ(db->ClearConversation(nullptr, "peer", 100), nullptr);
  auto got = Get("main", "peer");
  EXPECT_EQ(got.SelfClearUiSeq, 40);
  EXPECT_EQ(got.SelfClearTSeq, 90);
  EXPECT_EQ(got.LastMessage, "");
  EXPECT_EQ(got.LocalDraftText, "");
  EXPECT_EQ(got.LocalDraftTextTime, 0);
  EXPECT_FALSE(got.MarkUnread);
  EXPECT_EQ(got.LastMsgSendTime, 10);
  auto missing = db->ClearConversation(nullptr, "nobody", 100);
  EXPECT_TRUE(errs::Is(missing, errs::ErrRecordNotFound()));
  EXPECT_TRUE(PlainContains(missing, "ClearConversation failed"));

  // The clear above has already set the draft time to 0. A non-zero value is needed again, or the
  // check after the pin change would pass without anything happening.
  ASSERT_EQ(db->UpdateColumnsConversation(nullptr, "peer", 100, {{"local_draft_text_time", 5}}), nullptr);
  ASSERT_EQ(db->UnPinConversation(nullptr, "peer", 100, 1), nullptr);
  got = Get("main", "peer");
  EXPECT_EQ(got.IsPinned, 1);
  EXPECT_EQ(got.LocalDraftTextTime, 0);  // an empty draft loses its time

  // Gives the reset a draft to remove. Unlike a clear, a reset also sets the send time to 0, which
  // takes the conversation out of the paged list.
  ASSERT_EQ(db->SetConversationDraftDB(nullptr, "peer", 100, "again"), nullptr);
  ASSERT_EQ(db->ResetConversation(nullptr, "peer", 100), nullptr);
  got = Get("main", "peer");
  EXPECT_EQ(got.LastMsgSendTime, 0);
  EXPECT_EQ(got.LocalDraftText, "");
  EXPECT_EQ(got.LocalDraftTextTime, 0);
  EXPECT_EQ(Plain(db->ResetConversation(nullptr, "nobody", 100)), "RowsAffected == 0 no update");

  // Resetting all works while a row exists. Once the table is empty, the same call touches nothing
  // and reports "no update".
  ASSERT_EQ(db->ResetAllConversation(nullptr), nullptr);
  ASSERT_EQ(db->DeleteAllConversation(nullptr), nullptr);
  EXPECT_EQ(Plain(db->ResetAllConversation(nullptr)), "RowsAffected == 0 no update");
}

// A statement that fails is reported inside "no update", never hidden by it.
TEST_F(Conversations, FailedStatementsKeepTheirCause) {
  Insert({Conv("", "peer", 100, 10)});
  // The trigger makes an update of an existing row fail inside SQLite. Without it, a failed
  // statement could not be told apart from one that matched no row.
  Raw("CREATE TRIGGER refuse BEFORE UPDATE ON local_conversations_v2 BEGIN SELECT RAISE(ABORT, 'refused by trigger'); "
      "END;");
  auto change = Conv("", "peer", 100);
  change.ShowName = "x";
  auto err = db->UpdateConversation(nullptr, change);
  EXPECT_TRUE(PlainContains(err, "refused by trigger")) << Plain(err);
  // Reads from the cause outwards: the trigger's text, then the failed operation, then "no
  // update". A caller that sees "no update" can still find the real reason in the chain.
  EXPECT_TRUE(PlainContains(err, "UpdateConversation failed no update")) << Plain(err);

  err = db->UnPinConversation(nullptr, "peer", 100, 1);
  EXPECT_TRUE(PlainContains(err, "refused by trigger")) << Plain(err);
  err = db->SetMultipleConversationRecvMsgOpt(nullptr, {"main|100|peer"}, 1);
  EXPECT_TRUE(PlainContains(err, "refused by trigger SetMultipleConversationRecvMsgOpt failed")) << Plain(err);
}

TEST_F(Conversations, UnreadCounterOperationsAreNoOps) {
  Insert({Conv("", "peer", 100, 10)});
  // Unread numbers come from the stored positions and not from a counter, so these calls succeed
  // and change nothing. Comparing the whole row would reveal a write to any field.
  EXPECT_EQ(db->IncrConversationUnreadCount(nullptr, "peer", 100), nullptr);
  EXPECT_EQ(db->DecrConversationUnreadCount(nullptr, "peer", 100, 3), nullptr);
  EXPECT_EQ(Get("main", "peer"), Conv("main", "peer", 100, 10));
}

}  // namespace
}  // namespace pc::db
