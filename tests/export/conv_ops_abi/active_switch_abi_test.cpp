// The open conversation through the library's exports: ConvSetActiveSync's read marks, unhide and
// draft re-shows, and what an open conversation changes in the list item and the badges.
#include <chrono>

#include "conv_ops_host.h"

namespace pc::hostsim {
namespace {

using devnode::ConversationRoutes;


class OpenConversationThroughTheLibrary : public ConvOpsHost<OpenConversationThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-open";

 protected:
  static std::string Open(const json& params) {
    return host->lib().CallSync("ConvSetActiveSync", params.dump().c_str(), host->Ctx("t-open").c_str());
  }
  // The read reports of `peer` at the node, waited for up to `count` (they are posted in the
  // background).
  static size_t ReadReports(const std::string& peer, size_t count) {
    SignedInHost::WaitUntil([&] { return EngineBodies(kConvRead, peer).size() >= count; }, std::chrono::seconds(5));
    return EngineBodies(kConvRead, peer).size();
  }
  // The newest folder badge of `folderId` in the shown space.
  static std::optional<int64_t> FolderBadge(const std::string& folderId) {
    std::optional<int64_t> last;
    for (const auto& e : host->Events("OnFolderConvUnreadCountChanged")) {
      const json p = Data(e);
      if (p.value("folderId", "") == folderId && p.value("spaceId", "") == "main") last = p.value("unreadCount", -1);
    }
    return last;
  }
  static std::optional<int64_t> SpaceBadge() {
    std::optional<int64_t> last;
    for (const auto& e : host->Events("OnSpaceUnreadCountChanged")) {
      const json p = Data(e);
      if (p.value("spaceId", "") == "main") last = p.value("unreadCount", -1);
    }
    return last;
  }
};

TEST_F(OpenConversationThroughTheLibrary, LeavingAndSwitchingMarkReadOnceEach) {
  StoredChat("peer-a");
  StoredChat("peer-b");
  ASSERT_EQ(Open(Key(100, "peer-a")), "");
  ASSERT_EQ(ReadReports("peer-a", 1), 1u);
  PushText("peer-a", "while open");
  ASSERT_TRUE(WaitForItem("peer-a", [](const json& i) { return i.value("lastMsgText", json::object()).dump().find("while open") != std::string::npos; }));
  ASSERT_EQ(Open(Key(100, "peer-a")), "");  // the same conversation: no second mark
  EXPECT_EQ(ReadReports("peer-a", 2), 1u);

  // A to B: A's text of while it was open is marked, then B (the reports are posted in the
  // background, so only their number is fixed).
  ASSERT_EQ(Open(Key(100, "peer-b")), "");
  EXPECT_EQ(ReadReports("peer-a", 2), 2u);
  EXPECT_EQ(ReadReports("peer-b", 1), 1u);

  PushText("peer-b", "before leaving");
  ASSERT_TRUE(WaitForItem("peer-b", [](const json& i) { return i.value("lastMsgText", json::object()).dump().find("before leaving") != std::string::npos; }));
  ASSERT_EQ(Open(json::object()), "");  // "{}": leaves B, marked read, nothing open
  EXPECT_EQ(ReadReports("peer-b", 2), 2u);
  PushText("peer-b", "after leaving");
  EXPECT_TRUE(WaitForItem("peer-b", [](const json& i) { return i.value("unreadCount", 0) == 1; }));
}

TEST_F(OpenConversationThroughTheLibrary, OpeningAHiddenChatShowsItOnBothSidesAndANextWithoutSpaceChangesNothing) {
  StoredChat("peer-hid");
  auto hide = Key(100, "peer-hid");
  hide["hide"] = true;
  ASSERT_EQ(Call("ConvHide", hide).code(), 0);
  ASSERT_GT(Stored(100, "peer-hid")->hideTime, 0);

  ASSERT_EQ(Open(Key(100, "peer-hid")), "");
  EXPECT_EQ(Stored(100, "peer-hid")->hideTime, 0);
  const auto engine = EngineBodies(kEngineSet, "peer-hid");
  ASSERT_EQ(engine.size(), 2u);
  const auto platform = PlatformBodies(ConversationRoutes::kSetPath, "peer-hid");
  ASSERT_EQ(platform.size(), 2u);
  EXPECT_EQ(platform[1].value("hide", true), false);

  const size_t reads = ReadReports("peer-hid", 1);
  const std::string refused = Open(Key(100, "peer-other", ""));
  EXPECT_NE(json::parse(refused, nullptr, false).value("error", ""), "") << refused;
  // Still open: leaving now marks peer-hid once more.
  PushText("peer-hid", "still open");
  ASSERT_TRUE(WaitForItem("peer-hid", [](const json& i) { return i.value("lastMsgText", json::object()).dump().find("still open") != std::string::npos; }));
  ASSERT_EQ(Open(json::object()), "");
  EXPECT_EQ(ReadReports("peer-hid", reads + 1), reads + 1);
}

TEST_F(OpenConversationThroughTheLibrary, LeavingAfterADeviceDraftShowsTheItemWithOrWithoutIt) {
  StoredChat("peer-draft");
  ASSERT_EQ(Open(Key(100, "peer-draft")), "");
  auto draft = Key(100, "peer-draft");
  draft["draftTextMsg"] = "half a thought";
  ASSERT_EQ(Call("ConvSetDraftOnlyPC", draft).code(), 0);
  // While open the draft does not replace the preview.
  size_t seen = Items("peer-draft").size();
  for (const auto& item : Items("peer-draft")) {
    EXPECT_EQ(item.value("lastMsgText", json::object()).dump().find("half a thought"), std::string::npos) << item.dump();
  }
  ASSERT_EQ(Open(json::object()), "");
  ASSERT_TRUE(WaitForItem("peer-draft", [](const json& i) { return i.dump().find("half a thought") != std::string::npos; }, seen));

  // Opened again, the draft is shown as it stands but not as the preview; removed, then left.
  seen = Items("peer-draft").size();
  ASSERT_EQ(Open(Key(100, "peer-draft")), "");
  const auto reopened = WaitForItem("peer-draft", [](const json&) { return true; }, seen);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->value("lastMsgText", json::object()).dump().find("half a thought"), std::string::npos)
      << reopened->dump();
  draft["draftTextMsg"] = "";
  ASSERT_EQ(Call("ConvSetDraftOnlyPC", draft).code(), 0);
  seen = Items("peer-draft").size();
  ASSERT_EQ(Open(json::object()), "");
  const auto left = WaitForItem("peer-draft", [](const json&) { return true; }, seen);
  ASSERT_TRUE(left);
  EXPECT_EQ(left->dump().find("half a thought"), std::string::npos) << left->dump();
}

