// A signed-in host asks which entries the context menu of a conversation and of a message offers:
// decided from the stored rows the node's records and pushes left behind, the custom folder's pin
// choices, the user's group role and whether the user still belongs to the group.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../msg_send_abi/send_host.h"
#include "conv_ops_host.h"
#include "decoded_image.h"
#include "node_group.h"
#include "tools/base64/base64.h"

namespace pc::hostsim {
namespace {

using Tags = std::vector<std::string>;

constexpr const char* kMenuAccount = "acc-menu";

class OperateMenusThroughTheLibrary : public ConvOpsHost<OperateMenusThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = kMenuAccount;

 protected:
  static std::string SyncCall(const std::string& op, const json& params) {
    return host->lib().CallSync(op, params.dump().c_str(), host->Ctx("t-" + op).c_str());
  }
  // Every menu answer is checked for its icons: each one the library's resources hold as a picture.
  static json ConvMenu(int32_t type, const std::string& id, const std::string& folder = "all") {
    json p = Key(type, id);
    p["folderId"] = folder;
    return WithIconsDrawn(json::parse(SyncCall("ConvGetOperateListSync", p), nullptr, false));
  }
  static json MsgMenu(int32_t type, const std::string& conv, const std::string& msgId) {
    const json p{{"nodeId", "host-node"}, {"spaceId", "main"}, {"convId", conv}, {"convType", type}, {"msgId", msgId}};
    return WithIconsDrawn(json::parse(SyncCall("MsgGetOperateListSync", p), nullptr, false));
  }
  static json WithIconsDrawn(const json& answer) {
    if (!answer.is_object() || !answer.contains("list") || !answer["list"].is_array()) return answer;
    for (const auto& item : answer["list"]) {
      const std::string icon = item.value("icon", "");
      const json image = json::parse(SyncCall("ResGetImageDataSync", {{"resTag", icon}}), nullptr, false);
      const auto bytes = base64::Decode(image.is_object() ? image.value("data", "") : "");
      EXPECT_TRUE(bytes && !bytes->empty() && DecodedImageSize(*bytes)) << "icon " << icon << ": " << image.dump();
    }
    return answer;
  }
  static Tags TagsOf(const json& answer) {
    Tags out;
    if (!answer.is_object() || !answer.contains("list") || !answer["list"].is_array()) return {"<no list>"};
    for (const auto& item : answer["list"]) out.push_back(item.value("tag", ""));
    return out;
  }
  static Tags ConvTags(int32_t type, const std::string& id, const std::string& folder = "all") {
    return TagsOf(ConvMenu(type, id, folder));
  }
  static Tags MsgTags(int32_t type, const std::string& conv, const std::string& msgId) {
    return TagsOf(MsgMenu(type, conv, msgId));
  }

  // A conversation the node knows, stored through the model read.
  static void StoredFromRecord(int32_t type, const std::string& id, const std::function<void(vymodel::ConvVO&)>& more) {
    Known(type, id, more);
    ASSERT_EQ(Call("ConvGetInfo", Key(type, id)).code(), 0) << id;
    ASSERT_TRUE(Stored(type, id)) << id;
  }

