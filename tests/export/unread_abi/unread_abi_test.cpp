// A signed-in host receives the unread badges as messages arrive: the folder "all" of the shown
// space, each joined space, the total and the node list's total, each only when it moved.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>

#include "signed_in_host.h"

namespace pc::hostsim {
namespace {

using Json = nlohmann::json;

constexpr const char* kUnreadAccount = "acc-u";

class UnreadThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost();
    const std::string err = host->Start();
    ASSERT_TRUE(err.empty()) << err;
  }
  static void TearDownTestSuite() { delete host; }

  void SetUp() override {
    const std::string err = host->SignIn(kUnreadAccount);
    ASSERT_TRUE(err.empty()) << err;
  }

  // A peer's text in a single chat the account never had; the node knows the conversation.
  static void PushText(const std::string& space, const std::string& peer, int64_t seq) {
    vymodel::ConvVO vo;
    vo.spaceId = space;
    vo.convType = 100;
    vo.convId = peer;
    vo.showName = "Peer " + peer;
    host->node().messaging().details().Set(vo);
    devnode::MsgPlan m;
    m.convId = peer;
    m.recvID = kUnreadAccount;
    m.seq = seq;
    m.content = jsonx::Raw{R"({"text":"hello"})"};
    devnode::PushPlan p;
    p.spaceId = space;
    p.operationID = "op-" + space + "-" + peer + "-" + std::to_string(seq);
    p.msgs = {m};
    ASSERT_TRUE(host->node().wss().Push(p));
  }

  static Json Payload(const Envelope& e) { return Json::parse(e.data(), nullptr, false); }

  // The first event of `name` whose payload holds every member of `want`.
  static std::optional<Json> WaitFor(const std::string& name, const Json& want) {
    auto e = host->WaitForEventWhere(name, [&](const Envelope& env) {
      const Json got = Payload(env);
      for (const auto& [k, v] : want.items()) {
        if (!got.contains(k) || got[k] != v) return false;
      }
      return true;
    });
    if (!e) return std::nullopt;
    return Payload(*e);
  }

  // The payloads of `name` holding every member of `want`.
  static size_t CountOf(const std::string& name, const Json& want) {
    size_t n = 0;
    for (const auto& e : host->Events(name)) {
      const Json got = Payload(e);
      bool all = true;
      for (const auto& [k, v] : want.items()) all = all && got.contains(k) && got[k] == v;
      n += all ? 1 : 0;
    }
    return n;
  }

  static std::string Seen() {
    std::string out;
    for (const auto& e : host->events().Envelopes()) {
      if (e.message().find("Unread") != std::string::npos || e.message().find("Conv") != std::string::npos) {
        out += e.message() + " " + e.data() + "\n";
      }
    }
    return out;
  }

  static SignedInHost* host;
};
SignedInHost* UnreadThroughTheLibrary::host = nullptr;

TEST_F(UnreadThroughTheLibrary, PushedTextsMoveOnlyTheBadgesTheyTouch) {
  // The account belongs to one more space besides "main".
  host->node().platform().routes().Script(
      "POST", "/platform/node/joinedSpaceList",
      {.body = R"({"code":0,"data":{"main":{"name":"Home"},"list":[{"spaceId":"s1"}]}})"});
  auto joined = host->lib().CallAsync("NodeJoinedSpaceList", "{}", host->Ctx("t-joined").c_str());
  ASSERT_EQ(joined.only().code(), 0) << joined.only().text;

  // A text from a new peer in the shown space: its folder "all", its space and the total show 1.
  // Folder and total counts come through two queues, so their order is not fixed.
  PushText("main", "peer-a", 1);
  auto all = WaitFor("OnFolderConvUnreadCountChanged", {{"folderId", "all"}, {"unreadCount", 1}});
  ASSERT_TRUE(all) << Seen();
  EXPECT_EQ((*all)["nodeId"], "n1");
  EXPECT_EQ((*all)["spaceId"], "main");
  ASSERT_TRUE(WaitFor("OnTotalUnreadCountChanged", {{"totalUnreadCount", 1}}));
  ASSERT_TRUE(WaitFor("OnSpaceUnreadCountChanged", {{"nodeId", "n1"}, {"spaceId", "main"}, {"unreadCount", 1}}));
  // The node list carries the node's new total.
  ASSERT_TRUE(SignedInHost::WaitUntil([&] {
    for (const auto& e : host->Events("OnLoginedNodesChanged")) {
      const Json list = Payload(e);
      if (list.is_array() && !list.empty() && list[0].value("unreadCount", -1) == 1) return true;
    }
    return false;
  }));

  // A text in the other joined space: that space and the total move; the shown space's badges,
  // folder "all" included, are not sent again.
  PushText("s1", "peer-b", 1);
  ASSERT_TRUE(WaitFor("OnTotalUnreadCountChanged", {{"totalUnreadCount", 2}}));
  ASSERT_TRUE(WaitFor("OnSpaceUnreadCountChanged", {{"spaceId", "s1"}, {"unreadCount", 1}}));
  // The total is the last event of a report on the one application queue: what that report sent
  // has arrived.
  EXPECT_EQ(CountOf("OnFolderConvUnreadCountChanged", {{"folderId", "all"}, {"unreadCount", 1}}), 1u);
  EXPECT_EQ(CountOf("OnFolderConvUnreadCountChanged", {{"unreadCount", 2}}), 0u);
  EXPECT_EQ(CountOf("OnSpaceUnreadCountChanged", {{"spaceId", "main"}, {"unreadCount", 1}}), 1u);
  EXPECT_EQ(CountOf("OnSpaceUnreadCountChanged", {{"spaceId", "main"}, {"unreadCount", 2}}), 0u);

  // A second text of the first peer: the shown space's badges and the total move again.
  PushText("main", "peer-a", 2);
  ASSERT_TRUE(WaitFor("OnFolderConvUnreadCountChanged", {{"folderId", "all"}, {"unreadCount", 2}}));
  ASSERT_TRUE(WaitFor("OnTotalUnreadCountChanged", {{"totalUnreadCount", 3}}));
  ASSERT_TRUE(WaitFor("OnSpaceUnreadCountChanged", {{"spaceId", "main"}, {"unreadCount", 2}}));
  EXPECT_EQ(CountOf("OnSpaceUnreadCountChanged", {{"spaceId", "s1"}}), 2u) << "s1: 0 at first, then 1";

  // A refreshed joined-space list reports every badge again, moved or not.
  const size_t totalsBefore = CountOf("OnTotalUnreadCountChanged", {{"totalUnreadCount", 3}});
  auto again = host->lib().CallAsync("NodeJoinedSpaceList", "{}", host->Ctx("t-joined-2").c_str());
  ASSERT_EQ(again.only().code(), 0) << again.only().text;
  ASSERT_TRUE(SignedInHost::WaitUntil(
      [&] { return CountOf("OnTotalUnreadCountChanged", {{"totalUnreadCount", 3}}) == totalsBefore + 1; }))
      << Seen();
  EXPECT_EQ(CountOf("OnSpaceUnreadCountChanged", {{"spaceId", "s1"}, {"unreadCount", 1}}), 2u);
}