// The open single chat leaves the "all", "filter_frd" and "filter_unread" badges and the space badge.
TEST_F(OpenConversationThroughTheLibrary, TheOpenChatShowsNoUnreadAndStaysOutOfTheBadges) {
  StoredChat("peer-badge2");
  StoredChat("peer-badge");
  ASSERT_TRUE(SignedInHost::WaitUntil([] {
    return FolderBadge("all") >= 2 && SpaceBadge() >= 2 && FolderBadge("filter_frd") >= 2 &&
           FolderBadge("filter_unread") >= 2;
  }));
  const int64_t all = *FolderBadge("all");
  const int64_t space = *SpaceBadge();
  const int64_t frd = *FolderBadge("filter_frd");
  const int64_t unread = *FolderBadge("filter_unread");

  ASSERT_EQ(Open(Key(100, "peer-badge")), "");
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return FolderBadge("all") == all - 1; })) << *FolderBadge("all");
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return SpaceBadge() == space - 1; })) << *SpaceBadge();
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return FolderBadge("filter_frd") == frd - 1; }))
      << *FolderBadge("filter_frd");
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return FolderBadge("filter_unread") == unread - 1; }))
      << *FolderBadge("filter_unread");

  // A text into the open chat: its item shows 0, and the badges stay where they are while the
  // stored row counts it unread.
  const size_t seen = Items("peer-badge").size();
  PushText("peer-badge", "seen at once");
  const auto item = WaitForItem("peer-badge", [](const json& i) {
    return i.value("lastMsgText", json::object()).dump().find("seen at once") != std::string::npos;
  }, seen);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->value("unreadCount", -1), 0);
  // A text of another chat moves the badges by one: the report that carries it has counted the
  // open chat's text too.
  StoredChat("peer-marker");
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return FolderBadge("all") == all; })) << *FolderBadge("all");
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return SpaceBadge() == space; })) << *SpaceBadge();
  // The folder and space badges come on queues of their own, after the total: each is waited for.
  // Had the open chat's text been counted they would read one more, and the wait would run out.
  PushText("peer-marker", "second");
  EXPECT_TRUE(SignedInHost::WaitUntil([&] { return FolderBadge("all") == all + 1; })) << *FolderBadge("all");
  EXPECT_TRUE(SignedInHost::WaitUntil([&] { return SpaceBadge() == space + 1; })) << *SpaceBadge();
  ASSERT_EQ(Open(json::object()), "");
}

// The open conversation's item shows 0, or 1 once the server marks it unread: a pulled page that
// carries the mark reaches the host with it.
TEST_F(OpenConversationThroughTheLibrary, TheOpenChatMarkedUnreadOnTheServerShowsOne) {
  StoredChat("peer-mark");
  ASSERT_EQ(Open(Key(100, "peer-mark")), "");
  vymodel::ConvVO vo;
  vo.spaceId = "main";
  vo.convType = 100;
  vo.convId = "peer-mark";
  vo.showName = "Name peer-mark";
  vo.lastMsgSendTime = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  vo.markUnread = true;
  host->node().pullLists().SetList("main", 1, {vo}, 300);
  ASSERT_EQ(Call("FolderConvListPageLoad", json{{"folderId", "all"}, {"spaceId", "main"}}).code(), 0);
  const auto reset = WaitForItem("peer-mark", [](const json&) { return true; }, 0, "OnFolderConvListPageReset");
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->value("unreadCount", -1), 1) << reset->dump();
  ASSERT_EQ(Open(json::object()), "");
}

}  // namespace
}  // namespace pc::hostsim