  // A message of a group member as the node pushes it; stored before this returns.
  static void PushFrom(const std::string& group, const std::string& sender, const std::string& msgId,
                       int32_t contentType, const json& content, const std::string& ex = "") {
    devnode::MsgPlan m{.convId = group, .convType = 101, .sendID = sender, .clientMsgID = msgId};
    m.contentType = contentType;
    m.content = jsonx::Raw{content.dump()};
    m.ex = ex;
    devnode::PushPlan p;
    p.spaceId = "main";
    p.operationID = "op-" + msgId;
    p.msgs = {m};
    ASSERT_TRUE(host->node().wss().Push(p));
    ASSERT_TRUE(SignedInHost::WaitUntil([&] { return send_abi::Stored(*host, 101, msgId).has_value(); })) << msgId;
  }
  static void PushText(const std::string& group, const std::string& sender, const std::string& msgId) {
    PushFrom(group, sender, msgId, 101, json{{"text", "text " + msgId}});
  }
  static json OwnGroupText(const std::string& group, const std::string& msgId) {
    return json{{"msgId", msgId},  {"nodeId", "n1"},  {"spaceId", "main"},          {"convId", group},
                {"convType", 101}, {"elemType", 1}, {"textElem", {{"text", "mine"}}}};
  }
};

// ---- conversation menus ----

TEST_F(OperateMenusThroughTheLibrary, ConversationMenusInAllAndInACustomFolder) {
  StoredChat("peer-pinned", [](vymodel::ConvVO& vo) { vo.isPinned = 1; });
  ASSERT_EQ(Stored(100, "peer-pinned")->isPinned, 1);
  StoredChat("peer-twelve");
  const Tags pinnedAll{"unpin", "markRead", "mute", "hide"};
  EXPECT_EQ(ConvTags(100, "peer-pinned"), pinnedAll);

  const json upsert{{"spaceId", "main"},
                    {"folderId", "cf_menu"},
                    {"name", "Menu"},
                    {"enabled", true},
                    {"convs",
                     {{{"convId", "peer-pinned"}, {"convType", 100}, {"isPinned", 11}},
                      {{"convId", "peer-twelve"}, {"convType", 100}, {"isPinned", 12}}}}};
  const Envelope stored = Call("ConvFolderUpsert", upsert);
  ASSERT_EQ(stored.code(), 0) << stored.text;
  EXPECT_EQ(ConvTags(100, "peer-pinned", "cf_menu"), (Tags{"pinFollow", "pinNone", "markRead", "mute", "hide"}));
  EXPECT_EQ(ConvTags(100, "peer-twelve", " cf_menu "), (Tags{"pinFollow", "pinFolder", "markRead", "mute", "hide"}));
  // The folder pin choice belongs to custom folders only.
  EXPECT_EQ(ConvTags(100, "peer-pinned", "filter_frd"), pinnedAll);

  // The folder routes keep only 10-12; a member row of 13 written beside them counts as 10, as does
  // a conversation that is no member of the folder.
  ASSERT_EQ(ExecOnAccountDatabase(*host, {"INSERT INTO local_conv_folder_member (space_id, folder_id, conv_id, "
                                          "conv_type, is_pinned) VALUES ('main', 'cf_thirteen', 'peer-pinned', 100, 13)"}),
            "");
  EXPECT_EQ(ConvTags(100, "peer-pinned", "cf_thirteen"), pinnedAll);
  EXPECT_EQ(ConvTags(100, "peer-pinned", "cf_other"), pinnedAll);

  // A member row that cannot be read counts as 10 too; once readable again its choice is back.
  ASSERT_EQ(ExecOnAccountDatabase(*host, {"ALTER TABLE local_conv_folder_member RENAME TO menu_members_away"}), "");
  const Tags unreadable = ConvTags(100, "peer-pinned", "cf_menu");
  ASSERT_EQ(ExecOnAccountDatabase(*host, {"ALTER TABLE menu_members_away RENAME TO local_conv_folder_member"}), "");
  EXPECT_EQ(unreadable, pinnedAll);
  EXPECT_EQ(ConvTags(100, "peer-pinned", "cf_menu"), (Tags{"pinFollow", "pinNone", "markRead", "mute", "hide"}));

  const json answer = ConvMenu(100, "peer-pinned");
  EXPECT_EQ(answer["nodeId"], "n1") << "the selected node, not the host's";
  EXPECT_EQ(answer["convId"], "peer-pinned");
  EXPECT_EQ(answer["convType"], 100);
}

TEST_F(OperateMenusThroughTheLibrary, WaitingConversationsMemosAndMutedOnes) {
  StoredFromRecord(101, "g-menu-disband", [](vymodel::ConvVO& vo) { vo.status = 4; });
  EXPECT_EQ(ConvTags(101, "g-menu-disband"), Tags{"delete"});
  StoredFromRecord(101, "g-menu-gone", [](vymodel::ConvVO& vo) { vo.status = 2; });
  EXPECT_EQ(ConvTags(101, "g-menu-gone"), Tags{"delete"});
  // The notification conversation keeps only its pin entry, even while it waits for deletion.
  StoredFromRecord(201, "notification", [](vymodel::ConvVO& vo) { vo.status = 2; });
  EXPECT_EQ(ConvTags(201, "notification"), Tags{"pin"});

  StoredFromRecord(100, "peer-quiet", [](vymodel::ConvVO& vo) { vo.recvOpt = 2; });
  EXPECT_EQ(ConvTags(100, "peer-quiet"), (Tags{"pin", "unmute", "hide"}));

  StoredFromRecord(200, "memos", {});
  const json memos = ConvMenu(200, "memos");
  EXPECT_EQ(memos["list"], json::array()) << memos.dump();
  EXPECT_EQ(memos["convType"], 200);

  // Nothing stored: an unpinned, read, notifying conversation.
  EXPECT_EQ(ConvTags(100, "peer-never-seen"), (Tags{"pin", "mute", "hide"}));
  // No conversation named: an empty list.
  EXPECT_EQ(ConvTags(100, ""), Tags{});
}

TEST_F(OperateMenusThroughTheLibrary, EntriesCarryIconsAndLabelsOfTheCurrentLanguage) {
  StoredFromRecord(100, "peer-labels", [](vymodel::ConvVO& vo) { vo.isPinned = 1; });
  const json english = ConvMenu(100, "peer-labels");
  EXPECT_EQ(english["list"], json::parse(R"([
      {"icon":"chat-unpin.svg","disable":false,"name":"Unpin","tag":"unpin"},
      {"icon":"chat-notification-off.svg","disable":false,"name":"Mute","tag":"mute"},
      {"icon":"chat-not-show.svg","disable":false,"name":"Hide","tag":"hide"}])"))
      << english.dump();

  SetNodeGroup(*host, "g-labels", "boss", {});
  PushText("g-labels", "boss", "lbl-1");
  ASSERT_EQ(host->lib().CallText("SetLanguageType", R"({"language":"zh-CN"})", "t-lang"), "");
  const json chinese = ConvMenu(100, "peer-labels");
  const json chineseMsg = MsgMenu(101, "g-labels", "lbl-1");
  ASSERT_EQ(host->lib().CallText("SetLanguageType", R"({"language":"en-US"})", "t-lang"), "");
  EXPECT_EQ(chinese["list"], json::parse(R"([
      {"icon":"chat-unpin.svg","disable":false,"name":"取消置顶","tag":"unpin"},
      {"icon":"chat-notification-off.svg","disable":false,"name":"消息免打扰","tag":"mute"},
      {"icon":"chat-not-show.svg","disable":false,"name":"不显示","tag":"hide"}])"))
      << chinese.dump();
  EXPECT_EQ(chineseMsg["list"], json::parse(R"([
      {"icon":"chat-at.svg","disable":false,"name":"回复","tag":"reply"},
      {"icon":"cmn-copy.svg","disable":false,"name":"复制","tag":"copy"},
      {"icon":"chat-batch-send.svg","disable":false,"name":"转发","tag":"forward"},
      {"icon":"chat-collect.svg","disable":false,"name":"备忘","tag":"memo"},
      {"icon":"cmn-checkbox-select.svg","disable":false,"name":"多选","tag":"multiSelect"},
      {"icon":"cmn-delete.svg","disable":false,"name":"删除","tag":"delete"},
      {"icon":"chat-at.svg","disable":false,"name":"@TA","tag":"at"}])"))
      << chineseMsg.dump();
  EXPECT_EQ(MsgMenu(101, "g-labels", "lbl-1")["list"][0]["name"], "Reply");
}

// ---- message menus ----

// The user is a member of one group and the owner of another; a member pushes every kind of
// attachment into the latter.
TEST_F(OperateMenusThroughTheLibrary, MessageMenusByKindRoleAndState) {
  SetNodeGroup(*host, "g-menu-member", "boss", {});
  SetNodeGroup(*host, "g-menu-owner", kMenuAccount, {});
  PushText("g-menu-member", "boss", "mem-boss-text");
  PushText("g-menu-owner", "member-1", "own-member-text");

  // The own sent text in the group where the user is a member.
  ASSERT_EQ(send_abi::Send(*host, OwnGroupText("g-menu-member", "mem-own-text")).code(), 0);
  ASSERT_TRUE(send_abi::WaitChanged(*host, "mem-own-text", 2));
  EXPECT_EQ(MsgTags(101, "g-menu-member", "mem-own-text"),
            (Tags{"reply", "copy", "forward", "memo", "revoke", "multiSelect", "delete"}));
  EXPECT_EQ(MsgTags(101, "g-menu-member", "mem-boss-text"),
            (Tags{"reply", "copy", "forward", "memo", "multiSelect", "delete", "at"}));
  EXPECT_EQ(MsgTags(101, "g-menu-owner", "own-member-text"),
            (Tags{"reply", "copy", "forward", "memo", "forceRevoke", "multiSelect", "delete", "at"}));

  // A member's picture that is not on this computer, seen by the owner.
  const json picture = {{"sourcePicture", {{"uuid", "u-src"}, {"width", 800}, {"height", 600}, {"size", 9}}},
                        {"bigPicture", {{"uuid", "u-big"}, {"width", 400}, {"height", 300}, {"size", 5}}},
                        {"snapshotPicture", {{"uuid", "u-snap"}, {"width", 80}, {"height", 60}, {"size", 1}}}};
  PushFrom("g-menu-owner", "member-1", "own-pic", 102, picture);
  EXPECT_EQ(MsgTags(101, "g-menu-owner", "own-pic"),
            (Tags{"reply", "download", "saveAs", "forward", "memo", "forceRevoke", "multiSelect", "delete", "at"}));
  // Once the large image is on disk (as a download leaves it in the local extension) it can be
  // copied instead.
  const std::filesystem::path large = host->baseDir() / "menu-large.png";
  std::ofstream(large) << "png";
  ASSERT_EQ(ExecOnAccountDatabase(*host, {"UPDATE msg_conv_type_101 SET local_ex = '" +
                                              json{{"vyElemType", 3}, {"largeLocalPath", large.string()}}.dump() +
                                              "' WHERE client_msg_id = 'own-pic'"}),
            "");
  EXPECT_EQ(MsgTags(101, "g-menu-owner", "own-pic"),
            (Tags{"reply", "copy", "saveAs", "forward", "memo", "forceRevoke", "multiSelect", "delete", "at"}));

  // Voice: nothing to copy, download or save, and not passed on.
  PushFrom("g-menu-owner", "member-1", "own-voice", 103,
           {{"uuid", "u-snd"}, {"sourceUrl", "https://cdn/a.m4a"}, {"duration", 4}, {"dataSize", 7}});
  EXPECT_EQ(MsgTags(101, "g-menu-owner", "own-voice"), (Tags{"reply", "forceRevoke", "multiSelect", "delete", "at"}));

  // Video, file and folder, none of them downloaded.
  PushFrom("g-menu-owner", "member-1", "own-video", 104,
           {{"videoUUID", "u-vid"}, {"videoSize", 10}, {"duration", 3}, {"snapshotUUID", "u-cov"}});
  PushFrom("g-menu-owner", "member-1", "own-file", 105, {{"fileName", "a.txt"}, {"fileSize", 3}, {"uuid", "u-file"}});
  PushFrom("g-menu-owner", "member-1", "own-folder", 105, {{"fileName", "docs"}, {"fileSize", 12}, {"uuid", "u-dir"}},
           R"({"vyElemType":17})");
  const Tags attachment{"reply", "download", "saveAs", "forward", "memo", "forceRevoke", "multiSelect", "delete", "at"};
  for (const char* id : {"own-video", "own-file", "own-folder"}) EXPECT_EQ(MsgTags(101, "g-menu-owner", id), attachment) << id;

  // A member's announcement notice: the owner may only recall it; a member gets nothing.
  const json notice{{"detail", json{{"content", "Rules"}}.dump()}};
  PushFrom("g-menu-owner", "member-1", "own-notice", 1519, notice);
  PushFrom("g-menu-member", "boss", "mem-notice", 1519, notice);
  EXPECT_EQ(MsgTags(101, "g-menu-owner", "own-notice"), Tags{"forceRevoke"});
  EXPECT_EQ(MsgTags(101, "g-menu-member", "mem-notice"), Tags{});

  // A broadcast announcement has no menu.
  PushFrom("g-menu-owner", "member-1", "own-broadcast", 110,
           {{"data", json{{"customId", "broadcast_announce"}, {"summary", "News"}}.dump()}});
  EXPECT_EQ(MsgTags(101, "g-menu-owner", "own-broadcast"), Tags{});
}

TEST_F(OperateMenusThroughTheLibrary, FailedOwnTextsAndGroupsTheUserHasLeft) {
  SetNodeGroup(*host, "g-menu-drop", "boss", {});
  PushText("g-menu-drop", "boss", "drop-first");
  // The connection drops and stays down: the own text fails.
  const size_t connecting = host->EventCount("OnConnectionConnecting");
  const size_t connected = host->EventCount("OnConnectionConnected");
  ASSERT_TRUE(host->node().wss().SetPortClosed(true));
  ASSERT_TRUE(host->node().wss().Drop());
  ASSERT_TRUE(host->WaitForEvent("OnConnectionConnecting", connecting + 1));
  send_abi::Send(*host, OwnGroupText("g-menu-drop", "drop-failed"));
  const auto stored = send_abi::Stored(*host, 101, "drop-failed");
  ASSERT_TRUE(host->node().wss().SetPortClosed(false));
  ASSERT_TRUE(host->WaitForEvent("OnConnectionConnected", connected + 1));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->status, 3);
  EXPECT_EQ(MsgTags(101, "g-menu-drop", "drop-failed"), (Tags{"copy", "multiSelect", "delete"}));

