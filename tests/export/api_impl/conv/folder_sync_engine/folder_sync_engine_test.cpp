// Folder pages filled from the server: the first page of a tab, the single-flight rule of pulls and
// their follow-ups, and failed pulls that leave the folder's position as it was.
#include "folder_sync_fixture.h"

#include "compat/session/slot_tokens.h"
#include "compat/errcode/errcode.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"

namespace pc::api_impl::conv_folder {
namespace {

// The first open of a tab asks the server for a first page of its type; an answer without changes
// becomes the tab's chain and reaches the host as a page reset, in list order.
TEST_F(FolderSyncTest, FirstOpenPullsAFirstPageAndResetsTheTab) {
  pulls_->SetList("main", 1, Singles(3), 700);
  pulls_->SetList("main", 2, Singles(2, "f"), 800);
  Load("all");
  ASSERT_TRUE(real_.host->WaitCount("OnFolderConvListPageReset", 1));
  ASSERT_EQ(pulls_->Bodies().size(), 1u);
  EXPECT_EQ(pulls_->Bodies()[0],
            nlohmann::json({{"spaceId", "main"}, {"baseline", 0}, {"cursor", ""}, {"pageSize", 20}, {"type", 1}}));
  EXPECT_EQ(EventIds("OnFolderConvListPageReset"), (std::vector<std::string>{"s0", "s1", "s2"}));
  EXPECT_EQ(ChainIds("all"), (std::vector<std::string>{"s0", "s1", "s2"}));
  const auto state = State("all");
  ASSERT_TRUE(Idle(state));
  const auto meta = state->snapshotMetaOnLock();
  EXPECT_TRUE(meta.initialized);
  EXPECT_EQ(meta.baseline, 700);
  EXPECT_EQ(meta.lastedReportUniqueId, "parlova#main#100#s2");

  Load("filter_frd");
  ASSERT_TRUE(real_.host->WaitCount("OnFolderConvListPageReset", 2));
  Load("filter_grp");
  ASSERT_TRUE(WaitUntil([&] { return pulls_->Count() == 3; }));
  const auto bodies = pulls_->Bodies();
  EXPECT_EQ(bodies[1]["type"], 2);
  EXPECT_EQ(bodies[2]["type"], 3);
  EXPECT_EQ(ChainIds("filter_frd"), (std::vector<std::string>{"f0", "f1"}));
}

// Scrolling below the window: the stored rows below it go first, then the next server page is
// pulled from the stored position, and its rows arrive as changed rows; the window follows.
TEST_F(FolderSyncTest, ScrollingBelowTheWindowSendsStoredRowsThenPullsTheNextPage) {
  pulls_->SetList("main", 1, Singles(45), 500);
  Load("all");
  ASSERT_TRUE(real_.host->WaitCount("OnFolderConvListPageReset", 1));
  const auto state = State("all");
  ASSERT_TRUE(Idle(state));
  folderConvListPageLoadParam ten;
  ten.folderId = "all";
  ten.spaceId = "main";
  ten.limit = 10;
  folderConvListPageLoad(Inst(), "t-load", ten);  // the host shows s0..s9: the window ends at s9
  EXPECT_EQ(state->lastedReportOnLock(), "parlova#main#100#s9");

  folderConvListPageActionParam scroll;
  scroll.spaceId = "main";
  scroll.folderId = "all";
  scroll.actionType = "scroll_older";
  scroll.convUnique = vymodel::ConvUniqueModel{"n1", "main", 100, "s9"};
  ASSERT_EQ(applyFolderConvListPageAction(&Inst(), "t", &scroll), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return pulls_->Count() == 2; }));
  ASSERT_TRUE(Idle(state));
  ASSERT_TRUE(real_.host->WaitCount("OnFolderConvListChanged", 2));
  const auto bodies = pulls_->Bodies();
  EXPECT_EQ(bodies[1],
            nlohmann::json({{"spaceId", "main"}, {"baseline", 500}, {"cursor", "20"}, {"pageSize", 20}, {"type", 1}}));
  std::vector<std::string> want;
  for (int i = 10; i < 40; ++i) want.push_back("s" + std::to_string(i));
  EXPECT_EQ(EventIds("OnFolderConvListChanged"), want);
  EXPECT_EQ(state->lastedReportOnLock(), "parlova#main#100#s39");
  EXPECT_EQ(ChainIds("all").size(), 40u);
}