// The host shows a space before the joined-space list was ever fetched: that space counts as joined,
// so the folder and space reports agree on one "all" badge, which only grows while texts arrive,
// and the stored copy, the total and the pulled total all hold the shown space's count.
TEST_F(UnreadThroughTheLibrary, AShownSpaceMissingFromTheJoinedListKeepsOneAllBadge) {
  ASSERT_EQ(host->lib().CallSync("SetSelectSpaceId", R"({"spaceId":"s1"})", host->Ctx("t-select").c_str()),
            R"({"ok":true,"spaceId":"s1"})");
  for (int64_t seq = 1; seq <= 5; ++seq) {
    PushText("s1", "peer-x", seq);
    PushText("s1", "peer-y", seq);
  }
  ASSERT_TRUE(WaitFor("OnFolderConvUnreadCountChanged", {{"folderId", "all"}, {"unreadCount", 10}})) << Seen();
  ASSERT_TRUE(WaitFor("OnTotalUnreadCountChanged", {{"totalUnreadCount", 10}})) << Seen();

  // A refreshed list that still lacks s1 tells every badge again through the same report queue and
  // host queue: once its "all" and total are here, every earlier badge event is too.
  host->node().platform().routes().Script(
      "POST", "/platform/node/joinedSpaceList", {.body = R"({"code":0,"data":{"main":{"name":"Home"},"list":[]}})"});
  const size_t allBefore = CountOf("OnFolderConvUnreadCountChanged", {{"folderId", "all"}});
  const size_t totalsBefore = CountOf("OnTotalUnreadCountChanged", {});
  auto joined = host->lib().CallAsync("NodeJoinedSpaceList", "{}", host->Ctx("t-joined").c_str());
  ASSERT_EQ(joined.only().code(), 0) << joined.only().text;
  ASSERT_TRUE(SignedInHost::WaitUntil([&] {
    return CountOf("OnFolderConvUnreadCountChanged", {{"folderId", "all"}}) > allBefore &&
           CountOf("OnTotalUnreadCountChanged", {}) > totalsBefore;
  })) << Seen();

  std::vector<int64_t> alls;
  for (const auto& e : host->Events("OnFolderConvUnreadCountChanged")) {
    const Json p = Payload(e);
    if (p.value("folderId", "") == "all") alls.push_back(p.value("unreadCount", int64_t{-1}));
  }
  ASSERT_FALSE(alls.empty());
  EXPECT_EQ(alls.back(), 10) << Seen();
  EXPECT_TRUE(std::is_sorted(alls.begin(), alls.end())) << "the badge went back on its way up:\n" << Seen();
  EXPECT_EQ(host->SharedStoreValue("", std::string("folder_unread_count_n1_") + kUnreadAccount + "_all"), "10");
  EXPECT_EQ(Payload(host->Events("OnTotalUnreadCountChanged").back())["totalUnreadCount"], 10);

  const Envelope total = host->lib().CallAsync("ConvGetTotalUnreadCount", "{}", host->Ctx("t-total").c_str()).only();
  ASSERT_EQ(total.code(), 0) << total.text;
  const Json pulled = Payload(total);
  EXPECT_EQ(pulled["totalUnreadCount"], 10) << total.text;
  EXPECT_EQ(pulled["spaces"], Json::parse(R"([{"spaceId":"main","unreadCount":0},{"spaceId":"s1","unreadCount":10}])"))
      << total.text;
}

}  // namespace
}  // namespace pc::hostsim
