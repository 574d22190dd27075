// A host signed in through the library's exports sees the group relation of the node's group
// records on its list items (roles, nickname, blocked input and its preview), the sender's name,
// avatar and role on pushed group messages, and sends group messages under its group nickname.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "node_group.h"
#include "signed_in_suite.h"
#include "tools/devnode/server_messages.h"

namespace pc::hostsim {
namespace {

using nlohmann::json;

constexpr const char* kRelationAccount = "acc-grp";

class GroupRelationThroughTheLibrary : public SignedInSuite<GroupRelationThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = kRelationAccount;

 protected:

  // The node's record of a group: owner, administrators, controls, own nickname and status.
  static void Group(const std::string& id, const std::string& owner, std::vector<std::string> admins,
                    vymodel::JsonObject setting = {}, const std::string& nickname = "", int32_t status = 0) {
    SetNodeGroup(*host, id, owner, std::move(admins), std::move(setting), nickname, status);
  }
  static devnode::MsgPlan Text(const std::string& group, const std::string& sender, const std::string& msgId,
                               const std::string& text) {
    devnode::MsgPlan m{.convId = group, .convType = 101, .sendID = sender, .clientMsgID = msgId};
    m.content = jsonx::Raw{json{{"text", text}}.dump()};
    return m;
  }
  static void Push(std::vector<devnode::MsgPlan> msgs) {
    devnode::PushPlan push;
    push.spaceId = "main";
    push.operationID = "op-" + msgs.front().clientMsgID;
    push.msgs = std::move(msgs);
    ASSERT_TRUE(host->node().wss().Push(push));
  }
  // The newest "all" item of the conversation whose preview contains `text`, waited for.
  static std::optional<json> WaitForItem(const std::string& convId, const std::string& text) {
    std::optional<json> found;
    auto match = [&](const Envelope& e) {
      auto payload = json::parse(e.data(), nullptr, false);
      if (!payload.is_object()) return false;
      for (const auto& item : payload.value("convList", json::array())) {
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
  static std::optional<json> WaitReceived(const std::string& msgId) {
    auto e = host->WaitForEventWhere("OnMessageReceived", [&](const Envelope& env) {
      auto j = json::parse(env.data(), nullptr, false);
      return j.is_object() && j.value("msgId", "") == msgId;
    });
    if (!e) return std::nullopt;
    return json::parse(e->data());
  }

};

TEST_F(GroupRelationThroughTheLibrary, RolesAndRestrictionsOnGroupItems) {
  const vymodel::JsonObject adminsOnly{{"muteType", "admin"}};
  Group("g-member", "owner-1", {"adm-1"}, adminsOnly);
  Group("g-owner", kRelationAccount, {"adm-1"}, adminsOnly, "Chief");
  Group("g-admin", "owner-1", {kRelationAccount}, adminsOnly);
  Group("g-kicked", "owner-1", {}, {}, "", 2);
  Group("g-disband", "owner-1", {}, {}, "", 4);
  const std::string groups[] = {"g-member", "g-owner", "g-admin", "g-kicked", "g-disband"};
  for (const auto& g : groups) Push({Text(g, "owner-1", "m-" + g, "hello " + g)});

  const json none;
  const struct {
    const char* id;
    const char* preview;
    json blockInput, blockInputMsg, isWaitDelete, isWaitDisband, groupRole, isManager;
  } cases[] = {
      {"g-member", "Only admins can send messages", true, "Only admins can send messages", false, none, 20, false},
      {"g-owner", "hello g-owner", none, none, false, none, 100, true},
      {"g-admin", "hello g-admin", none, none, false, none, 60, true},
      {"g-kicked", "You are no longer a member", true, "You are no longer a member of this group", true, none, 20,
       false},
      {"g-disband", "This group has been disbanded", true, "This group has been disbanded", false, true, 20, false},
  };
  const auto at = [](const json& item, const char* key) { return item.contains(key) ? item[key] : json(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto item = WaitForItem(c.id, c.preview);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(at(*item, "blockInput"), c.blockInput);
    EXPECT_EQ(at(*item, "blockInputMsg"), c.blockInputMsg);
    EXPECT_EQ(at(*item, "isWaitDelete"), c.isWaitDelete);
    EXPECT_EQ(at(*item, "isWaitDisband"), c.isWaitDisband);
    EXPECT_EQ(at(*item, "groupRole"), c.groupRole);
    EXPECT_EQ(at(*item, "isManager"), c.isManager);
    EXPECT_TRUE(item->contains("extProp"));
  }
  auto owner = WaitForItem("g-owner", "hello g-owner");
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ((*owner)["groupNickname"], "Chief");
  const json relation = json::parse((*owner)["extProp"]["groupRelation"].get<std::string>());
  EXPECT_EQ(relation["owner"], kRelationAccount);
  EXPECT_EQ(relation["setting"]["muteType"], "admin");
}

// Two senders with their own names and avatars; the newest observation of each wins, and a message
// without a send time counts by its creation time.
TEST_F(GroupRelationThroughTheLibrary, SenderNamesAvatarsAndRolesOnGroupMessages) {
  Group("g-talk", "ann", {"bob"});
  devnode::MsgPlan ann1 = Text("g-talk", "ann", "t-ann-1", "first");
  ann1.senderNickname = "Ann";
  ann1.providerId = "p";
  ann1.objectKey = "ann-face";
  ann1.sendTime = 2000;
  devnode::MsgPlan bob1 = Text("g-talk", "bob", "t-bob-1", "from bob");
  bob1.senderNickname = "Bob";
  bob1.sendTime = 0;
  bob1.createTime = 1500;
  Push({ann1, bob1});
  auto a1 = WaitReceived("t-ann-1");
  auto b1 = WaitReceived("t-bob-1");
  ASSERT_TRUE(a1 && b1);
  EXPECT_EQ((*a1)["nickName"], "Ann");
  EXPECT_EQ((*a1)["senderAvatar"]["objectKey"], "ann-face");
  EXPECT_EQ((*a1)["groupRole"], 100);
  EXPECT_EQ((*b1)["nickName"], "Bob");
  EXPECT_EQ((*b1)["groupRole"], 60);

  // An older message of Ann under another name shows her newest name and avatar; a newer one
  // without avatar renames her and keeps the avatar.
  devnode::MsgPlan annOld = Text("g-talk", "ann", "t-ann-old", "late arrival");
  annOld.senderNickname = "Annie (old)";
  annOld.sendTime = 1000;
  Push({annOld});
  auto old = WaitReceived("t-ann-old");
  ASSERT_TRUE(old);
  EXPECT_EQ((*old)["nickName"], "Ann");
  EXPECT_EQ((*old)["senderAvatar"]["objectKey"], "ann-face");
  devnode::MsgPlan annNew = Text("g-talk", "ann", "t-ann-new", "renamed");
  annNew.senderNickname = "Anna";
  annNew.sendTime = 3000;
  Push({annNew});
  auto renamed = WaitReceived("t-ann-new");
  ASSERT_TRUE(renamed);
  EXPECT_EQ((*renamed)["nickName"], "Anna");
  EXPECT_EQ((*renamed)["senderAvatar"]["objectKey"], "ann-face");
  // The group's preview names the sender as the profiles know her.
  auto item = WaitForItem("g-talk", "renamed");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ((*item)["lastMsgText"]["text"], "Anna: renamed");
}

// The own group nickname travels as the sender name of the message the node receives; a single
// chat carries none.
TEST_F(GroupRelationThroughTheLibrary, GroupSendsCarryTheOwnGroupNickname) {
  Group("g-send", "owner-1", {}, {}, "My Group Name");
  Push({Text("g-send", "owner-1", "m-g-send", "before sending")});
  ASSERT_TRUE(WaitForItem("g-send", "before sending").has_value());
  vymodel::ConvVO peer;
  peer.spaceId = "main";
  peer.convType = 100;
  peer.convId = "peer-send";
  peer.showName = "Peer";
  host->node().messaging().details().Set(peer);

  for (const auto& [type, conv, msgId] : {std::tuple{101, "g-send", "s-group"}, std::tuple{100, "peer-send", "s-single"}}) {
    json msg{{"nodeId", "n1"},    {"convId", conv},  {"convType", type}, {"spaceId", "main"},
             {"elemType", 1},     {"msgId", msgId},  {"textElem", {{"text", "hi"}}}};
    auto r = host->lib().CallAsync("MsgSend", msg.dump().c_str(), host->Ctx("t-send").c_str());
    ASSERT_EQ(r.envelopes.size(), 1u) << r.returned;
    ASSERT_EQ(r.envelopes.front().code(), 0) << r.envelopes.front().text;
  }
  const auto filed = [](int32_t type, const std::string& conv, const std::string& msgId) {
    std::optional<protocol::sdkws::MsgData> out;
    SignedInHost::WaitUntil([&] {
      for (auto& m : host->node().wss().messages().Messages(devnode::MakeConvKey("main", type, conv))) {
        if (m.ClientMsgID == msgId) out = m;
      }
      return out.has_value();
    });
    return out;
  };
  auto group = filed(101, "g-send", "s-group");
  ASSERT_TRUE(group.has_value());
  EXPECT_EQ(group->SenderNickname, "My Group Name");
  auto single = filed(100, "peer-send", "s-single");
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->SenderNickname, "");
  EXPECT_EQ(single->ProviderId, "");
  EXPECT_EQ(single->ObjectKey, "");
}

// Profiles are kept on disk: after a sign-out and a new sign-in, a message without a name still
// shows the name learnt before.
TEST_F(GroupRelationThroughTheLibrary, AProfileSurvivesSignOutAndSignIn) {
  Group("g-keep", "owner-1", {});
  devnode::MsgPlan named = Text("g-keep", "carl", "k-1", "named");
  named.senderNickname = "Carl";
  named.sendTime = 5000;
  Push({named});
  auto first = WaitReceived("k-1");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["nickName"], "Carl");

  ASSERT_EQ(host->SignOut(), "");
  ASSERT_EQ(host->SignIn(kRelationAccount), "");
  devnode::MsgPlan bare = Text("g-keep", "carl", "k-2", "nameless");
  bare.sendTime = 6000;
  Push({bare});
  auto second = WaitReceived("k-2");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["nickName"], "Carl");
}

}  // namespace
}  // namespace pc::hostsim
