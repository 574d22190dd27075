#include "store_fixture.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace pc::db {
namespace {

using testing::Contains;
using testing::CtxBoundTo;

using Entry = LocalFolderVisibleConvEntry;

Entry E(std::string folder, std::string conv, int16_t pinned, int64_t orderKey, int32_t unread = 0,
        int32_t recvOpt = 0, int32_t type = 3) {
  Entry e;
  e.FolderId = std::move(folder);
  e.ConvId = std::move(conv);
  e.ConvType = type;
  e.IsPinned = pinned;
  e.OrderKey = orderKey;
  e.CalcUnreadCount = unread;
  e.RecvOpt = recvOpt;
  return e;
}

std::vector<std::string> Ids(const Result<std::vector<Entry>>& rows) {
  EXPECT_TRUE(rows) << (rows ? "" : errs::Text(rows.error()));
  std::vector<std::string> ids;
  if (rows)
    for (const auto& r : *rows) ids.push_back(r.ConvId + (r.ConvType == 3 ? "" : "/" + std::to_string(r.ConvType)));
  return ids;
}

class FolderPage : public testing::StoreFixture {
 protected:
  void Put(const std::vector<Entry>& entries, Ctx ctx = nullptr) {
    for (const auto& e : entries) ASSERT_EQ(db->UpsertFolderConvRelationOnLock(ctx, e), nullptr);
  }
  // A (pin 1, key 50, c9), B (1, 50, c1), C (0, 90), D (0, 10).
  void PutAbcd(const std::string& folder) {
    Put({E(folder, "D", 0, 10), E(folder, "c9", 1, 50), E(folder, "C", 0, 90), E(folder, "c1", 1, 50)});
  }
};

TEST_F(FolderPage, ListOrderAnchorsCountsAndTail) {
  PutAbcd("f1");
  PutAbcd("all");
  EXPECT_EQ(Ids(db->ListFolderConvRelationsOnLock(nullptr, "f1", 0)), (std::vector<std::string>{"c9", "c1", "C", "D"}));
  EXPECT_EQ(Ids(db->ListFolderConvRelationsOnLock(nullptr, "f1", 2)), (std::vector<std::string>{"c9", "c1"}));
  EXPECT_EQ(Ids(db->ListFolderConvRelationsOnLock(nullptr, " ", -1)), (std::vector<std::string>{"c9", "c1", "C", "D"}));

  struct Case {
    const char* name;
    Entry anchor;
    std::vector<std::string> later;
  };
  const Case cases[] = {
      {"after A", E("", "c9", 1, 50), {"c1", "C", "D"}},
      {"after B", E("", "c1", 1, 50), {"C", "D"}},
      {"unstored pin 0 key 50", E("", "", 0, 50, 0, 0, 0), {"D"}},
      {"after D", E("", "D", 0, 10), {}},
      {"same id, higher type", E("", "c1", 1, 50, 0, 0, 4), {"c1", "C", "D"}},
      {"above everything", E("", "", 9, 0, 0, 0, 0), {"c9", "c1", "C", "D"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Ids(db->ListFolderConvRelationsLaterThanOnLock(nullptr, "f1", c.anchor, 0)), c.later);
    auto n = db->CountFolderConvRelationsLaterThanOnLock(nullptr, "f1", c.anchor);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, int64_t(c.later.size()));
  }
  EXPECT_EQ(Ids(db->ListFolderConvRelationsLaterThanOnLock(nullptr, "f1", E("", "c9", 1, 50), 1)),
            std::vector<std::string>{"c1"});

  EXPECT_EQ(*db->CountFolderConvRelationsOnLock(nullptr, "f1"), 4);
  auto tail = db->FindFolderConvRelationTailOnLock(nullptr, "f1");
  ASSERT_TRUE(tail && tail->has_value());
  EXPECT_EQ((*tail)->ConvId, "D");
  auto none = db->FindFolderConvRelationTailOnLock(nullptr, "empty");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

// Walking a folder page by page from the last entry of each page sees every entry exactly once, in
// list order, whatever the ties in pin and order key.
TEST_F(FolderPage, PagingFromAnchorsVisitsEveryEntryOnce) {
  std::vector<Entry> all;
  for (int i = 0; i < 157; ++i)
    all.push_back(E("f", "conv" + std::to_string(i % 40), int16_t(i % 3 == 0), (i * 7) % 11, 0, 0, 100 + i / 40));
  Put(all);
  auto full = Ids(db->ListFolderConvRelationsOnLock(nullptr, "f", 0));
  ASSERT_EQ(full.size(), all.size());

  std::vector<std::string> walked;
  auto page = db->ListFolderConvRelationsOnLock(nullptr, "f", 20);
  while (page && !page->empty()) {
    for (const auto& id : Ids(page)) walked.push_back(id);
    page = db->ListFolderConvRelationsLaterThanOnLock(nullptr, "f", page->back(), 20);
  }
  ASSERT_TRUE(page);
  EXPECT_EQ(walked, full);
}

// Every folder read seeks by space and folder: with many spaces an index led by the folder alone
// walks the other spaces' entries of the folder (and the muted-aware total every folder of every
// space), so a page would cost more the more spaces the account joined.
TEST_F(FolderPage, FolderReadsSeekBySpaceAndFolder) {
  const std::string later = " AND (is_pinned, order_key, conv_id, conv_type) < (?, ?, ?, ?)";
  const std::string base = "FROM `local_folder_visible_conv` WHERE space_id = ? AND folder_id = ?";
  const std::string order = " ORDER BY is_pinned DESC, order_key DESC, conv_id DESC, conv_type DESC";
  const sqlite::Values key{std::string("main"), std::string("all")};
  const sqlite::Values anchor{std::string("main"), std::string("all"), int64_t(0), int64_t(5), std::string("c"),
                              int64_t(1)};
  struct Case {
    const char* name;
    std::string sql;
    sqlite::Values args;
    const char* plan;
    size_t steps = 1;  // more than one: a sort step after the search
  } cases[] = {
      {"first page", "SELECT * " + base + order + " LIMIT 20 OFFSET 0", key,
       "idx_folder_relation_space_page (space_id=? AND folder_id=?)"},
      {"page after an anchor", "SELECT * " + base + later + order + " LIMIT 20 OFFSET 0", anchor,
       "idx_folder_relation_space_page (space_id=? AND folder_id=? AND (is_pinned,order_key,conv_id,conv_type)<"},
      {"count after an anchor", "SELECT COUNT(*) " + base + later, anchor,
       "COVERING INDEX idx_folder_relation_space_page (space_id=? AND folder_id=? AND (is_pinned,order_key,conv_id,"},
      {"tail", "SELECT * " + base + " ORDER BY is_pinned ASC, order_key ASC, conv_id ASC, conv_type ASC LIMIT 1",
       key, "idx_folder_relation_space_page (space_id=? AND folder_id=?)"},
      // Only the space's unread entries of the folder are sorted.
      {"unread tab page", "SELECT * " + base + " AND calc_unread_count > 0" + order + " LIMIT 20 OFFSET 0", key,
       "idx_folder_relation_space_unread (space_id=? AND folder_id=? AND calc_unread_count>?)", 2},
      {"unread count", "SELECT COUNT(1) " + base + " AND calc_unread_count > 0", key,
       "idx_folder_relation_space_unread (space_id=? AND folder_id=? AND calc_unread_count>?)"},
      // A page's rows by key: a seek per key, not a walk over the space's conversations.
      {"rows of a page", "SELECT * FROM `local_conversations_v2` WHERE space_id = ? AND conv_id IN (?,?) AND "
       "(conv_id,conv_type) IN (VALUES (?,?),(?,?))",
       {std::string("main"), std::string("a"), std::string("b"), std::string("a"), int64_t(100), std::string("b"),
        int64_t(101)},
       "sqlite_autoindex_local_conversations_v2_1 (space_id=? AND conv_id=?)", 3},
      {"unread total without muted",
       "SELECT COALESCE(SUM(calc_unread_count), 0) " + base + " AND recv_opt = ? AND calc_unread_count > 0",
       {std::string("main"), std::string("all"), int64_t(0)},
       "idx_folder_relation_space_unread (space_id=? AND folder_id=? AND calc_unread_count>?)"},
  };
  LocalConversation conv;
  conv.ConvId = "a";
  conv.ConvType = 100;
  ASSERT_EQ(db->InsertConversation(nullptr, conv), nullptr);  // the table exists from the first row on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> details;
    auto err = raw->Query("EXPLAIN QUERY PLAN " + c.sql, c.args, [&](const sqlite::Row& r) -> errs::Error {
      details.push_back(r.Text(3));
      return nullptr;
    });
    ASSERT_EQ(err, nullptr) << errs::Text(err);
    ASSERT_EQ(details.size(), c.steps) << ::testing::PrintToString(details);
    EXPECT_NE(details[0].find(c.plan), std::string::npos) << details[0];
  }
}

TEST_F(FolderPage, UnreadCountsPerFolderKind) {
  Put({E("all", "a", 0, 3, 3, 0), E("all", "b", 0, 2, 0, 0), E("all", "c", 0, 1, 5, 1)});
  Put({E("custom", "a", 0, 3, 3, 0), E("custom", "b", 0, 2, 0, 0), E("custom", "c", 0, 1, 5, 1)});
  struct Case {
    const char* folder;
    int32_t want;
  } cases[] = {{"all", 3}, {"", 3}, {"filter_unread", 2}, {" custom ", 2}, {"nothing", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto n = db->GetFolderConvUnreadCountOnLock(nullptr, c.folder);
    ASSERT_TRUE(n) << errs::Text(n.error());
    EXPECT_EQ(*n, c.want);
  }
  EXPECT_EQ(*db->GetTotalUnreadMsgCountDB(nullptr), 3);
  EXPECT_EQ(*db->GetTotalUnreadMsgCountNewerDB(nullptr), 3);
  EXPECT_EQ(Ids(db->ListFolderConvRelationsOnLock(nullptr, "filter_unread", 0)), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(*db->CountFolderConvRelationsOnLock(nullptr, "filter_unread"), 2);
}

// Sums that would pass the 32-bit range answer the largest count instead of wrapping negative.
TEST_F(FolderPage, UnreadTotalIsClampedToThirtyTwoBits) {
  Put({E("all", "a", 0, 3, 2147483647, 0), E("all", "b", 0, 2, 2147483647, 0)});
  EXPECT_EQ(*db->GetTotalUnreadMsgCountDB(nullptr), 2147483647);
}

TEST_F(FolderPage, UpsertFindAndDeleteStayInTheCallSpace) {
  Ctx s1 = CtxBoundTo("s1");
  Put({E("all", "x", 0, 1), E("f", "x", 0, 1), E("f", "y", 0, 2)}, s1);
  Put({E("f", "x", 0, 1)});  // "main"

  auto upd = E("f", "x", 1, 99, 4, 1);
  ASSERT_EQ(db->UpsertFolderConvRelationOnLock(s1, upd), nullptr);
  auto found = db->FindFolderConvRelationOnLock(s1, "f", "x", 3);
  ASSERT_TRUE(found && found->has_value());
  upd.SpaceId = "s1";
  EXPECT_EQ(**found, upd);
  // "filter_unread" finds in "all" without the unread condition.
  auto inAll = db->FindFolderConvRelationOnLock(s1, "filter_unread", "x", 3);
  ASSERT_TRUE(inAll && inAll->has_value());
  EXPECT_EQ((*inAll)->FolderId, "all");
  auto missing = db->FindFolderConvRelationOnLock(s1, "f", "x", 4);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  ASSERT_EQ(db->DeleteFolderConvRelationOnLock(s1, "f", "y", 3), nullptr);
  EXPECT_EQ(Ids(db->ListFolderConvRelationsOnLock(s1, "f", 0)), std::vector<std::string>{"x"});
  ASSERT_EQ(db->DeleteFolderConvRelationsByConvOnLock(s1, "x", 3), nullptr);
  EXPECT_EQ(*db->CountFolderConvRelationsOnLock(s1, "f"), 0);
  EXPECT_EQ(*db->CountFolderConvRelationsOnLock(s1, "all"), 0);
  EXPECT_EQ(*db->CountFolderConvRelationsOnLock(nullptr, "f"), 1);  // other space untouched
}

TEST_F(FolderPage, ReplaceSwapsTheFolderAndLeavesOthers) {
  PutAbcd("f1");
  PutAbcd("f2");
  auto entry = E("f1", "new", 0, 5);
  entry.SpaceId = "  ";
  ASSERT_EQ(db->ReplaceFolderConvRelationsOnLock(nullptr, "f1", {entry}), nullptr);
  EXPECT_EQ(Ids(db->ListFolderConvRelationsOnLock(nullptr, "f1", 0)), std::vector<std::string>{"new"});
  EXPECT_EQ(db->FindFolderConvRelationOnLock(nullptr, "f1", "new", 3)->value().SpaceId, "main");
  EXPECT_EQ(*db->CountFolderConvRelationsOnLock(nullptr, "f2"), 4);

  ASSERT_EQ(db->ReplaceFolderConvRelationsOnLock(nullptr, "f2", {}), nullptr);
  EXPECT_EQ(*db->CountFolderConvRelationsOnLock(nullptr, "f2"), 0);
}

// One transaction: a failing save leaves the folder exactly as it was.
TEST_F(FolderPage, FailedReplaceLeavesTheFolderWhole) {
  PutAbcd("f1");
  FailInsertsWhere("local_folder_visible_conv", "conv_id", "bad");
  auto err = db->ReplaceFolderConvRelationsOnLock(nullptr, "f1", {E("f1", "good", 0, 1), E("f1", "bad", 0, 2)});
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(Contains(err, "ReplaceFolderConvRelations save failed")) << errs::Text(err);
  EXPECT_EQ(Ids(db->ListFolderConvRelationsOnLock(nullptr, "f1", 0)), (std::vector<std::string>{"c9", "c1", "C", "D"}));
}

// A merge writes its entries in one transaction, yet a failing entry is ignored and undoes none of
// the others: a statement that fails undoes only itself, and a failure that ends the whole
// transaction has every entry written again on its own.
TEST_F(FolderPage, ManyUpsertsKeepEveryEntryButTheFailingOne) {
  struct Case {
    const char* name;
    const char* raise;  // how the injected failure ends
  };
  const Case cases[] = {{"statement undone", "ABORT"}, {"transaction ended", "ROLLBACK"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(db->ReplaceFolderConvRelationsOnLock(nullptr, "f1", {E("f1", "old", 0, 1)}), nullptr);
    Exec(std::string("CREATE TRIGGER fail_many BEFORE INSERT ON `local_folder_visible_conv` WHEN NEW.`conv_id` = 'bad' "
                     "BEGIN SELECT RAISE(") + c.raise + ", 'injected failure'); END");
    auto written = db->UpsertFolderConvRelationsOnLock(
        nullptr, {E("f1", "a", 0, 5), E("f1", "bad", 0, 4), E("f1", "old", 1, 9), E("f1", "b", 0, 3)});
    Exec("DROP TRIGGER fail_many");
    ASSERT_TRUE(written) << errs::Text(written.error());
    EXPECT_EQ(*written, 3u);
    EXPECT_EQ(Ids(db->ListFolderConvRelationsOnLock(nullptr, "f1", 0)), (std::vector<std::string>{"old", "a", "b"}));
    EXPECT_EQ(db->FindFolderConvRelationOnLock(nullptr, "f1", "old", 3)->value().OrderKey, 9);
  }
  auto none = db->UpsertFolderConvRelationsOnLock(nullptr, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
}

// A merge's entries and the paging states after them share one transaction, and neither kind of
// failing row undoes another: the entries and the other state are stored however the failure ends.
TEST_F(FolderPage, AMergeWriteKeepsEntriesAndStatesButTheFailingOne) {
  const auto state = [](const char* folder, int64_t baseline) {
    LocalFolderConvPageState s;
    s.SpaceId = "main";
    s.FolderId = folder;
    s.Baseline = baseline;
    return s;
  };
  struct Case {
    const char* name;
    const char* raise;
  };
  const Case cases[] = {{"statement undone", "ABORT"}, {"transaction ended", "ROLLBACK"}};
  int64_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    ASSERT_EQ(db->ReplaceFolderConvRelationsOnLock(nullptr, "f1", {}), nullptr);
    Exec(std::string("CREATE TRIGGER fail_state BEFORE INSERT ON `local_folder_conv_page_state` WHEN NEW.`folder_id` = "
                     "'bad' BEGIN SELECT RAISE(") + c.raise + ", 'injected failure'); END");
    auto written = db->WriteFolderMergeOnLock(nullptr, {E("f1", "a", 0, 5), E("f2", "b", 0, 3)},
                                              {state("bad", round), state("f1", round)});
    Exec("DROP TRIGGER fail_state");
    EXPECT_EQ(written.entries, 2u);
    EXPECT_EQ(written.entryError, nullptr);
    EXPECT_NE(written.stateError, nullptr);
    EXPECT_EQ(Ids(db->ListFolderConvRelationsOnLock(nullptr, "f1", 0)), (std::vector<std::string>{"a"}));
    EXPECT_EQ(Ids(db->ListFolderConvRelationsOnLock(nullptr, "f2", 0)), (std::vector<std::string>{"b"}));
    auto kept = db->GetFolderConvPageStateOnLock(nullptr, "main", "f1");
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ((*kept)->Baseline, round);
    auto refused = db->GetFolderConvPageStateOnLock(nullptr, "main", "bad");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->has_value());
  }
  const auto none = db->WriteFolderMergeOnLock(nullptr, {}, {});
  EXPECT_EQ(none.entries, 0u);
  EXPECT_EQ(none.entryError, nullptr);
  EXPECT_EQ(none.stateError, nullptr);
}

// The tail of a folder read several entries deep, the last first, as the list order ends.
TEST_F(FolderPage, TheTailReadsTheListsLastEntriesLastFirst) {
  PutAbcd("f1");
  EXPECT_EQ(Ids(db->ListFolderConvRelationTailOnLock(nullptr, "f1", 3)), (std::vector<std::string>{"D", "C", "c1"}));
  EXPECT_EQ(Ids(db->ListFolderConvRelationTailOnLock(nullptr, "f1", 9)), (std::vector<std::string>{"D", "C", "c1", "c9"}));
  EXPECT_EQ(Ids(db->ListFolderConvRelationTailOnLock(nullptr, "empty", 2)), (std::vector<std::string>{}));
}

// A folder's entry and tail are read beside a write that holds the store: on the same thread, in
// the middle of it, they answer the last commit instead of waiting for the write to end.
TEST_F(FolderPage, EntryAndTailReadsGoOnBesideARunningWrite) {
  PutAbcd("f1");
  std::optional<Entry> entry;
  std::vector<std::string> tail;
  bool ran = false;
  ASSERT_EQ(db->UpdateSyncWatermark(nullptr,
                                    [&](SyncWatermark&) {
                                      ran = true;
                                      auto found = db->FindFolderConvRelationOnLock(nullptr, "f1", "C", 3);
                                      if (found && *found) entry = **found;
                                      tail = Ids(db->ListFolderConvRelationTailOnLock(nullptr, "f1", 2));
                                      auto last = db->FindFolderConvRelationTailOnLock(nullptr, "f1");
                                      if (last && *last) tail.push_back((*last)->ConvId);
                                      return false;
                                    }),
            nullptr);
  ASSERT_TRUE(ran);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->OrderKey, 90);
  EXPECT_EQ(tail, (std::vector<std::string>{"D", "C", "D"}));
}

// A close waits for the running write; a read that the write makes beside itself meanwhile must not
// wait for the close (it would never come: the close waits for the write). The pause only gives the
// close time to reach the store's locks; a sound store passes however long it is.
TEST_F(FolderPage, AReadBesideTheWriterGoesOnWhileTheStoreCloses) {
  PutAbcd("f1");
  std::thread closer;
  std::atomic<bool> closed{false};
  std::optional<Entry> entry;
  ASSERT_EQ(db->UpdateSyncWatermark(nullptr,
                                    [&](SyncWatermark&) {
                                      closer = std::thread([&] {
                                        EXPECT_EQ(db->Close(nullptr), nullptr);
                                        closed = true;
                                      });
                                      std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                      auto found = db->FindFolderConvRelationOnLock(nullptr, "f1", "C", 3);
                                      if (found && *found) entry = **found;
                                      EXPECT_FALSE(closed);
                                      return false;
                                    }),
            nullptr);
  closer.join();
  EXPECT_TRUE(closed);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->OrderKey, 90);
}

TEST_F(FolderPage, PageStateAndPageStorePresence) {
  LocalFolderConvPageState blank;
  blank.FolderId = "f1";
  blank.Baseline = 7;
  blank.Cursor = "cur";
  blank.HasMore = true;
  ASSERT_EQ(db->SaveFolderConvPageStateOnLock(nullptr, blank), nullptr);
  EXPECT_EQ(Texts("SELECT space_id || '|' || folder_id FROM local_folder_conv_page_state"),
            std::vector<std::string>{"|f1"});

  LocalFolderConvPageState s2 = blank;
  s2.SpaceId = "s2";
  s2.FolderId = "f2";
  ASSERT_EQ(db->SaveFolderConvPageStateOnLock(nullptr, s2), nullptr);
  auto got = db->GetFolderConvPageStateOnLock(nullptr, " s2 ", " f2 ");
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(**got, s2);
  EXPECT_FALSE(db->GetFolderConvPageStateOnLock(nullptr, "s2", "f1")->has_value());

  struct Case {
    const char* space;
    const char* folder;
    bool want;
  } cases[] = {
      {"", "f2", true},      // any space holds a state for f2
      {" ", "f1", true},     // the blank space's own state counts too
      {"s2", "f2", true},    // the state of that space
      {"s3", "f2", false},   // no state there, no entries
      {"", "f9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.space) + "/" + c.folder);
    auto has = db->HasFolderConvPageStoreOnLock(nullptr, c.space, c.folder);
    ASSERT_TRUE(has) << errs::Text(has.error());
    EXPECT_EQ(*has, c.want);
  }
  // Entries are counted in the call's space whatever space id is given.
  Put({E("f9", "x", 0, 1)});
  EXPECT_TRUE(*db->HasFolderConvPageStoreOnLock(nullptr, "s3", "f9"));
  EXPECT_FALSE(*db->HasFolderConvPageStoreOnLock(CtxBoundTo("s3"), "s3", "f9"));
  // A custom folder with a paging state but no entries has nothing unread.
  EXPECT_EQ(*db->GetFolderConvUnreadCountOnLock(nullptr, "f2"), 0);
}

TEST_F(FolderPage, ConversationsByKeysReadMemosFromMain) {
  auto conv = [&](std::string space, std::string id, int32_t type) {
    LocalConversation c;
    c.SpaceId = std::move(space);
    c.ConvId = std::move(id);
    c.ConvType = type;
    ASSERT_EQ(sqlite::Insert(*raw, LocalConversation::Meta(), LocalConversation::TableName(), c), nullptr);
  };
  conv("main", "memo", 200);
  conv("s1", "memo", 200);
  conv("s1", "g1", 3);
  conv("main", "g1", 3);
  conv("s1", "g2", 3);

  Ctx s1 = CtxBoundTo("s1");
  auto rows = db->GetConversationsByKeysOnLock(
      s1, {{"memo", 200}, {"g1", 3}, {"g1", 3}, {"  ", 3}, {"nope", 3}, {"g2", 4}});
  ASSERT_TRUE(rows) << errs::Text(rows.error());
  std::vector<std::string> got;
  for (const auto& r : *rows) got.push_back(r.SpaceId + "/" + r.ConvId);
  EXPECT_EQ(got, (std::vector<std::string>{"s1/g1", "main/memo"}));

  auto empty = db->GetConversationsByKeysOnLock(s1, {{" ", 3}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  std::vector<LocalConvKey> many;
  for (int i = 0; i < 40000; ++i) many.push_back({"k" + std::to_string(i), 3});
  many.push_back({"g2", 3});
  auto big = db->GetConversationsByKeysOnLock(s1, many);
  ASSERT_TRUE(big) << errs::Text(big.error());
  ASSERT_EQ(big->size(), 1u);
  EXPECT_EQ(big->front().ConvId, "g2");
}

}  // namespace
}  // namespace pc::db
