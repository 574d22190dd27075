// The engine's conversation reports toward the host's "all" tab: which rows are listed, and the
// folder unread report that follows every report.
#include "conv_events_fixture.h"
#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/conv/events/conv_visibility.h"
#include "export/api_impl/conv/events/folder_active_tab.h"

namespace pc::api_impl::conv_events {
namespace {

using ChangeEventsTest = ConvEventsTest;

LocalConversation With(LocalConversation row, const std::function<void(LocalConversation&)>& change) {
  change(row);
  return row;
}

TEST(ConvVisibility, WhichRowsAreListed) {
  auto row = [](int32_t type, int32_t status, int64_t lastMsg, int64_t hide, int64_t draft) {
    LocalConversation r;
    r.ConvType = type;
    r.ConvId = "c";
    r.Status = status;
    r.LastMsgSendTime = lastMsg;
    r.HideTime = hide;
    r.LocalDraftTextTime = draft;
    return r;
  };
  const struct {
    const char* name;
    LocalConversation r;
    bool hidden;
    bool omitted;
  } cases[] = {
      {"plain single chat", row(100, 0, 10, 0, 0), false, false},
      {"hidden by the user", row(100, 0, 10, 20, 0), true, true},
      {"a newer message ends the hiding", row(100, 0, 30, 20, 0), false, false},
      {"own commands", row(999, 0, 10, 0, 0), true, true},
      {"left group without messages or draft", row(101, 2, 0, 0, 0), true, true},
      {"left group with a draft", row(101, 2, 0, 0, 5), false, false},
      {"left group with a message", row(101, 2, 10, 0, 0), false, false},
      {"single chat waiting for deletion", row(100, 2, 0, 0, 0), false, false},
      {"announcements waiting for deletion", row(202, 2, 10, 0, 0), true, true},
      {"disbanded group", row(101, 4, 10, 0, 0), false, false},
      {"disbanded group hidden by the user", row(101, 4, 10, 20, 0), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isHiddenLocalConversation(&c.r), c.hidden);
    EXPECT_EQ(shouldOmitFromConvList(&c.r), c.omitted);
  }
  EXPECT_FALSE(isHiddenLocalConversation(nullptr));
  EXPECT_FALSE(shouldOmitFromConvList(nullptr));
}

TEST_F(ChangeEventsTest, ListedRowsReachTheAllTabInOrder) {
  const LocalConversation hidden = With(Row(100, "hidden"), [](auto& r) { r.HideTime = 2000; });
  const LocalConversation disbanded = With(Row(101, "g-disbanded"), [](auto& r) { r.Status = 4; });
  const LocalConversation leftEmpty = With(Row(101, "g-left"), [](auto& r) {
    r.Status = 2;
    r.LastMsgSendTime = 0;
  });
  const LocalConversation leftDraft = With(leftEmpty, [](auto& r) {
    r.ConvId = "g-draft";
    r.LocalDraftTextTime = 5;
  });
  const LocalConversation singleWaiting = With(Row(100, "u-wait"), [](auto& r) { r.Status = 2; });
  const LocalConversation staleMemos = With(Row(200, "x"), [](auto&) {});
  emitFolderConvListChanged(*inst_, Report({hidden, Row(999, "self_cmd_sync"), disbanded, leftEmpty, leftDraft,
                                            singleWaiting, staleMemos, Row(100, "u2")}));
  auto events = Events("OnFolderConvListChanged");
  ASSERT_EQ(events.size(), 1u);
  auto payload = nlohmann::json::parse(events[0].payload);
  EXPECT_EQ(payload["nodeId"], "n1");
  EXPECT_EQ(payload["folderId"], "all");
  std::vector<std::string> ids;
  for (const auto& item : payload["convList"]) ids.push_back(item["convId"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"g-disbanded", "g-draft", "u-wait", "u2"}));
  EXPECT_EQ(reported_, 1);
}

TEST_F(ChangeEventsTest, AHiddenRowIsListedAgainAfterANewerMessage) {
  LocalConversation row = With(Row(100, "u2"), [](auto& r) { r.HideTime = 2000; });
  emitFolderConvListChanged(*inst_, Report({row}));
  EXPECT_TRUE(ChangedItems().empty());
  row.LastMsgSendTime = 3000;
  emitFolderConvListChanged(*inst_, Report({row}));
  auto items = ChangedItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["orderKey"], 3000);
}

TEST_F(ChangeEventsTest, AReportThatShowsNothingQueuesOnlyTheUnreadReport) {
  for (const std::string& json : {Report({With(Row(100, "u2"), [](auto& r) { r.HideTime = 5000; })}),
                                 Report({Row(999, "self_cmd_sync")}), std::string("[]"), std::string("{not json"),
                                 std::string(R"({"convId":"u2"})"), std::string("[null, 3]")}) {
    SCOPED_TRACE(json);
    const int before = reported_;
    emitFolderConvListChanged(*inst_, json);
    EXPECT_EQ(reported_, before + 1);
  }
  EXPECT_TRUE(host_->Events().empty());
}

TEST_F(ChangeEventsTest, WhilePagePushesAreSuppressedOnlyTheUnreadReportIsQueued) {
  {
    std::lock_guard lock(inst_->folderPageMu);
    inst_->folderPageSuppressPush = 1;
  }
  emitFolderConvListChanged(*inst_, Report({Row(100, "u2")}));
  EXPECT_TRUE(Events("OnFolderConvListChanged").empty());
  EXPECT_EQ(reported_, 1);
}

TEST_F(ChangeEventsTest, ReportsForAnotherOpenTabAreNotSent) {
  setActiveConvFolder(*inst_, "n1", "filter_grp");
  emitFolderConvListChanged(*inst_, Report({Row(100, "u2")}));
  EXPECT_TRUE(Events("OnFolderConvListChanged").empty());
  setActiveConvFolder(*inst_, "n1", " ");
  emitFolderConvListChanged(*inst_, Report({Row(100, "u2")}));
  EXPECT_EQ(ChangedItems().size(), 1u);
}

TEST_F(ChangeEventsTest, OwnCommandsAreNeverTakenOffThePages) {
  emitFolderConvListDeletedForSceneConv(*inst_, "t1", 999, "self_cmd_sync");
  emitFolderConvListDeletedForSceneConv(*inst_, "t1", 100, "  ");
  EXPECT_TRUE(Events("OnFolderConvListDeleted").empty());
  EXPECT_EQ(reported_, 0);

  {
    std::unique_lock lock(inst_->mu);
    inst_->spaceId = "s1";
  }
  emitFolderConvListDeletedForSceneConv(*inst_, "t1", 101, "g1");
  auto deleted = Events("OnFolderConvListDeleted");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].payload,
            R"({"nodeId":"n1","folderId":"all","convList":[{"uniqueId":"parlova#s1#101#g1","spaceId":"s1",)"
            R"("nodeId":"n1","convType":101,"convId":"g1"}]})");
  EXPECT_EQ(reported_, 1);
}

}  // namespace
}  // namespace pc::api_impl::conv_events
