// Folder tabs over a real account database: the first page from the chain, the page actions and
// their failure rules, the chain writes and the stored page state.
#include "../active_engine/active_engine_fixture.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/folder/conv_folder_relations.h"
#include "export/api_impl/conv/folder/folder_conv_list_page_load.h"
#include "export/api_impl/conv/folder/folder_online_updates.h"
#include "export/api_impl/conv/folder/folder_page_seams.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/grp/relation/group_relation.h"
#include "internal/conversation_msg/folder_store.h"
#include "listener_fakes.h"
#include "pkg/db/sqlite/conn.h"
#include "pkg/db/sqlite/sql_hook.h"

namespace pc::api_impl::conv_folder {
namespace {

class FolderPagesTest : public conv_active::ActiveEngineTest {
 protected:
  void SetUp() override {
    ActiveEngineTest::SetUp();
    if (HasFatalFailure()) return;
    setFolderSyncObserver([this](std::string_view node, std::string_view folder, int reason) {
      std::lock_guard lock(mu_);
      pulls_.push_back(std::string(folder) + ":" + std::to_string(reason));
      (void)node;
    });
  }
  void TearDown() override {
    setFolderSyncObserver(nullptr);
    ActiveEngineTest::TearDown();
  }
  std::vector<std::string> Pulls() {
    std::lock_guard lock(mu_);
    return pulls_;
  }
  FolderStorePtr Store() { return folderStoreOf(&Inst()); }
  // A stored row and its "all" entry.
  void Conv(int32_t type, const std::string& id, int64_t order, int32_t unread = 0, bool withRow = true,
            const std::string& folder = "all") {
    if (withRow) StoreRow(Row(type, id));
    FolderEntry e{"main", folder, id, type, 0, order, unread, 0};
    ASSERT_EQ(Store()->UpsertFolderConvRelationOnLock(Ctx(), e), nullptr);
  }
  std::vector<std::string> ChainIds(const std::string& folder) {
    std::vector<std::string> ids;
    auto entries = Store()->ListFolderConvRelationsOnLock(Ctx(), folder, 0);
    if (entries)
      for (const auto& e : *entries) ids.push_back(e.ConvId);
    return ids;
  }
  static std::vector<std::string> Ids(const nlohmann::ordered_json& list) {
    std::vector<std::string> ids;
    for (const auto& i : list) ids.push_back(i.value("convId", ""));
    return ids;
  }
  nlohmann::ordered_json Load(const std::string& folder, int32_t limit, const std::string& space = "main") {
    folderConvListPageLoadParam p;
    p.nodeId = "other-node";
    p.folderId = folder;
    p.spaceId = space;
    p.limit = limit;
    return folderConvListPageLoad(Inst(), "t-load", p);
  }
  static folderConvListPageActionParam Action(std::string action, std::string folder, std::string convId = "") {
    folderConvListPageActionParam p;
    p.spaceId = "main";
    p.folderId = std::move(folder);
    p.actionType = std::move(action);
    if (!convId.empty()) p.convUnique = vymodel::ConvUniqueModel{"n1", "main", 100, convId};
    return p;
  }
  static int32_t Code(const errs::Error& err) {
    errcode::CompatErrorPtr ce;
    return errcode::AsCompatError(err, &ce) ? ce->Code : 0;
  }

  // A second connection to the account database, as another process would hold it.
  void Sql(const std::string& sql) {
    auto db = std::dynamic_pointer_cast<db::DataBase>(DB());
    ASSERT_TRUE(db);
    auto conn = sqlite::Conn::Open(db->dbPath(), sqlite::OpenOptions{});
    ASSERT_TRUE(conn) << errs::Text(conn.error());
    ASSERT_EQ((*conn)->Exec(sql, {}), nullptr) << sql;
  }
  static ListItem Item(std::string id, int64_t order, int32_t type = 100, int32_t unread = 0) {
    return ListItem{{"spaceId", "main"}, {"convId", std::move(id)}, {"convType", type},
                    {"orderKey", order},  {"isPinned", false},     {"unreadCount", unread}};
  }
  void SetWindow(const FolderSyncStatePtr& state, const std::string& bottom, bool more) {
    std::lock_guard lock(state->mu);
    state->initialized = true;
    state->hasMore = more;
    state->lastedReportUniqueId = bottom;
  }

