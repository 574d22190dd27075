// A host signed in through the library's exports sees the conversation of a message pushed by a
// new peer appear in its "all" tab.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "signed_in_host.h"

namespace pc::hostsim {
namespace {

constexpr const char* kListAccount = "acc-list";

class ConvListThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost();
    std::string err = host->Start();
    ASSERT_TRUE(err.empty()) << err;
    err = host->SignIn(kListAccount);
    ASSERT_TRUE(err.empty()) << err;
  }
  static void TearDownTestSuite() { delete host; }

  void SetUp() override { ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : ""); }

  // The node's record of a single chat with a peer the account has not talked to yet.
  static void NewPeer(const std::string& peer, const std::string& showName) {
    vymodel::ConvVO detail;
    detail.spaceId = "main";
    detail.convType = 100;
    detail.convId = peer;
    detail.showName = showName;
    host->node().messaging().details().Set(detail);
  }
  static devnode::MsgPlan TextFrom(const std::string& peer, const std::string& text) {
    devnode::MsgPlan m;
    m.convId = peer;
    m.recvID = kListAccount;
    m.content = jsonx::Raw{nlohmann::json{{"text", text}}.dump()};
    return m;
  }
  static void Push(const devnode::MsgPlan& msg, bool withOperationId = true) {
    devnode::PushPlan push;
    push.spaceId = "main";
    if (withOperationId) push.operationID = "op-push-" + msg.convId;
    push.msgs = {msg};
    ASSERT_TRUE(host->node().wss().Push(push));
  }
  // The first "all" item of the conversation in an OnFolderConvListChanged event, waited for.
  static std::optional<nlohmann::json> WaitForItem(const std::string& convId, const std::string& text) {
    std::optional<nlohmann::json> found;
    auto match = [&](const Envelope& e) {
      auto payload = nlohmann::json::parse(e.data(), nullptr, false);
      if (!payload.is_object() || payload.value("folderId", "") != "all") return false;
      for (const auto& item : payload.value("convList", nlohmann::json::array())) {
        if (item.value("convId", "") == convId && item.contains("lastMsgText") &&
            item["lastMsgText"].value("text", "").find(text) != std::string::npos) {
          found = item;
          return true;
        }
      }
      return false;
    };
    if (!host->WaitForEventWhere("OnFolderConvListChanged", match)) return std::nullopt;
    return found;
  }

  // The conversation's "all" item in the first OnFolderConvListChanged after the first `skip` events
  // of that name, waited for.
  static std::optional<nlohmann::json> NextItem(const std::string& convId, size_t skip) {
    std::optional<nlohmann::json> found;
    SignedInHost::WaitUntil([&] {
      const auto events = host->Events("OnFolderConvListChanged");
      for (size_t i = skip; i < events.size(); ++i) {
        auto payload = nlohmann::json::parse(events[i].data(), nullptr, false);
        if (!payload.is_object() || payload.value("folderId", "") != "all") continue;
        for (const auto& item : payload.value("convList", nlohmann::json::array())) {
          if (item.value("convId", "") == convId) {
            found = item;
            return true;
          }
        }
      }
      return false;
    });
    return found;
  }

  static SignedInHost* host;
};
SignedInHost* ConvListThroughTheLibrary::host = nullptr;

TEST_F(ConvListThroughTheLibrary, APushedTextFromANewPeerAppearsInTheAllTab) {
  NewPeer("peer-new", "Pat");
  Push(TextFrom("peer-new", "hello there"));

  auto item = WaitForItem("peer-new", "hello there");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ((*item)["uniqueId"], "parlova#main#100#peer-new");
  EXPECT_EQ((*item)["spaceId"], "main");
  EXPECT_EQ((*item)["nodeId"], "n1");
  EXPECT_EQ((*item)["convType"], 100);
  EXPECT_EQ((*item)["unreadCount"], 1);
  EXPECT_EQ((*item)["isPinned"], false);
  EXPECT_EQ((*item)["lastMsgStatus"], 2);
  EXPECT_GT((*item)["orderKey"].get<int64_t>(), 0);
  EXPECT_EQ((*item)["showName"], "Pat");
  EXPECT_EQ((*item)["lastMsgText"], (nlohmann::json{{"text", "Pat: hello there"}, {"actions", ""}}));
}

