// A host opens folder tabs through the library's exports while the node serves their pages: the
// first page's request and reset, scrolling into the next server page, pushed changes on the open
// filter tab, a pull's own rows reported once, and the badges of the filter tabs.
#include <algorithm>

#include "conv_ops_host.h"

namespace pc::hostsim {
namespace {

class FolderTabsFromTheNode : public ConvOpsHost<FolderTabsFromTheNode> {
 public:
  static constexpr const char* kAccount = "acc-tabs";

 protected:
  static devnode::PullListRoutes& Pulls() { return host->node().pullLists(); }
  static vymodel::ConvVO Vo(int32_t type, const std::string& id, int64_t lastSend) {
    vymodel::ConvVO vo;
    vo.spaceId = "main";
    vo.convType = type;
    vo.convId = id;
    vo.showName = "Chat " + id;
    vo.lastMsgSendTime = lastSend;
    return vo;
  }
  // n single chats "<prefix>0".. newest first, above anything the account holds.
  static std::vector<vymodel::ConvVO> Chats(int n, const std::string& prefix) {
    std::vector<vymodel::ConvVO> out;
    for (int i = 0; i < n; ++i) out.push_back(Vo(100, prefix + std::to_string(i), 9000000000000 - i));
    return out;
  }
  static Envelope Load(const std::string& folder) {
    return Call("FolderConvListPageLoad", json{{"folderId", folder}, {"spaceId", "main"}});
  }
  // The ids in the events of `name` for `folder`, in delivery order.
  static std::vector<std::string> Ids(const std::string& name, const std::string& folder) {
    std::vector<std::string> ids;
    for (const auto& e : host->Events(name)) {
      const json p = Data(e);
      if (!p.is_object() || p.value("folderId", "") != folder) continue;
      for (const auto& item : p.value("convList", json::array())) ids.push_back(item.value("convId", ""));
    }
    return ids;
  }
  static size_t Times(const std::vector<std::string>& ids, const std::string& id) {
    return static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
  }
  static std::optional<int64_t> Badge(const std::string& folder) {
    std::optional<int64_t> last;
    for (const auto& e : host->Events("OnFolderConvUnreadCountChanged")) {
      const json p = Data(e);
      if (p.value("folderId", "") == folder) last = p.value("unreadCount", -1);
    }
    return last;
  }
};

// The first open of "all" asks for a first page and resets the tab with it; the filter tabs ask
// with their own types; scrolling past the stored rows pulls the next page from the stored
// position, whose rows arrive once each as changed rows, with a change since the baseline.
TEST_F(FolderTabsFromTheNode, FirstOpenResetsTheTabAndScrollingPullsTheNextPage) {
  Pulls().SetList("main", 1, Chats(25, "p"), 700);
  Pulls().SetBaselineAsText(true);
  ASSERT_EQ(Load("all").code(), 0);
  ASSERT_TRUE(host->WaitForEvent("OnFolderConvListPageReset"));
  const auto bodies = Pulls().Bodies();
  ASSERT_GE(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], json({{"spaceId", "main"}, {"baseline", 0}, {"cursor", ""}, {"pageSize", 20}, {"type", 1}}));
  auto reset = Ids("OnFolderConvListPageReset", "all");
  std::vector<std::string> first;
  for (const auto& id : reset)
    if (id.starts_with("p")) first.push_back(id);
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(first.front(), "p0");
  EXPECT_EQ(first.back(), "p19");

  // A change since the stored baseline rides along with the next page.
  Pulls().AddChange("main", 1, Vo(100, "p-chg", 9000000000000 + 5), 800);
  const json anchor{{"nodeId", "n1"}, {"spaceId", "main"}, {"convType", 100}, {"convId", "p19"}};
  ASSERT_EQ(Call("FolderConvListPageAction",
                 json{{"spaceId", "main"}, {"folderId", "all"}, {"actionType", "scroll_older"}, {"convUnique", anchor}})
                .code(),
            0);
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Times(Ids("OnFolderConvListChanged", "all"), "p24") == 1; }));
  const auto next = Pulls().Bodies();
  ASSERT_GE(next.size(), 2u);
  EXPECT_EQ(next[1], json({{"spaceId", "main"}, {"baseline", 700}, {"cursor", "20"}, {"pageSize", 20}, {"type", 1}}));
  // The engine's own reports of the pulled rows are not sent again.
  const auto changed = Ids("OnFolderConvListChanged", "all");
  for (int i = 20; i < 25; ++i) EXPECT_EQ(Times(changed, "p" + std::to_string(i)), 1u) << i;
  EXPECT_EQ(Times(changed, "p-chg"), 1u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Times(changed, "p" + std::to_string(i)), 0u) << i;

  Pulls().SetBaselineAsText(false);
  ASSERT_EQ(Load("filter_frd").code(), 0);
  ASSERT_EQ(Load("filter_grp").code(), 0);
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Pulls().Count() >= 4; }));
  const auto all = Pulls().Bodies();
  // Each load pulls on a task of its own: the two requests may reach the node in either order.
  std::multiset<int> types{all[2].value("type", 0), all[3].value("type", 0)};
  EXPECT_EQ(types, (std::multiset<int>{2, 3}));
}

// With "filter_grp" open, a pushed group message reaches that tab as a changed row, and "all" is
// not told.
TEST_F(FolderTabsFromTheNode, APushedGroupMessageReachesTheOpenGroupTab) {
  ASSERT_EQ(Load("filter_grp").code(), 0);
  Known(101, "grp-open");
  devnode::MsgPlan m;
  m.convId = "grp-open";
  m.convType = 101;
  m.sendID = "peer-g";
  m.content = jsonx::Raw{json{{"text", "to the group"}}.dump()};
  devnode::PushPlan p;
  p.spaceId = "main";
  p.operationID = "op-grp-open";
  p.msgs = {m};
  ASSERT_TRUE(host->node().wss().Push(p));
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return Times(Ids("OnFolderConvListChanged", "filter_grp"), "grp-open") > 0; }));
  EXPECT_EQ(Times(Ids("OnFolderConvListChanged", "all"), "grp-open"), 0u);
}

// The filter tabs' badges follow the stored chains: a single chat and a group with unread text
// count in their tabs and in "filter_unread"; a muted chat counts there too.
TEST_F(FolderTabsFromTheNode, FilterTabBadgesFollowTheStore) {
  StoredChat("peer-b1");
  Known(100, "peer-muted", [](vymodel::ConvVO& vo) { vo.recvOpt = 2; });
  PushText("peer-muted", "quietly");
  Known(101, "grp-b");
  devnode::MsgPlan m;
  m.convId = "grp-b";
  m.convType = 101;
  m.sendID = "peer-g";
  m.content = jsonx::Raw{json{{"text", "team"}}.dump()};
  devnode::PushPlan p;
  p.operationID = "op-grp-b";
  p.msgs = {m};
  ASSERT_TRUE(host->node().wss().Push(p));
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return Badge("filter_frd") == 2; })) << Badge("filter_frd").value_or(-1);
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return Badge("filter_grp") == 1; })) << Badge("filter_grp").value_or(-1);
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return Badge("filter_unread") == 3; })) << Badge("filter_unread").value_or(-1);
}

}  // namespace
}  // namespace pc::hostsim