  guard::CallSpaceBinding space_{"main"};
  std::mutex mu_;
  std::vector<std::string> pulls_;
};

TEST_F(FolderPagesTest, LoadAnswersTheChainWithMemosOnTopAndAsksTheServerOnlyWhereItMay) {
  StoreRow(Row(200, "memos"));
  Conv(100, "p1", 30);
  Conv(100, "gone", 25, 0, /*withRow=*/false);  // its row was deleted: left out, chain untouched
  Conv(101, "g1", 20, 2);
  Conv(100, "p2", 10, 1);

  auto page = Load("", 0);
  EXPECT_EQ(page["nodeId"], Inst().selectNodeId());
  EXPECT_EQ(page["folderId"], "all");
  EXPECT_EQ(Ids(page["convList"]), (std::vector<std::string>{"memos", "p1", "g1", "p2"}));
  EXPECT_EQ(ChainIds("all").size(), 4u);
  EXPECT_EQ(Ids(Load("all", 2)["convList"]), (std::vector<std::string>{"memos", "p1"}));
  EXPECT_EQ(conv_events::activeConvFolder(Inst(), Inst().selectNodeId()), "all");

  // The unread tab reads the "all" entries with unread and never pulls; no space, no pull.
  EXPECT_EQ(Ids(Load("filter_unread", 0)["convList"]), (std::vector<std::string>{"g1", "p2"}));
  Load("all", 0, "");
  const auto custom = Load("cf_work", 0);
  EXPECT_TRUE(custom["convList"].is_array());
  EXPECT_EQ(Pulls(), (std::vector<std::string>{"all:2", "all:2"}));
  auto stored = engine_runtime::engineConversation(Inst())->GetFolderConvPageStateOnLock(Ctx(), "main", "all");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->has_value());
}

TEST_F(FolderPagesTest, RejectedActionsTouchNothingAndRepeatsQueueOneMorePull) {
  Conv(100, "p1", 30);
  Load("filter_frd", 0);  // active tab "filter_frd"
  const auto node = Inst().selectNodeId();
  for (const auto& bad : {Action("jump", "all", "p1"), Action("scroll_older", "all")}) {
    EXPECT_EQ(Code(applyFolderConvListPageAction(&Inst(), "t", &bad)), 50110);
  }
  EXPECT_EQ(Code(applyFolderConvListPageAction(&Inst(), "t", nullptr)), 50110);
  EXPECT_EQ(conv_events::activeConvFolder(Inst(), node), "filter_frd");
  {
    std::lock_guard lock(Inst().folderPageMu);
    EXPECT_EQ(Inst().folderPageStates.count(node + "|main|all"), 0u);
  }
  const auto blank = Action("  ", "all", "p1");
  EXPECT_EQ(applyFolderConvListPageAction(&Inst(), "t", &blank), nullptr);
  EXPECT_EQ(conv_events::activeConvFolder(Inst(), node), "filter_frd");

  // The same scroll while a pull runs: the repeat only asks for one follow-up pull.
  const auto state = getFolderSyncStateOnLock(&Inst(), node, "all");
  state->inFlight = true;
  const auto scroll = Action("scroll_older", "all", "p1");
  ASSERT_EQ(applyFolderConvListPageAction(&Inst(), "t", &scroll), nullptr);
  const size_t pullsAfterFirst = Pulls().size();
  ASSERT_EQ(applyFolderConvListPageAction(&Inst(), "t", &scroll), nullptr);
  EXPECT_EQ(state->pendingReason, 1);
  EXPECT_EQ(Pulls().size(), pullsAfterFirst);
  // A load aligns the window and forgets the action: the same scroll is accepted again.
  Load("all", 0);
  ASSERT_EQ(applyFolderConvListPageAction(&Inst(), "t", &scroll), nullptr);
  EXPECT_EQ(Pulls().back(), "all:1");
  std::string recorded;
  ASSERT_TRUE(kv::GetBytes(kv::kScopeConvFolderPage, "acc1_" + node + "_all").has_value());
  recorded = *kv::GetBytes(kv::kScopeConvFolderPage, "acc1_" + node + "_all");
  const auto rec = nlohmann::json::parse(recorded);
  EXPECT_EQ(rec["actionType"], "scroll_older");
  EXPECT_EQ(rec["lastConv"]["convId"], "p1");
  EXPECT_GT(rec["updatedAtMs"].get<int64_t>(), 0);
}

TEST_F(FolderPagesTest, ReplaceStoresAllButMemosAndMergeKeepsARunningTail) {
  const auto node = Inst().selectNodeId();
  const auto state = getFolderSyncStateOnLock(&Inst(), node, "all");
  auto item = [](std::string id, int64_t order, int32_t type = 100) {
    return ListItem{{"spaceId", "main"}, {"convId", id}, {"convType", type}, {"orderKey", order}, {"isPinned", false}};
  };
  ASSERT_EQ(replaceFolderStore(Inst(), Ctx(), "t", node, "all", state,
                               {item("memos", 99, 200), item("a", 90), item("b", 50), item("c", 40)}, 7, "cur", true),
            nullptr);
  EXPECT_EQ(ChainIds("all"), (std::vector<std::string>{"a", "b", "c"}));
  auto meta = state->snapshotMetaOnLock();
  EXPECT_TRUE(meta.initialized);
  EXPECT_EQ(meta.baseline, 7);
  EXPECT_EQ(meta.lastedReportUniqueId, "parlova#main#100#c");

  // With more pages on the server an item beyond the tail is skipped. Written items above the
  // stored tail leave it in place, so "e" (between "d" and the tail) is still written.
  mergeFolderStoreItems(Inst(), "t", node, "all", state, {item("d", 45), item("e", 42), item("y", 30)});
  EXPECT_EQ(ChainIds("all"), (std::vector<std::string>{"a", "b", "d", "e", "c"}));
  // Without a stored tail the first written item becomes the running tail.
  const auto frd = getFolderSyncStateOnLock(&Inst(), node, "filter_frd");
  {
    std::lock_guard lock(frd->mu);
    frd->hasMore = true;
  }
  mergeFolderStoreItems(Inst(), "t", node, "filter_frd", frd, {item("m", 50), item("n", 40), item("o", 60)});
  EXPECT_EQ(ChainIds("filter_frd"), (std::vector<std::string>{"o", "m"}));

  // Below the window: a conversation new to the chain is reported, a known one only written.
  {
    std::lock_guard lock(state->mu);
    state->hasMore = false;
  }
  listener_test::LogCapture logs;
  mergeFolderStoreItems(Inst(), "t", node, "all", state, {item("y", 30)});
  mergeFolderStoreItems(Inst(), "t", node, "all", state, {item("y", 31)});
  EXPECT_EQ(ChainIds("all"), (std::vector<std::string>{"a", "b", "d", "e", "c", "y"}));
  EXPECT_EQ(logs.Matching("convUnique=parlova#main#100#y gate=write+report reportEvent=change").size(), 1u);
  EXPECT_EQ(logs.Matching("convUnique=parlova#main#100#y gate=writeOnly reportEvent=none").size(), 1u);

  // An empty replace empties the chain and clears the window.
  ASSERT_EQ(replaceFolderStore(Inst(), Ctx(), "t", node, "all", state, {}, 8, "", false), nullptr);
  EXPECT_TRUE(ChainIds("all").empty());
  EXPECT_EQ(state->lastedReportOnLock(), "");
}

TEST_F(FolderPagesTest, OlderPagesRestartAtTheTopWhenTheWindowBottomIsGone) {
  for (int i = 0; i < 5; ++i) Conv(100, "p" + std::to_string(i), 100 - i);
  const auto node = Inst().selectNodeId();
  EXPECT_EQ(Ids(loadFolderOlderPageFromStore(Inst(), "t", node, "all", "parlova#main#100#p1", 2)),
            (std::vector<std::string>{"p2", "p3"}));
  ASSERT_EQ(Store()->DeleteFolderConvRelationOnLock(Ctx(), "all", "p1", 100), nullptr);
  EXPECT_EQ(Ids(loadFolderOlderPageFromStore(Inst(), "t", node, "all", "parlova#main#100#p1", 2)),
            (std::vector<std::string>{"p0", "p2"}));
  // The anchor reads its first 20 hydrated items in pages; entries without rows do not count.
  for (int i = 0; i < 30; ++i) Conv(100, "q" + std::to_string(i), 50 - i, 0, /*withRow=*/i % 3 != 0);
  const auto first = firstItemsOfFolderChain(Inst(), "t", node, "all", 20);
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first.back()["convId"], "q23");  // p0, p2..p4, then 16 of q0..q23
}