  // Removed from the group: no reply, recall or mention, even for the owner of the group's record.
  SetNodeGroup(*host, "g-menu-left", kMenuAccount, {}, {}, "", 2);
  PushText("g-menu-left", "boss", "left-text");
  ASSERT_TRUE(SignedInHost::WaitUntil([] {
    const auto row = Stored(101, "g-menu-left");
    return row && row->status == 2;
  }));
  EXPECT_EQ(MsgTags(101, "g-menu-left", "left-text"), (Tags{"copy", "forward", "memo", "multiSelect", "delete"}));
}

TEST_F(OperateMenusThroughTheLibrary, UnknownAndIncompleteQuestionsEchoTheirParameters) {
  SetNodeGroup(*host, "g-menu-echo", "boss", {});
  PushText("g-menu-echo", "boss", "echo-text");
  const json unknown = MsgMenu(101, "g-menu-echo", "no-such-message");
  EXPECT_EQ(unknown, (json{{"nodeId", "n1"},
                           {"spaceId", "main"},
                           {"convId", "g-menu-echo"},
                           {"convType", 101},
                           {"msgId", "no-such-message"},
                           {"list", json::array()}}));
  // Without a message id nothing is looked up: the host's node id comes back as it was sent.
  const json noMsg = json::parse(SyncCall("MsgGetOperateListSync", {{"nodeId", "host-node"}, {"spaceId", "main"},
                                                                     {"convId", "g-menu-echo"}, {"convType", 101}}));
  EXPECT_EQ(noMsg["list"], json::array()) << noMsg.dump();
  EXPECT_EQ(noMsg["nodeId"], "host-node");
  const json noConv = json::parse(SyncCall("MsgGetOperateListSync", {{"spaceId", "main"}, {"msgId", "echo-text"}}));
  EXPECT_EQ(noConv["list"], json::array()) << noConv.dump();
  // Parameters of the wrong kind keep what decoded before them.
  const json wrongKind = json::parse(SyncCall(
      "MsgGetOperateListSync", {{"spaceId", "main"}, {"convId", "g-menu-echo"}, {"convType", "group"}, {"msgId", "echo-text"}}));
  EXPECT_EQ(wrongKind.value("convId", ""), "g-menu-echo") << wrongKind.dump();
  EXPECT_TRUE(wrongKind["list"].is_array());

  // Without a space neither menu is answered.
  const std::string noSpace = R"({"error":"Invalid parameters"})";
  EXPECT_EQ(SyncCall("MsgGetOperateListSync", {{"convId", "g-menu-echo"}, {"convType", 101}, {"msgId", "echo-text"}}),
            noSpace);
  EXPECT_EQ(SyncCall("ConvGetOperateListSync", {{"convId", "g-menu-echo"}, {"convType", 101}, {"spaceId", " "}}),
            noSpace);
  // Memos need none: they live in "main".
  EXPECT_EQ(json::parse(SyncCall("ConvGetOperateListSync", {{"convId", "memos"}, {"convType", 200}}))["list"],
            json::array());
}

TEST_F(OperateMenusThroughTheLibrary, SignedOutBothMenusAnswerTheGuardsText) {
  ASSERT_EQ(host->SignOut(), "");
  const std::string conv = SyncCall("ConvGetOperateListSync", {{"spaceId", "main"}, {"convId", "p"}, {"convType", 100}});
  const std::string msg =
      SyncCall("MsgGetOperateListSync", {{"spaceId", "main"}, {"convId", "p"}, {"convType", 100}, {"msgId", "m"}});
  ASSERT_EQ(host->SignIn(kMenuAccount), "");
  EXPECT_EQ(conv, R"({"error":"Not signed in"})");
  EXPECT_EQ(msg, R"({"error":"Not signed in"})");
}

}  // namespace
}  // namespace pc::hostsim