// While a pull runs, repeated action triggers leave exactly one follow-up and loads none; the
// follow-up continues from the position the finished pull stored.
TEST_F(FolderSyncTest, OnePullAtATimeWithOneFollowUp) {
  pulls_->SetList("main", 1, Singles(30), 500);
  const auto node = Inst().selectNodeId();
  pulls_->Hold();
  triggerFolderConvSync(Inst(), "t", node, "all", kPullReasonAction);
  ASSERT_TRUE(pulls_->log().WaitForCount(1));
  triggerFolderConvSync(Inst(), "t", node, "all", kPullReasonAction);
  triggerFolderConvSync(Inst(), "t", node, "all", kPullReasonLoad);
  triggerFolderConvSync(Inst(), "t", node, "all", kPullReasonAction);
  const auto state = State("all");
  EXPECT_EQ(state->pendingReason, kPullReasonAction);
  pulls_->Release();
  ASSERT_TRUE(WaitUntil([&] { return pulls_->Count() == 2; }));
  ASSERT_TRUE(Idle(state));
  WaitIdle();
  EXPECT_EQ(pulls_->Count(), 2u);
  const auto bodies = pulls_->Bodies();
  EXPECT_EQ(bodies[1]["baseline"], 500);
  EXPECT_EQ(bodies[1]["cursor"], "20");
  EXPECT_EQ(ChainIds("all").size(), 30u);

  // A load while a pull runs asks for nothing more.
  pulls_->Hold();
  triggerFolderConvSync(Inst(), "t", node, "all", kPullReasonAction);
  ASSERT_TRUE(pulls_->log().WaitForCount(3));
  triggerFolderConvSync(Inst(), "t", node, "all", kPullReasonLoad);
  EXPECT_EQ(state->pendingReason, 0);
  pulls_->Release();
  ASSERT_TRUE(Idle(state));
  WaitIdle();
  EXPECT_EQ(pulls_->Count(), 3u);
}

// A pull that fails leaves baseline, cursor and has-more as they were, sends nothing and drops its
// follow-up; the next trigger starts from the same place.
TEST_F(FolderSyncTest, AFailedPullKeepsThePositionAndDropsItsFollowUp) {
  pulls_->SetList("main", 1, Singles(5), 900);
  const auto node = Inst().selectNodeId();
  const auto state = State("all");
  struct Case {
    const char* name;
    PullListRoutes::Failure failure;
  } cases[] = {
      {"HTTP 500", PullListRoutes::Failure::kHttp500},
      {"platform code", PullListRoutes::Failure::kPlatformCode},
      {"undecodable", PullListRoutes::Failure::kUndecodable},
  };
  size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(state->mu);
      state->initialized = true;
      state->baseline = 42;
      state->cursor = "7";
      state->hasMore = true;
    }
    pulls_->Fail(c.failure);
    pulls_->Hold();
    triggerFolderConvSync(Inst(), "t", node, "all", kPullReasonAction);
    ASSERT_TRUE(pulls_->log().WaitForCount(++requests));
    triggerFolderConvSync(Inst(), "t", node, "all", kPullReasonAction);  // a follow-up, dropped
    pulls_->Release();
    ASSERT_TRUE(Idle(state));
    WaitIdle();
    EXPECT_EQ(pulls_->Count(), requests);
    EXPECT_EQ(state->pendingReason, 0);
    const auto meta = state->snapshotMetaOnLock();
    EXPECT_EQ(meta.baseline, 42);
    EXPECT_EQ(meta.cursor, "7");
    EXPECT_TRUE(meta.hasMore);
    EXPECT_EQ(pulls_->Bodies().back()["baseline"], 42);
  }
  EXPECT_TRUE(ChainIds("all").empty());
  EXPECT_EQ(real_.host->count("OnFolderConvListPageReset"), 0u);
  EXPECT_EQ(real_.host->count("OnFolderConvListChanged"), 0u);
}