TEST_F(FolderPagesTest, StateRestoresFromTheStoredPageStateAndPersistsOnAlignment) {
  auto engine = engine_runtime::engineConversation(Inst());
  ASSERT_EQ(engine->SaveFolderConvPageStateOnLock(Ctx(), {"main", "filter_grp", 42, "c9", true}), nullptr);
  const auto node = Inst().selectNodeId();
  const auto state = getFolderSyncStateOnLock(&Inst(), node, "filter_grp");
  const auto meta = state->snapshotMetaOnLock();
  EXPECT_TRUE(meta.initialized);
  EXPECT_EQ(meta.baseline, 42);
  EXPECT_EQ(meta.cursor, "c9");

  // Not ready until the watermark fields are set; then a newer baseline asks the server.
  auto wm = folderWatermarkOnLock(Inst(), "filter_grp");
  EXPECT_FALSE(wm.ready);
  EXPECT_FALSE(shouldLoadRemote("filter_grp", state.get(), wm.ready, wm.baseline));
  {
    std::lock_guard lock(Inst().folderPageMu);
    Inst().folderWmReady = true;
    Inst().folderWmGrp = 50;
  }
  wm = folderWatermarkOnLock(Inst(), " filter_grp ");
  EXPECT_EQ(wm.baseline, 50);
  EXPECT_TRUE(shouldLoadRemote("filter_grp", state.get(), wm.ready, wm.baseline));

  {
    std::lock_guard lock(state->mu);
    state->baseline = 60;
  }
  alignFolderReportWindow(Inst(), state, {ListItem{{"uniqueId", "parlova#main#101#g"}}});
  auto stored = engine->GetFolderConvPageStateOnLock(Ctx(), "main", "filter_grp");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->Baseline, 60);

  // A state without a space is never stored: the warning says so.
  listener_test::LogCapture logs;
  auto blank = std::make_shared<convFolderSyncState>();
  blank->folderId = "all";
  blank->initialized = true;
  persistFolderSyncState(&Inst(), blank);
  EXPECT_FALSE(logs.Matching("conv-page- persist skipped spaceId= folderId=all").empty());
}