// The conversation of a new peer is fetched from the node even when the push names no operation.
TEST_F(ConvListThroughTheLibrary, APushWithoutAnOperationIdStillBringsItsConversation) {
  NewPeer("peer-anon", "Kim");
  Push(TextFrom("peer-anon", "no operation"), /*withOperationId=*/false);
  auto item = WaitForItem("peer-anon", "no operation");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ((*item)["showName"], "Kim");
}

TEST_F(ConvListThroughTheLibrary, ALaterTextUpdatesTheItem) {
  NewPeer("peer-two", "Sam");
  Push(TextFrom("peer-two", "first"));
  ASSERT_TRUE(WaitForItem("peer-two", "first").has_value());
  Push(TextFrom("peer-two", "second\nline"));
  auto item = WaitForItem("peer-two", "second line");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ((*item)["unreadCount"], 2);
  EXPECT_EQ((*item)["uniqueId"], "parlova#main#100#peer-two");
}

// The item shows the conversation's newest stored message that is not deleted, also when that is not
// the batch's newest: a message stored before with a later send time and no display sequence wins
// over the batch's own, and a later message of the batch that arrives deleted shows nothing.
TEST_F(ConvListThroughTheLibrary, TheItemShowsTheNewestShownStoredMessageWhateverTheBatchBrings) {
  NewPeer("peer-order", "Ola");
  auto later = TextFrom("peer-order", "sent later");
  later.uiSeq = 0;
  later.sendTime = host->node().wss().messages().NowMs() + 3600 * 1000;
  Push(later);
  ASSERT_TRUE(WaitForItem("peer-order", "sent later").has_value());
  const size_t before = host->Events("OnFolderConvListChanged").size();
  Push(TextFrom("peer-order", "arrived last"));
  auto item = NextItem("peer-order", before);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ((*item)["lastMsgText"]["text"], "Ola: sent later");

  NewPeer("peer-gone", "Gus");
  devnode::PushPlan push;
  push.spaceId = "main";
  push.operationID = "op-push-peer-gone";
  auto gone = TextFrom("peer-gone", "deleted on arrival");
  gone.status = 4;
  push.msgs = {TextFrom("peer-gone", "still shown"), gone};
  const size_t beforeGone = host->Events("OnFolderConvListChanged").size();
  ASSERT_TRUE(host->node().wss().Push(push));
  item = NextItem("peer-gone", beforeGone);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ((*item)["lastMsgText"]["text"], "Gus: still shown");
}

// A group message that mentions the account and everybody shows both tags before its line, one range
// over each, and the three-entry mention list.
TEST_F(ConvListThroughTheLibrary, APushedMentionOfMeAndEverybodyTagsTheGroupsLine) {
  vymodel::ConvVO detail;
  detail.spaceId = "main";
  detail.convType = 101;
  detail.convId = "grp-mention";
  detail.showName = "Team";
  host->node().messaging().details().Set(detail);
  devnode::MsgPlan m;
  m.convId = "grp-mention";
  m.convType = 101;
  m.sendID = "peer-m";
  m.senderNickname = "Max";
  m.content = jsonx::Raw{nlohmann::json{{"text", "standup now"}}.dump()};
  m.atUserIDList = {kListAccount, "@all"};
  Push(m);

  auto item = WaitForItem("grp-mention", "standup now");
  ASSERT_TRUE(item.has_value());
  const std::string text = (*item)["lastMsgText"]["text"];
  EXPECT_EQ(text.rfind("[@All][@Me] ", 0), 0u) << text;
  EXPECT_EQ((*item)["lastMsgText"]["actions"],
            nlohmann::json::parse(R"([{"start":0,"end":6},{"start":6,"end":11}])"));
  auto list = nlohmann::json::parse((*item)["groupAtInfoList"].get<std::string>());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["atType"], 3);
  EXPECT_EQ(list[1]["atType"], 2);
  EXPECT_EQ(list[2]["atType"], 1);
  EXPECT_EQ(list[0]["seq"], list[1]["seq"]);
}

}  // namespace
}  // namespace pc::hostsim
