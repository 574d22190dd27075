// The three folder list events: sent only for the open tab, each followed by one unread report.
#include "conv_events_fixture.h"
#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/events/folder_list_events.h"

namespace pc::api_impl::conv_events {
namespace {

using FolderEventsTest = ConvEventsTest;

// An ordered object keeps "convId" ahead of "convType", which the exact payload texts below rely
// on.
const ConvListItems kOne = {nlohmann::ordered_json{{"convId", "u2"}, {"convType", 100}}};

TEST_F(FolderEventsTest, EventsForTheOpenTab) {
  // Created before the first emit, since the checks at the end look for lines logged by these
  // calls.
  listener_test::LogCapture logs;
  emitFolderConvListChangedItems(*inst_, "t1", "n1", "all", kOne);  // no tab opened yet: every tab counts
  // The node id is trimmed, so the calls for "n1" that follow find this tab.
  setActiveConvFolder(*inst_, " n1 ", "");                           // "all"
  emitFolderConvListChangedItems(*inst_, "t2", "n1", "filter_grp", kOne);
  // The padded " all " matches the open tab, yet the payload carries the folder id exactly as it
  // was given.
  emitFolderConvListDeletedItems(*inst_, "t3", "n1", " all ", kOne);
  // An empty page reset is sent, because it tells the page to become empty. The empty change and
  // deletion below say nothing and are dropped.
  emitFolderConvListPageReset(*inst_, "t4", "n1", "all", {});
  emitFolderConvListChangedItems(*inst_, "t5", "n1", "all", {});
  emitFolderConvListDeletedItems(*inst_, "t6", "n1", "all", {});
  emitFolderConvListChangedItems(*inst_, "t7", "n2", "filter_grp", kOne);  // another node has no tab

  listener_test::Drain({inst_});
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& e : host_->Events()) seen.emplace_back(e.name, e.payload);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"OnFolderConvListChanged", R"({"nodeId":"n1","folderId":"all","convList":[{"convId":"u2","convType":100}]})"},
      {"OnFolderConvListDeleted", R"({"nodeId":"n1","folderId":" all ","convList":[{"convId":"u2","convType":100}]})"},
      {"OnFolderConvListPageReset", R"({"nodeId":"n1","folderId":"all","convList":[]})"},
      {"OnFolderConvListChanged",
       R"({"nodeId":"n2","folderId":"filter_grp","convList":[{"convId":"u2","convType":100}]})"},
  };
  EXPECT_EQ(seen, want);
  // Of the seven calls only t1, t3, t4 and t7 sent an event, and each of them reported once. The
  // suppressed t2 and the empty t5 and t6 add nothing.
  EXPECT_EQ(reported_, 4);
  EXPECT_EQ(logs.Matching("conv-page- emit Change suppressed nodeId=n1 folderId=filter_grp count=1").size(), 1u);
  EXPECT_EQ(logs.Matching("conv-page- emit PageReset nodeId=n1 folderId=all count=0").size(), 1u);
}

TEST_F(FolderEventsTest, NothingReachesTheHostForAnInactiveCore) {
  // Another core takes over as the active one, while the call below still uses the fixture's
  // instance with its listener attached. The missing event is therefore due to the core's state
  // and not to a missing listener.
  active_.Set(listener_test::MakeCore("n9", "acc9"));
  emitFolderConvListChangedItems(*inst_, "t1", "n1", "all", kOne);
  EXPECT_TRUE(Events("OnFolderConvListChanged").empty());
}

}  // namespace
}  // namespace pc::api_impl::conv_events