// A chain that cannot be read answers fewer items, never an error: the page still carries the
// memos item and the tab stays usable.
TEST_F(FolderPagesTest, AStoreThatFailsToReadGivesFewerItems) {
  StoreRow(Row(200, "memos"));
  Conv(100, "p1", 30);
  Conv(100, "p2", 20);
  ASSERT_EQ(Ids(Load("all", 0)["convList"]), (std::vector<std::string>{"memos", "p1", "p2"}));
  Sql("ALTER TABLE local_folder_visible_conv RENAME TO folder_entries_elsewhere");
  const auto page = Load("all", 0);
  EXPECT_EQ(Ids(page["convList"]), (std::vector<std::string>{"memos"}));
  EXPECT_TRUE(Ids(Load("filter_frd", 0)["convList"]).empty());
  const auto node = Inst().selectNodeId();
  EXPECT_TRUE(loadFolderOlderPageFromStore(Inst(), "t", node, "all", "parlova#main#100#p1", 20).empty());
  EXPECT_TRUE(firstItemsOfFolderChain(Inst(), "t", node, "all", 20).empty());
  Sql("ALTER TABLE folder_entries_elsewhere RENAME TO local_folder_visible_conv");
}

// The pulled page's items into a folder chain: items that belong are written; items that left the
// folder (a single chat in "filter_grp") lose their entry. The unread tab writes nothing.
TEST_F(FolderPagesTest, AppendWritesItemsOfTheFolderAndDropsThoseThatLeftIt) {
  const auto node = Inst().selectNodeId();
  Conv(100, "p1", 30, 0, true, "filter_grp");  // a stale entry: single chats are no group
  Conv(101, "g0", 10, 0, true, "filter_grp");
  EXPECT_EQ(appendFolderStorePageItems(Inst(), Ctx(), node, "filter_grp",
                                       {Item("p1", 30), Item("g1", 20, 101), Item("memos", 99, 200)}),
            1);
  EXPECT_EQ(ChainIds("filter_grp"), (std::vector<std::string>{"g1", "g0"}));
  EXPECT_EQ(appendFolderStorePageItems(Inst(), Ctx(), node, "filter_unread", {Item("u1", 5, 100, 3)}), 0);
  EXPECT_TRUE(ChainIds("all").empty());
}

// Only "all" carries the shared memos item; other tabs, and the unread tab's hydration of the
// "all" chain, leave their items as the chain gave them.
TEST_F(FolderPagesTest, MemosBelongToAllOnlyAndTheUnreadTabHydratesTheAllChain) {
  StoreRow(Row(200, "memos"));
  Conv(100, "p1", 30, 2);
  Conv(100, "p2", 20, 0);
  Conv(101, "g1", 10, 1);
  const auto node = Inst().selectNodeId();
  const auto ctx = Ctx();
  ListItems frd{Item("p2", 20), Item("memos", 99, 200)};
  EXPECT_EQ(Ids(nlohmann::ordered_json(withSharedMemos(Inst(), &ctx, "t", node, "filter_frd", frd))),
            (std::vector<std::string>{"p2", "memos"}));
  EXPECT_EQ(Ids(nlohmann::ordered_json(withSharedMemos(Inst(), &ctx, "t", node, " ", frd))),
            (std::vector<std::string>{"memos", "p2"}));
  EXPECT_EQ(Ids(nlohmann::ordered_json(itemsFromFolderChain(Inst(), "t", node, "filter_unread"))),
            (std::vector<std::string>{"p1", "g1"}));
}

