// Group notices (2006, kind "group") pushed by the development node to a host signed in through the
// loaded library: the own account removed, staff changes as member events, control changes; and
// the role marks cached before the sign-in shown on single chats after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "node_group.h"
#include "signed_in_host.h"
#include "tools/devnode/push_plan.h"
#include "tools/devnode/server_messages.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;

constexpr const char* kGroupNoticeAccount = "acc-gnotice";

class GroupNoticesThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HostOptions options;
    options.seededRoleMarkList = json{{"list", {{{"roleId", "r1"}, {"accountIdList", {" peer-marked ", ""}}}}}}.dump();
    host = new SignedInHost(options);
    ASSERT_EQ(host->Start(), "");
    ASSERT_EQ(host->SignIn(kGroupNoticeAccount), "");
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(host->SignOut(), "");
    delete host;
    host = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : ""); }

  // A message of `sender` in the conversation, pushed; the conversation is stored from it.
  static void PushText(int32_t type, const std::string& conv, const std::string& sender, const std::string& msgId) {
    devnode::MsgPlan m{.convId = conv, .convType = type, .sendID = sender, .clientMsgID = msgId};
    m.content = jsonx::Raw{json{{"text", "text " + msgId}}.dump()};
    devnode::PushPlan push;
    push.spaceId = "main";
    push.operationID = "op-" + msgId;
    push.msgs = {m};
    ASSERT_TRUE(host->node().wss().Push(push));
  }
  // The newest "all" item of the conversation for which `match` holds, waited for.
  static std::optional<json> WaitForItem(const std::string& convId, const std::function<bool(const json&)>& match) {
    std::optional<json> found;
    auto where = [&](const Envelope& e) {
      auto payload = json::parse(e.data(), nullptr, false);
      if (!payload.is_object()) return false;
      for (const auto& item : payload.value("convList", json::array())) {
        if (item.value("convId", "") == convId && match(item)) {
          found = item;
          return true;
        }
      }
      return false;
    };
    if (!host->WaitForEventWhere("OnFolderConvListChanged", where)) return std::nullopt;
    return found;
  }
  // A group stored locally with the node's record of it.
  static void StoredGroup(const std::string& id, const std::string& owner, vymodel::JsonObject setting = {}) {
    SetNodeGroup(*host, id, owner, {}, std::move(setting));
    PushText(101, id, owner, "m-" + id);
    ASSERT_TRUE(WaitForItem(id, [&](const json& item) {
      return item.contains("extProp") && item["extProp"].contains("groupRelation");
    }));
  }
  static void PushGroupNotice(const std::string& action, const std::string& groupId, const json& payload) {
    devnode::NoticePlan n;
    n.kind = "group";
    n.action = action;
    n.spaceId = "main";
    n.groupId = groupId;
    n.payload.text = payload.dump();
    ASSERT_TRUE(host->node().wss().PushNotice(n));
  }
  // The payloads of one event about the group, once `n` of them arrived.
  static std::vector<json> WaitGroupEvents(const std::string& name, const std::string& groupId, size_t n) {
    std::vector<json> out;
    SignedInHost::WaitUntil([&] {
      out.clear();
      for (const auto& e : host->Events(name)) {
        json d = json::parse(e.data(), nullptr, false);
        if (d.is_object() && d.value("groupId", "") == groupId) out.push_back(std::move(d));
      }
      return out.size() >= n;
    });
    return out;
  }

  static inline SignedInHost* host = nullptr;
};

// The list cached before the sign-in is read by the sign-in: a marked peer's single chat carries
// the mark, another peer's does not.
TEST_F(GroupNoticesThroughTheLibrary, RoleMarksCachedBeforeTheSignInShowOnSingleChats) {
  for (const char* peer : {"peer-marked", "peer-plain"}) {
    vymodel::ConvVO vo;
    vo.spaceId = "main";
    vo.convType = 100;
    vo.convId = peer;
    vo.showName = peer;
    host->node().messaging().details().Set(vo);
  }
  PushText(100, "peer-marked", "peer-marked", "rm-1");
  PushText(100, "peer-plain", "peer-plain", "rm-2");
  auto marked = WaitForItem("peer-marked", [](const json&) { return true; });
  auto plain = WaitForItem("peer-plain", [](const json&) { return true; });
  ASSERT_TRUE(marked && plain);
  EXPECT_EQ(marked->value("roleMarkShow", false), true);
  EXPECT_FALSE(plain->contains("roleMarkShow"));
  EXPECT_EQ(host->LogText().find("seam=loadPersistedRelationCaches"), std::string::npos);
}

// The own account among the removed ones, with blanks around it and beside a value that is no
// text, leaves the group listed as removed.
TEST_F(GroupNoticesThroughTheLibrary, AKickOfTheOwnAccountMarksTheGroupRemoved) {
  StoredGroup("g-kick", "owner-1");
  PushGroupNotice("group_member_kicked", "g-kick",
                  {{"kicked", json::array({7, std::string(" ") + kGroupNoticeAccount + " "})}});
  auto removed = WaitForItem("g-kick", [](const json& item) { return item.value("isWaitDelete", false); });
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->value("blockInput", false), true);
  EXPECT_EQ(removed->value("blockInputMsg", ""), "You are no longer a member of this group");
}

// An ownership transfer names the operator, the new owner and the owner before it, in that order,
// each with its role from the relation the notice stored.
TEST_F(GroupNoticesThroughTheLibrary, AnOwnershipTransferReachesTheHostAsMemberChanges) {
  StoredGroup("g-staff", "carol");
  PushGroupNotice("group_owner_transferred", "g-staff", {{"accountId", "alice"}, {"newOwnerAccountId", "bob"}});
  const auto events = WaitGroupEvents("OnGroupMemberChanged", "g-staff", 3);
  ASSERT_EQ(events.size(), 3u);
  std::vector<std::pair<std::string, int>> seen;
  for (const auto& e : events) seen.emplace_back(e["groupMember"].value("accountId", ""), e["groupMember"].value("role", 0));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, int>>{{"alice", 20}, {"bob", 100}, {"carol", 20}}));
  const json& first = events.front();
  EXPECT_EQ(first.value("spaceId", ""), "main");
  EXPECT_TRUE(first["groupMember"]["avatar"].is_null());
  EXPECT_FALSE(first["groupMember"].contains("remark"));
  EXPECT_EQ(first["groupMember"].value("nodeId", ""), "n1");
}

// Control changes through a settings notice: only the read-status display switched off announces
// an empty change; a new sending gap announces the gap.
TEST_F(GroupNoticesThroughTheLibrary, ControlChangesAreAnnouncedWithWhatChanged) {
  StoredGroup("g-ctl", "owner-1", {{"showReadStatus", true}, {"msgSendTimeGap", 0}});
  PushGroupNotice("group_setting_changed", "g-ctl", {{"setting", {{"showReadStatus", false}, {"msgSendTimeGap", 0}}}});
  auto first = WaitGroupEvents("OnGroupControlChanged", "g-ctl", 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["change"], json::object());
  PushGroupNotice("group_setting_changed", "g-ctl", {{"setting", {{"showReadStatus", false}, {"msgSendTimeGap", 30}}}});
  auto both = WaitGroupEvents("OnGroupControlChanged", "g-ctl", 2);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1]["change"], json({{"msgSendTimeGap", 30}}));
  EXPECT_EQ(both[1].value("convId", ""), "g-ctl");
}

}  // namespace
}  // namespace pc::hostsim