// The suppression of pushed reports is a count: a pull that ends while another still writes
// leaves pushes suppressed.
TEST_F(FolderSyncTest, PushSuppressionCountsConcurrentWrites) {
  setFolderPageSuppressPush(Inst(), true);
  setFolderPageSuppressPush(Inst(), true);
  setFolderPageSuppressPush(Inst(), false);
  {
    std::lock_guard lock(Inst().folderPageMu);
    EXPECT_EQ(Inst().folderPageSuppressPush, 1);
  }
  setFolderPageSuppressPush(Inst(), false);
  setFolderPageSuppressPush(Inst(), false);
  std::lock_guard lock(Inst().folderPageMu);
  EXPECT_EQ(Inst().folderPageSuppressPush, 0);
}


// A pull without an access token fails with 50102 before it asks the node, and leaves the position.
TEST_F(FolderSyncTest, APullWithoutATokenFailsNotLoggedIn) {
  pulls_->SetList("main", 1, Singles(3), 700);
  const auto node = Inst().selectNodeId();
  ASSERT_EQ(session::DeleteSlotTokens(node, "acc1"), nullptr);
  const auto state = State("all");
  const auto err = pullFolderConvPageOnce(Inst(), "t", node, "all", state, 0, "");
  ASSERT_NE(err, nullptr);
  errcode::CompatErrorPtr coded;
  ASSERT_TRUE(errcode::AsCompatError(err, &coded));
  EXPECT_EQ(coded->Code, errcode::kNotLoggedIn);
  EXPECT_EQ(pulls_->Count(), 0u);
  EXPECT_FALSE(state->snapshotMetaOnLock().initialized);
}

// The position survives a restart: a fresh instance state is restored from the stored page state,
// and its next pull continues from there.
TEST_F(FolderSyncTest, APositionIsRestoredAfterARestart) {
  pulls_->SetList("main", 1, Singles(30), 640);
  Load("all");
  ASSERT_TRUE(real_.host->WaitCount("OnFolderConvListPageReset", 1));
  ASSERT_TRUE(Idle(State("all")));
  {
    std::lock_guard lock(Inst().folderPageMu);
    Inst().folderPageStates.clear();  // as a new instance starts
  }
  const auto meta = State("all")->snapshotMetaOnLock();
  EXPECT_TRUE(meta.initialized);
  EXPECT_EQ(meta.baseline, 640);
  EXPECT_EQ(meta.cursor, "20");
  EXPECT_TRUE(meta.hasMore);
  triggerFolderConvSync(Inst(), "t", Inst().selectNodeId(), "all", kPullReasonAction);
  ASSERT_TRUE(WaitUntil([&] { return pulls_->Count() == 2; }));
  EXPECT_EQ(pulls_->Bodies()[1]["cursor"], "20");
  EXPECT_EQ(pulls_->Bodies()[1]["baseline"], 640);
}

// A sign-out while a pull waits for its answer ends the pull failed; nothing of the answer is kept.
TEST_F(FolderSyncTest, ASignOutDuringASlowPullEndsItFailed) {
  pulls_->SetList("main", 1, Singles(3), 700);
  const auto state = State("all");
  pulls_->Hold();
  triggerFolderConvSync(Inst(), "t", Inst().selectNodeId(), "all", kPullReasonAction);
  ASSERT_TRUE(pulls_->log().WaitForCount(1));
  ASSERT_EQ(engine_runtime::logoutOmbrixLocal(real_.inst.get(), "t-out"), nullptr);
  pulls_->Release();
  ASSERT_TRUE(Idle(state));
  WaitIdle();
  listener_test::Drain({real_.inst});
  EXPECT_FALSE(state->snapshotMetaOnLock().initialized);
  EXPECT_EQ(real_.host->count("OnFolderConvListPageReset"), 0u);
}

}  // namespace
}  // namespace pc::api_impl::conv_folder