// Whether a scroll below the anchor is answered from the chain, skipped, or asks the server.
TEST_F(FolderPagesTest, ScrollOlderDecidesByTheRowsBelowTheAnchor) {
  for (int i = 0; i < 50; ++i) Conv(100, "p" + std::to_string(i), 1000 - i, 0, /*withRow=*/false);
  const auto node = Inst().selectNodeId();
  const auto state = getFolderSyncStateOnLock(&Inst(), node, "all");
  auto uid = [](int i) { return "parlova#main#100#p" + std::to_string(i); };
  struct Case {
    const char* name;
    int anchor;
    int bottom;  // -1: no window
    bool more;
    int want;
  } cases[] = {
      {"40 stored below, more on the server", 9, 9, true, kScrollLocalOnly},
      {"39 stored below, more on the server", 10, 10, true, kScrollNeedRemote},
      {"39 stored below, nothing more", 10, 10, false, kScrollLocalOnly},
      {"host holds 40 below the anchor", 0, 40, true, kScrollSkip},
      {"host holds 39 below the anchor", 0, 39, true, kScrollLocalOnly},
      {"window above the anchor counts nothing", 20, 5, true, kScrollNeedRemote},
      {"anchor not stored", 99, -1, true, kScrollNeedRemote},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetWindow(state, c.bottom < 0 ? "" : uid(c.bottom), c.more);
    EXPECT_EQ(decideFolderScrollOlder(Inst(), "t", state, node, "all", uid(c.anchor)), c.want);
  }
}

// A replace that fails leaves the chain and the whole state as they were, and says so.
TEST_F(FolderPagesTest, AFailedReplaceKeepsChainAndState) {
  const auto node = Inst().selectNodeId();
  const auto state = getFolderSyncStateOnLock(&Inst(), node, "filter_frd");
  ASSERT_EQ(replaceFolderStore(Inst(), Ctx(), "t", node, "filter_frd", state, {Item("a", 50), Item("b", 40)}, 7,
                               "c7", true),
            nullptr);
  Sql("CREATE TRIGGER fail_replace BEFORE INSERT ON local_folder_visible_conv WHEN NEW.conv_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  const auto err = replaceFolderStore(Inst(), Ctx(), "t", node, "filter_frd", state,
                                      {Item("c", 60), Item("bad", 30)}, 9, "c9", false);
  EXPECT_NE(err, nullptr);
  EXPECT_EQ(ChainIds("filter_frd"), (std::vector<std::string>{"a", "b"}));
  const auto meta = state->snapshotMetaOnLock();
  EXPECT_EQ(meta.baseline, 7);
  EXPECT_EQ(meta.cursor, "c7");
  EXPECT_TRUE(meta.hasMore);
  EXPECT_EQ(meta.lastedReportUniqueId, "parlova#main#100#b");
  auto stored = engine_runtime::engineConversation(Inst())->GetFolderConvPageStateOnLock(Ctx(), "main", "filter_frd");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->Baseline, 7);
  Sql("DROP TRIGGER fail_replace");
}

// Counts the conversation-row and message-table reads the calling thread runs.
class ConvRowReads : public sqlite::SqlHook {
 public:
  void OnStatement(const sqlite::StatementTrace& t) override {
    if (std::this_thread::get_id() != watched_ || !t.sql.starts_with("SELECT")) return;
    if (t.sql.find("local_conversations_v2") != std::string_view::npos) ++reads_;
    if (t.sql.find("msg_conv_type_") != std::string_view::npos) ++messageReads_;
  }
  void Watch() {
    watched_ = std::this_thread::get_id();
    reads_ = 0;
    messageReads_ = 0;
  }
  int reads() const { return reads_; }
  int messageReads() const { return messageReads_; }

 private:
  std::atomic<std::thread::id> watched_{};
  std::atomic<int> reads_{0};
  std::atomic<int> messageReads_{0};
};

class FolderPageReadsTest : public FolderPagesTest {
 protected:
  void BeforeStart() override {
    db::SetSqlHookFactory([h = reads_](const db::SqlLogConfig&) -> sqlite::SqlHookPtr { return h; });
  }
  void TearDown() override {
    FolderPagesTest::TearDown();
    db::SetSqlHookFactory(nullptr);
  }
  std::shared_ptr<ConvRowReads> reads_ = std::make_shared<ConvRowReads>();
};

