// Changes that arrive while online, on the folder tabs of a real account: written into the chains,
// reported only inside the host's window or when new to the folder, removed everywhere, and every
// 80th change a pull of the open tab.
#include "folder_sync_fixture.h"
#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/folder/folder_online_updates.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/conv/unread_reports/folder_counts.h"

namespace pc::api_impl::conv_folder {
namespace {

class FolderOnlineTest : public FolderSyncTest {
 protected:
  void Drained() { listener_test::Drain({real_.inst}); }
  std::optional<FolderEntry> Entry(const std::string& folder, int32_t type, const std::string& id) {
    auto found = folderStoreOf(&Inst())->FindFolderConvRelationOnLock(Ctx(), folder, id, type);
    if (!found || !*found) return std::nullopt;
    return **found;
  }
};

// Against a chain of 20 from the server (more pages to come) and a window ending at s9: a stored
// row below the window is written silently, a row new to the chain is reported wherever it falls,
// a row after the chain's tail is neither written nor reported, and a row inside the window is.
TEST_F(FolderOnlineTest, ChangedRowsAreWrittenAndReportedByTheWindow) {
  PulledAll(45, 10);
  conv_events::setActiveConvFolder(Inst(), Inst().selectNodeId(), "all");
  const auto node = Inst().selectNodeId();
  applyOnlineFolderConvItems(Inst(), "t-on", node,
                             {Item(100, "s15", 100000 - 15, 3),         // stored, below the window
                              Item(100, "fresh", 100000 - 12),          // new, below the window
                              Item(100, "past-tail", 100000 - 30),      // after the tail, more to come
                              Item(100, "s5", 100000 - 5, 2),           // inside the window
                              Item(200, "memos", 10)});                 // heads the list whatever its order
  Drained();
  EXPECT_TRUE(FoldersOf("OnFolderConvListChanged", "s15").empty());
  EXPECT_EQ(FoldersOf("OnFolderConvListChanged", "fresh"), (std::vector<std::string>{"all"}));
  EXPECT_TRUE(FoldersOf("OnFolderConvListChanged", "past-tail").empty());
  EXPECT_EQ(FoldersOf("OnFolderConvListChanged", "s5"), (std::vector<std::string>{"all"}));
  EXPECT_EQ(FoldersOf("OnFolderConvListChanged", "memos"), (std::vector<std::string>{"all"}));
  ASSERT_TRUE(Entry("all", 100, "s15"));
  EXPECT_EQ(Entry("all", 100, "s15")->CalcUnreadCount, 3);
  EXPECT_TRUE(Entry("all", 100, "fresh"));
  EXPECT_FALSE(Entry("all", 100, "past-tail"));
  // The single chats also reach "filter_frd", whose chain was empty: written, not sent (not open).
  EXPECT_TRUE(Entry("filter_frd", 100, "s15"));
}

// Events reach only the open tab: a group change with "all" open is sent for "all" and kept from
// "filter_grp"; with "filter_grp" open, the reverse. A change that makes a row unread reaches the
// unread tab once "all" holds it.
TEST_F(FolderOnlineTest, EventsReachOnlyTheOpenTab) {
  const auto node = Inst().selectNodeId();
  struct Case {
    const char* open;
    std::vector<std::string> sent;
  } cases[] = {{"all", {"all"}}, {"filter_grp", {"filter_grp"}}, {"filter_unread", {"filter_unread"}}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open);
    const std::string id = "g" + std::to_string(++n);
    conv_events::setActiveConvFolder(Inst(), node, c.open);
    applyOnlineFolderConvItems(Inst(), "t-on", node, {Item(101, id, 5000 + n, 1)});
    Drained();
    EXPECT_EQ(FoldersOf("OnFolderConvListChanged", id), c.sent);
    ASSERT_TRUE(Entry("all", 101, id));
    EXPECT_EQ(Entry("all", 101, id)->CalcUnreadCount, 1);
    EXPECT_TRUE(Entry("filter_grp", 101, id));
    EXPECT_FALSE(Entry("filter_frd", 101, id));
  }
}

// The 80th online update pulls the open tab and starts the count again; the 79th does not.
TEST_F(FolderOnlineTest, TheEightiethUpdatePullsTheOpenTab) {
  const auto node = Inst().selectNodeId();
  pulls_->SetList("main", 2, Singles(3, "f"), 900);
  conv_events::setActiveConvFolder(Inst(), node, "filter_frd");
  WaitIdle();
  {
    std::lock_guard lock(Inst().folderPageMu);
    Inst().folderPageOnlineCount = 0;  // changes of the sign-in counted before
  }
  for (int i = 0; i < 79; ++i) applyOnlineFolderConvItems(Inst(), "t-on", node, {Item(100, "c", 7000 + i)});
  WaitIdle();
  EXPECT_EQ(pulls_->Count(), 0u);
  applyOnlineFolderConvItems(Inst(), "t-on", node, {Item(100, "c", 8000)});
  ASSERT_TRUE(WaitUntil([&] { return pulls_->Count() == 1; }));
  EXPECT_EQ(pulls_->Bodies()[0]["type"], 2);
  {
    std::lock_guard lock(Inst().folderPageMu);
    EXPECT_EQ(Inst().folderPageOnlineCount, 0);
  }
  ASSERT_TRUE(Idle(State("filter_frd")));
  for (int i = 0; i < 79; ++i) applyOnlineFolderConvItems(Inst(), "t-on", node, {Item(100, "c", 9000 + i)});
  WaitIdle();
  EXPECT_EQ(pulls_->Count(), 1u);
}

// A removed conversation leaves every folder of its type, is sent as deleted for the open tab only,
// and clears the window it was the bottom of; the next older page then starts at the chain's top.
TEST_F(FolderOnlineTest, DeletingTheWindowBottomClearsTheWindow) {
  PulledAll(25, 10);
  const auto node = Inst().selectNodeId();
  conv_events::setActiveConvFolder(Inst(), node, "all");
  applyOnlineFolderConvItems(Inst(), "t-on", node, {Item(100, "s9", 100000 - 9)});  // into "filter_frd" too
  ASSERT_TRUE(Entry("filter_frd", 100, "s9"));
  EXPECT_EQ(State("all")->lastedReportOnLock(), "parlova#main#100#s9");

  applyFolderConvDeleted(Inst(), "t-del", node, 100, "s9");
  Drained();
  EXPECT_EQ(FoldersOf("OnFolderConvListDeleted", "s9"), (std::vector<std::string>{"all"}));
  EXPECT_EQ(State("all")->lastedReportOnLock(), "");
  EXPECT_FALSE(Entry("all", 100, "s9"));
  EXPECT_FALSE(Entry("filter_frd", 100, "s9"));
  const auto older = loadFolderOlderPageFromStore(Inst(), "t", node, "all", State("all")->lastedReportOnLock(), 3);
  ASSERT_EQ(older.size(), 3u);
  EXPECT_EQ(older[0].value("convId", ""), "s0");

  // A group is not looked for in "filter_frd"; with no tab open every folder of it is told.
  {
    std::lock_guard lock(Inst().folderPageMu);
    Inst().folderPageActive.clear();
  }
  applyFolderConvDeleted(Inst(), "t-del", node, 101, "g-gone");
  Drained();
  EXPECT_EQ(FoldersOf("OnFolderConvListDeleted", "g-gone"),
            (std::vector<std::string>{"all", "filter_grp", "filter_unread"}));
}

// The filter badges count the chains' entries with unread, muted ones included, and leave the open
// conversation out of the badges that counted it; without a signed-in engine all four are 0.
TEST_F(FolderOnlineTest, FilterBadgesCountTheChainsWithoutTheOpenConversation) {
  const auto entry = [](const char* folder, int32_t type, const char* id, int32_t unread, int32_t recvOpt) {
    FolderEntry e;
    e.SpaceId = "main";
    e.FolderId = folder;
    e.ConvType = type;
    e.ConvId = id;
    e.OrderKey = 100;
    e.CalcUnreadCount = unread;
    e.RecvOpt = recvOpt;
    return e;
  };
  const auto store = folderStoreOf(&Inst());
  for (const auto& e : {entry("all", 100, "u1", 2, 0), entry("all", 100, "u2", 1, 2), entry("all", 101, "g1", 3, 0),
                        entry("all", 100, "u3", 0, 0), entry("filter_frd", 100, "u1", 2, 0),
                        entry("filter_frd", 100, "u2", 1, 2), entry("filter_grp", 101, "g1", 3, 0)})
    ASSERT_EQ(store->UpsertFolderConvRelationOnLock(Ctx(), e), nullptr);
  const auto node = Inst().selectNodeId();
  auto counts = unread_reports::countConvFolderUnread(Inst(), Ctx(), "t", node);
  EXPECT_EQ(counts.frd, 2);
  EXPECT_EQ(counts.grp, 1);
  EXPECT_EQ(counts.unread, 3);

  conv_active::setActiveConv(Inst(), vymodel::ConvUniqueModel{node, "main", 100, "u1"});
  counts = unread_reports::countConvFolderUnread(Inst(), Ctx(), "t", node);
  EXPECT_EQ(counts.frd, 1);
  EXPECT_EQ(counts.grp, 1);
  EXPECT_EQ(counts.unread, 2);
  conv_active::setActiveConv(Inst(), vymodel::ConvUniqueModel{node, "main", 101, "g1"});
  counts = unread_reports::countConvFolderUnread(Inst(), Ctx(), "t", node);
  EXPECT_EQ(counts.frd, 2);
  EXPECT_EQ(counts.grp, 0);
  EXPECT_EQ(counts.unread, 2);

  ASSERT_EQ(engine_runtime::logoutOmbrixLocal(real_.inst.get(), "t-out"), nullptr);
  EXPECT_EQ(unread_reports::countConvFolderUnread(Inst(), Ctx(), "t", node), (conv_active::FolderUnreadCounts{}));
}

TEST(FolderDeleteShouldReport, InsideTheWindowOnly) {
  const ListItem gate{{"uniqueId", "parlova#main#100#b"}, {"convId", "b"}, {"convType", 100}, {"orderKey", 50}};
  const ListItem above{{"uniqueId", "parlova#main#100#a"}, {"convId", "a"}, {"convType", 100}, {"orderKey", 90}};
  const ListItem below{{"uniqueId", "parlova#main#100#c"}, {"convId", "c"}, {"convType", 100}, {"orderKey", 10}};
  const struct {
    const char* name;
    bool initialized, inChain;
    const ListItem* item;
    const ListItem* gate;
    bool want;
  } cases[] = {
      {"uninitialised", false, true, &above, &gate, false},
      {"not in the chain", true, false, &above, &gate, false},
      {"no window", true, true, &below, nullptr, true},
      {"the bottom itself", true, true, &gate, &gate, true},
      {"above the bottom", true, true, &above, &gate, true},
      {"below the bottom", true, true, &below, &gate, false},
  };
  for (const auto& c : cases) EXPECT_EQ(folderDeleteShouldReport(c.initialized, c.inChain, *c.item, c.gate), c.want) << c.name;
}

}  // namespace
}  // namespace pc::api_impl::conv_folder