// A page of 20 reads its conversation rows in one statement: no item reads its row again (for the
// hash share of its latest message), however many items the page has.
TEST_F(FolderPageReadsTest, APageReadsItsConversationRowsOnce) {
  for (int i = 0; i < 20; ++i) {
    auto row = Row(100, "p" + std::to_string(i));
    row.LastMessage = StoredLatest("hello " + std::to_string(i), 1000);
    row.HashShare = "share-" + std::to_string(i);
    StoreRow(row);
    Conv(100, "p" + std::to_string(i), 100 - i, 0, /*withRow=*/false);
  }
  WaitIdle();
  reads_->Watch();
  const auto items = loadFolderOlderPageFromStore(Inst(), "t", Inst().selectNodeId(), "all", "", 20);
  ASSERT_EQ(items.size(), 20u);
  EXPECT_EQ(items[19]["lastMsgText"]["text"], "hello 19");
  EXPECT_EQ(reads_->reads(), 1);
}

// The page's items are the items each row gives on its own (newest local message, group role,
// nickname, controls and restriction read for that row alone), while the page reads its rows once
// and each message table once, whatever the rows hold.
TEST_F(FolderPageReadsTest, PageItemsAreTheItemsOfEachRowAloneFromOneReadPerTable) {
  using group_relation::GroupRelation;
  using conv_active::LocalChatLog;
  using conv_active::LocalConversation;
  auto relation = [](GroupRelation r) {
    return nlohmann::json{{std::string(group_relation::kGroupRelationKey), group_relation::encodeGroupRelation(r)}}
        .dump();
  };
  auto deleted = Text(100, "", "x-del", 9, 9000, "deleted newest");
  deleted.Status = 4;
  struct Case {
    const char* id;
    int32_t type;
    std::string extProp;
    int32_t status;
    std::vector<LocalChatLog> local;
  };
  const std::vector<Case> cases = {
      {"c-nothing", 100, "", 0, {}},
      {"c-newer", 100, "", 0, {Text(100, "", "a1", 6, 5000, "local newer")}},
      {"c-deleted-newest", 100, "", 0, {Text(100, "", "a2", 6, 3000, "older active"), deleted}},
      {"g-no-relation", 101, "", 0, {Text(101, "", "a3", 2, 4000, "group text")}},
      {"g-owner", 101, relation({"acc1", {}, {{"muteType", "admin"}}, "me here"}), 0, {}},
      {"g-muted-member", 101, relation({"o1", {"a9"}, {{"muteType", "admin"}}, ""}), 0, {}},
      {"g-admin-no-nickname", 101, relation({"o1", {"acc1"}, nlohmann::json::object(), ""}), 0, {}},
      {"g-bad-relation", 101, nlohmann::json{{"groupRelation", "{not json"}, {"other", "x"}}.dump(), 0, {}},
      {"g-wait-disband", 101, relation({"o1", {}, {{"muteType", "admin"}}, "nick"}), 4, {}},
  };
  std::vector<LocalConversation> rows;
  int order = 100;
  for (const auto& c : cases) {
    LocalConversation row = Row(c.type, c.id);
    row.LastMessage = StoredLatest(std::string("stored ") + c.id, 1000);
    row.ExtProp = c.extProp;
    row.Status = c.status;
    row.MaxUiSeq = 5;
    StoreRow(row);
    Conv(c.type, c.id, order--, 0, /*withRow=*/false);
    for (auto m : c.local) {
      m.ConvType = m.SessionType = c.type;
      m.ConvId = m.RecvID = c.id;
      StoreMsg(m);
    }
    rows.push_back(row);
  }
  WaitIdle();
  const std::string node = Inst().selectNodeId();
  reads_->Watch();
  const auto items = loadFolderOlderPageFromStore(Inst(), "t", node, "all", "", 20);
  EXPECT_EQ(reads_->reads(), 1);
  EXPECT_EQ(reads_->messageReads(), 2) << "one read per message table (chats, groups)";

  ASSERT_EQ(items.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    auto stored = DB()->GetConversation(Ctx().get(), cases[i].id, cases[i].type);
    ASSERT_TRUE(stored);
    const auto alone = conv_events::localConversationToListItem(Inst(), Ctx(), "t", node, *stored);
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(nlohmann::json(items[i]), nlohmann::json(*alone));
  }
  // The cases are not all alike: the local message, the relation and the restriction show.
  EXPECT_EQ(items[1]["lastMsgText"]["text"], "local newer");
  EXPECT_EQ(items[2]["lastMsgText"]["text"], "older active");
  EXPECT_EQ(items[4]["groupNickname"], "me here");
  EXPECT_EQ(items[4]["isManager"], true);
  EXPECT_EQ(items[5]["blockInput"], true);
  EXPECT_EQ(items[6]["groupRole"], 60);
}

// The statements the watched thread runs, in order.
class WatchedStatements : public sqlite::SqlHook {
 public:
  void OnStatement(const sqlite::StatementTrace& t) override {
    if (std::this_thread::get_id() != watched_) return;
    std::lock_guard lock(mu_);
    sql_.emplace_back(t.sql);
  }
  void Watch() {
    std::lock_guard lock(mu_);
    sql_.clear();
    watched_ = std::this_thread::get_id();
  }
  std::vector<std::string> All() {
    std::lock_guard lock(mu_);
    return sql_;
  }
  size_t StartingWith(std::string_view head) {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count_if(sql_.begin(), sql_.end(), [&](const std::string& s) { return s.starts_with(head); }));
  }

 private:
  std::atomic<std::thread::id> watched_{};
  std::mutex mu_;
  std::vector<std::string> sql_;
};

class FolderMergeWritesTest : public FolderPagesTest {
 protected:
  void BeforeStart() override {
    db::SetSqlHookFactory([h = statements_](const db::SqlLogConfig&) -> sqlite::SqlHookPtr { return h; });
  }
  void TearDown() override {
    FolderPagesTest::TearDown();
    db::SetSqlHookFactory(nullptr);
  }
  std::shared_ptr<WatchedStatements> statements_ = std::make_shared<WatchedStatements>();
};

// The changed items of a merge are written in one transaction, and an entry the store refuses is
// ignored without undoing any other: the items before and after it, and the stored chain, stay.
TEST_F(FolderMergeWritesTest, AMergeWritesItsItemsTogetherAndAFailingItemUndoesNoOther) {
  const auto node = Inst().selectNodeId();
  const auto state = getFolderSyncStateOnLock(&Inst(), node, "all");
  SetWindow(state, "", false);
  Conv(100, "kept", 10);
  Sql("CREATE TRIGGER fail_merge BEFORE INSERT ON local_folder_visible_conv WHEN NEW.conv_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  statements_->Watch();
  mergeFolderStoreItems(Inst(), "t", node, "all", state,
                        {Item("m1", 50), Item("bad", 40), Item("m2", 30), Item("kept", 20, 100, 3)});
  const size_t begins = statements_->StartingWith("BEGIN");
  Sql("DROP TRIGGER fail_merge");
  EXPECT_EQ(ChainIds("all"), (std::vector<std::string>{"m1", "m2", "kept"}));
  auto kept = Store()->FindFolderConvRelationOnLock(Ctx(), "all", "kept", 100);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->CalcUnreadCount, 3);
  EXPECT_EQ(begins, 1u) << "one transaction for the merge's entries";
}

// Writes to the account database: a BEGIN opens one, and each INSERT, UPDATE or DELETE outside a
// transaction is one of its own.
size_t Transactions(const std::vector<std::string>& sql) {
  size_t n = 0;
  bool open = false;
  for (const auto& s : sql) {
    if (s.starts_with("BEGIN")) {
      open = true;
      ++n;
    } else if (s.starts_with("COMMIT") || s.starts_with("ROLLBACK")) {
      open = false;
    } else if (!open && (s.starts_with("INSERT") || s.starts_with("UPDATE") || s.starts_with("DELETE"))) {
      ++n;
    }
  }
  return n;
}

class FolderOnlineUpdateTest : public FolderMergeWritesTest {
 protected:
  static std::string Uid(const std::string& id, int32_t type = 100) {
    return "parlova#main#" + std::to_string(type) + "#" + id;
  }
  static ListItem Pinned(ListItem item) {
    item["isPinned"] = true;
    return item;
  }
  // The convIds of the change events for `folder` from the `from`th host event on.
  std::vector<std::string> ChangedIn(const std::string& folder, size_t from) {
    std::vector<std::string> ids;
    const auto events = real_.host->Events();
    for (size_t i = from; i < events.size(); ++i) {
      if (events[i].name != "OnFolderConvListChanged") continue;
      const auto payload = nlohmann::json::parse(events[i].payload, nullptr, false);
      if (!payload.is_object() || payload.value("folderId", "") != folder) continue;
      for (const auto& item : payload["convList"]) ids.push_back(item.value("convId", ""));
    }
    return ids;
  }
  // What each folder reports when its chain is written on its own and read back: the gate decision
  // against the window and the tail after the write, new rows told wherever they fall.
  std::vector<std::string> ReportReadBack(const std::string& folder, const ListItems& items,
                                          const std::vector<bool>& lackedBefore) {
    const auto node = Inst().selectNodeId();
    const auto meta = getFolderSyncStateOnLock(&Inst(), node, folder)->snapshotMetaOnLock();
    const auto gate = folderRelationGateItem(Store(), Ctx(), node, folder, meta.lastedReportUniqueId);
    const auto tail = folderRelationTailItem(Store(), Ctx(), node, folder);
    std::vector<std::string> ids;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!matchConvFolderItem(folder, items[i])) continue;
      const auto d = decideFolderWriteReportGate(&items[i], gate ? &*gate : nullptr, tail ? &*tail : nullptr, meta.hasMore);
      if (d == kGateWriteReport || (d == kGateWriteOnly && lackedBefore[i])) ids.push_back(items[i].value("convId", ""));
    }
    return ids;
  }
};

// An online update reads each folder's chain before it writes, writes the entries of every folder
// and their stored positions in one transaction, and reports per folder what the gate decides
// against the chain read back after the write, over rows that move the window's bottom, the tail,
// pass the tail, come twice or are pinned.
TEST_F(FolderOnlineUpdateTest, AnUpdateWritesOnceAndReportsAsItsChainsReadBack) {
  const auto node = Inst().selectNodeId();
  for (int i = 0; i < 10; ++i) {
    const std::string id = "s" + std::to_string(i);
    Conv(100, id, 1000 - 100 * i);
    Conv(100, id, 1000 - 100 * i, 0, false, "filter_frd");
  }
  SetWindow(getFolderSyncStateOnLock(&Inst(), node, "all"), Uid("s5"), true);
  SetWindow(getFolderSyncStateOnLock(&Inst(), node, "filter_frd"), Uid("s7"), false);
  {
    std::lock_guard lock(Inst().folderPageMu);
    Inst().folderPageActive.clear();  // every tab is told
  }
  const std::vector<std::string> folders = {"all", "filter_frd", "filter_grp"};
  const struct {
    const char* what;
    ListItems items;
  } cases[] = {
      {"the tail moves to the top, a new row just above it", {Item("s9", 2000), Item("y", 150)}},
      {"past the tail: more to come in all, none in filter_frd", {Item("old", 5)}},
      {"the window's bottom moves down, a row above it changes", {Item("s5", 250), Item("s2", 400)}},
      {"a new row met twice", {Item("n1", 990), Item("n1", 450)}},
      {"the tail rewritten where it is, a pinned row", {Item("y", 151), Pinned(Item("s3", 10))}},
      {"a group and a chat", {Item("g1", 995, 101), Item("s4", 120)}},
      {"below the window, stored", {Item("s7", 210)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::vector<bool>> lacked;
    for (const auto& f : folders)
      for (const auto& item : c.items) lacked[f].push_back(folderChainLacksItem(Store(), Ctx(), f, item));
    const size_t from = real_.host->Events().size();
    statements_->Watch();
    applyOnlineFolderConvItems(Inst(), "t-on", node, c.items);
    const auto sql = statements_->All();
    listener_test::Drain({real_.inst});
    EXPECT_EQ(Transactions(sql), 1u);
    for (const auto& f : folders) EXPECT_EQ(ChangedIn(f, from), ReportReadBack(f, c.items, lacked[f])) << f;
  }
  // The write kept both positions.
  auto stored = Inst().userCtx ? engine_runtime::engineConversation(Inst()) : nullptr;
  ASSERT_TRUE(stored);
  auto all = stored->GetFolderConvPageStateOnLock(Ctx(), "main", "all");
  ASSERT_TRUE(all && *all);
  EXPECT_TRUE((*all)->HasMore);
  auto frd = stored->GetFolderConvPageStateOnLock(Ctx(), "main", "filter_frd");
  ASSERT_TRUE(frd && *frd);
  EXPECT_FALSE((*frd)->HasMore);
}

// A folder whose position was never set up looks for a stored one once, not on every update; a
// position it stores later is its own.
TEST_F(FolderOnlineUpdateTest, AFolderWithoutPositionLooksItUpOnce) {
  const auto node = Inst().selectNodeId();
  {
    std::lock_guard lock(Inst().folderPageMu);
    Inst().folderPageStates.clear();
  }
  Sql("DELETE FROM local_folder_conv_page_state");
  statements_->Watch();
  for (int i = 0; i < 3; ++i) applyOnlineFolderConvItems(Inst(), "t-on", node, {Item("p" + std::to_string(i), 50 + i)});
  const auto sql = statements_->All();
  const auto lookups = std::count_if(sql.begin(), sql.end(), [](const std::string& s) {
    return s.starts_with("SELECT") && s.find("local_folder_conv_page_state") != std::string::npos;
  });
  EXPECT_EQ(lookups, 2) << "one per folder (all, filter_frd)";
  EXPECT_FALSE(getFolderSyncStateOnLock(&Inst(), node, "all")->snapshotMetaOnLock().initialized);
  EXPECT_EQ(ChainIds("all"), (std::vector<std::string>{"p2", "p1", "p0"}));
}

}  // namespace
}  // namespace pc::api_impl::conv_folder
