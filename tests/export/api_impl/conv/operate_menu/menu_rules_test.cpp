// The menu rules without a store: which entries a conversation and a message offer, in which
// order, with which icons and labels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "export/api_impl/conv/operate_menu/conv_operate_list.h"
#include "export/api_impl/conv/operate_menu/msg_operate_rules.h"
#include "pkg/i18n/i18n.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::operate_menu {
namespace {

using Tags = std::vector<std::string>;

// The result keeps menu order, so comparing two Tags values checks the sequence of the entries as
// well as their presence.
Tags TagsOf(const MenuItems& items) {
  Tags out;
  for (auto tag : menuTags(items)) out.emplace_back(tag);
  return out;
}

// The language is shared state that some tests switch to Chinese. Setting it again after each test
// keeps that switch from reaching a later one.
class MenuRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { i18n::SetCurrentLanguage("en-US"); }
  void TearDown() override { i18n::SetCurrentLanguage("en-US"); }
};

// ---- conversation menus ----

TEST_F(MenuRulesTest, ConversationMenusFollowPinFolderUnreadMuteAndWaitingStates) {
  // The context lists type, pinned, unread count, receive option, waiting for deletion and waiting
  // to be disbanded. Either waiting flag reduces the menu to "delete", except for type 201, which
  // offers pin entries and nothing else. In a custom folder the folder's own pin state picks the
  // pin entries, and the pinned flag counts again only when the folder follows.
  const struct {
    const char* name;
    ConvOperateContext conv;
    int32_t folderPin;
    Tags want;
  } cases[] = {
      {"pinned single chat with unread", {100, true, 3, 0, false, false}, kFolderPinNotCustom,
       {"unpin", "markRead", "mute", "hide"}},
      {"unpinned, read", {100, false, 0, 0, false, false}, kFolderPinNotCustom, {"pin", "mute", "hide"}},
      {"custom folder, pinned here", {100, true, 3, 0, false, false}, kFolderPinSelf,
       {"pinFollow", "pinNone", "markRead", "mute", "hide"}},
      {"custom folder, unpinned here", {100, true, 0, 0, false, false}, kFolderPinNone,
       {"pinFollow", "pinFolder", "mute", "hide"}},
      {"custom folder, following", {100, true, 0, 0, false, false}, kFolderPinFollow, {"unpin", "mute", "hide"}},
      {"receive option 1", {101, false, 0, 1, false, false}, kFolderPinNotCustom, {"pin", "unmute", "hide"}},
      {"receive option 2", {101, false, 0, 2, false, false}, kFolderPinNotCustom, {"pin", "unmute", "hide"}},
      {"receive option 3 notifies", {101, false, 0, 3, false, false}, kFolderPinNotCustom, {"pin", "mute", "hide"}},
      {"waiting to be disbanded", {101, true, 5, 1, false, true}, kFolderPinNotCustom, {"delete"}},
      {"waiting for deletion", {100, false, 5, 0, true, false}, kFolderPinSelf, {"delete"}},
      {"notification conversation waiting for deletion", {201, false, 4, 0, true, false}, kFolderPinNotCustom,
       {"pin"}},
      {"notification conversation pinned in a folder", {201, true, 4, 2, false, false}, kFolderPinNone,
       {"pinFollow", "pinFolder"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TagsOf(buildConvOperateList(c.conv, c.folderPin)), c.want);
  }
}

TEST_F(MenuRulesTest, FolderPinStatesOutsideTheKnownThreeFollowTheAllList) {
  // 9 and 13 sit just outside the accepted range of 10 to 12, so both of its edges are covered.
  for (int32_t state : {-1, 0, 9, 13, 99}) EXPECT_EQ(normalizeFolderPinState(state), kFolderPinFollow) << state;
  for (int32_t state : {10, 11, 12}) EXPECT_EQ(normalizeFolderPinState(state), state);
}

TEST_F(MenuRulesTest, EveryConversationEntryCarriesItsIconAndTheLabelOfTheMomentsLanguage) {
  // Together these five menus produce all ten entries. The first gives "pin", "markRead", "mute"
  // and "hide", the second adds "unpin" and "unmute", the two folder states add "pinFollow",
  // "pinNone" and "pinFolder", and the last gives "delete". A new entry needs a menu here that
  // shows it.
  const struct {
    ConvOperateContext conv;
    int32_t folderPin;
  } menus[] = {{{100, false, 1, 0, false, false}, 0},
               {{100, true, 0, 2, false, false}, 0},
               {{100, false, 0, 0, false, false}, kFolderPinSelf},
               {{100, false, 0, 0, false, false}, kFolderPinNone},
               {{101, false, 0, 0, false, true}, 0}};
  MenuItems all;
  for (const auto& m : menus) {
    auto items = buildConvOperateList(m.conv, m.folderPin);
    all.insert(all.end(), items.begin(), items.end());
  }
  // Each value holds the icon, the English label and the Chinese label. "unpin" and "pinNone"
  // share all three, so the tag alone tells them apart.
  const std::map<std::string, std::tuple<std::string, std::string, std::string>> want = {
      {"pin", {"chat-pin.svg", "Pin", "置顶"}},
      {"unpin", {"chat-unpin.svg", "Unpin", "取消置顶"}},
      {"pinFollow", {"chat-pin.svg", "Pin in all folders", "在所有分组置顶"}},
      {"pinNone", {"chat-unpin.svg", "Unpin", "取消置顶"}},
      {"pinFolder", {"chat-pin.svg", "Pin in this folder", "在本分组置顶"}},
      {"markRead", {"chat-read.svg", "Mark as read", "标为已读"}},
      {"mute", {"chat-notification-off.svg", "Mute", "消息免打扰"}},
      {"unmute", {"chat-notification-on.svg", "Unmute", "取消免打扰"}},
      {"hide", {"chat-not-show.svg", "Hide", "不显示"}},
      {"delete", {"cmn-delete.svg", "Delete", "删除"}},
  };
  std::set<std::string> seen;
  for (const auto& item : all) {
    SCOPED_TRACE(item.tag);
    // An unknown tag must end the test here, because the at() calls below would throw for it.
    ASSERT_TRUE(want.contains(item.tag));
    EXPECT_EQ(item.icon, std::get<0>(want.at(item.tag)));
    EXPECT_EQ(item.name, std::get<1>(want.at(item.tag)));
    EXPECT_FALSE(item.disable);
    seen.insert(item.tag);
  }
  // Every tag in the set was found in the table, so equal sizes prove that no table row went
  // unchecked.
  EXPECT_EQ(seen.size(), want.size());
  // Labels are translated when the menu is built, not once.
  i18n::SetCurrentLanguage("zh-CN");
  // The menus are built again because the items collected above already hold their English names.
  for (const auto& m : menus) {
    for (const auto& item : buildConvOperateList(m.conv, m.folderPin)) {
      EXPECT_EQ(item.name, std::get<2>(want.at(item.tag))) << item.tag;
    }
  }
  // The entry's JSON form.
  EXPECT_EQ(jsonx::Write(buildConvOperateList({100, false, 0, 0, false, true}, 0).front()),
            R"({"icon":"cmn-delete.svg","disable":false,"name":"删除","tag":"delete"})");
}

// ---- message menus ----

constexpr const char* kMenuTestAccount = "me";

// The base for the other message builders, which change elemType and drop the text element. Status
// 2 is a sent message; the cases below use 1 for one being sent and 3 for a failed one.
vymodel::Message MenuText(bool self, int16_t status = 2, const std::string& text = "hello") {
  vymodel::Message m;
  m.msgId = "m1";
  m.elemType = 1;
  m.status = status;
  m.isSelf = self;
  m.sender = self ? kMenuTestAccount : "other";
  vymodel::TextElem t;
  t.text = text;
  m.textElem = t;
  return m;
}

vymodel::Image MenuImage(const std::string& objectId, const std::string& path = "") {
  vymodel::Image i;
  i.objectId = objectId;
  i.path = path;
  return i;
}

// The thumbnail is always filled, yet a picture with neither a large nor an origin reference
// offers no attachment entries. This shows that a thumbnail alone does not count as a resource.
vymodel::Message MenuPicture(std::optional<vymodel::Image> large, std::optional<vymodel::Image> origin) {
  vymodel::Message m = MenuText(false);
  m.elemType = 3;
  m.textElem.reset();
  vymodel::ImageElem e;
  e.largeImage = std::move(large);
  e.originImage = std::move(origin);
  e.thumbImage = MenuImage("thumb");
  m.imageElem = e;
  return m;
}

// The values are conversation type, role, whether the account has left the group, and platform.
MsgMenuInput Group(int32_t role, bool left = false) { return {101, role, left, MenuPlatform::kDesktop}; }
MsgMenuInput Single() { return {100, kMenuRoleMember, false, MenuPlatform::kDesktop}; }

// A file and a directory that exist for as long as the fixture lives.
class MsgMenuFiles : public MenuRulesTest {
 protected:
  // Real files are needed because the rules look at the disk to decide whether an attachment is
  // present. The test name is part of the directory, so the tests of this fixture do not share
  // one. The base SetUp must still be called for the language.
  void SetUp() override {
    MenuRulesTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("menu-rules-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "file.bin") << "x";
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw, so the base TearDown still runs and
    // resets the language.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    MenuRulesTest::TearDown();
  }
  std::string File() const { return (dir_ / "file.bin").string(); }
  std::string Folder() const { return (dir_ / "folder").string(); }
  // SetUp never creates this name, so it stands for a download whose path is recorded but whose
  // file is gone.
  std::string Missing() const { return (dir_ / "gone.bin").string(); }

  std::filesystem::path dir_;
};

TEST_F(MsgMenuFiles, MessageMenusInTheirFixedOrder) {
  // The sound has both an object id and a file on disk, but its menu must still lack copy,
  // download, save-as, forward and memo.
  vymodel::Message voice = MenuText(false);
  voice.elemType = 4;
  voice.textElem.reset();
  voice.soundElem = vymodel::SoundElem{};
  voice.soundElem->objectId = "snd";
  voice.soundElem->path = File();

  vymodel::Message location = MenuText(false);
  location.elemType = 7;
  location.textElem.reset();

  // "reply", "forward", "memo" and the recall entries need status 2, so a message being sent keeps
  // just "copy", "multiSelect" and "delete", plus "at" where it applies. Leaving the group removes
  // "reply", "at" and both recalls, even for the owner. "at" appears for other people's messages
  // in a group, and type 201 loses "multiSelect".
  const struct {
    const char* name;
    vymodel::Message msg;
    MsgMenuInput in;
    Tags want;
  } cases[] = {
      {"own sent text, member", MenuText(true), Group(kMenuRoleMember),
       {"reply", "copy", "forward", "memo", "revoke", "multiSelect", "delete"}},
      {"own sent text, owner: a manager still recalls an own message plainly", MenuText(true), Group(kMenuRoleOwner),
       {"reply", "copy", "forward", "memo", "revoke", "multiSelect", "delete"}},
      {"other's text, member", MenuText(false), Group(kMenuRoleMember),
       {"reply", "copy", "forward", "memo", "multiSelect", "delete", "at"}},
      {"other's text, administrator", MenuText(false), Group(kMenuRoleAdmin),
       {"reply", "copy", "forward", "memo", "forceRevoke", "multiSelect", "delete", "at"}},
      {"other's text in a single chat", MenuText(false), Single(), {"reply", "copy", "forward", "memo", "multiSelect", "delete"}},
      {"blank text has no copy", MenuText(false, 2, " \t"), Single(), {"reply", "forward", "memo", "multiSelect", "delete"}},
      {"own sending text", MenuText(true, 1), Group(kMenuRoleOwner), {"copy", "multiSelect", "delete"}},
      {"own failed text", MenuText(true, 3), Single(), {"copy", "multiSelect", "delete"}},
      {"other's sending text seen by the owner", MenuText(false, 1), Group(kMenuRoleOwner),
       {"copy", "multiSelect", "delete", "at"}},
      {"left group, own text", MenuText(true), Group(kMenuRoleMember, true),
       {"copy", "forward", "memo", "multiSelect", "delete"}},
      {"left group, owner sees other's text", MenuText(false), Group(kMenuRoleOwner, true),
       {"copy", "forward", "memo", "multiSelect", "delete"}},
      {"voice", voice, Group(kMenuRoleMember), {"reply", "multiSelect", "delete", "at"}},
      {"location", location, Single(), {"reply", "forward", "memo", "multiSelect", "delete"}},
      {"notification conversation", MenuText(false), {201, kMenuRoleMember, false, MenuPlatform::kDesktop},
       {"reply", "copy", "forward", "memo", "delete"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TagsOf(buildMsgOperateListWithCtx(c.msg, c.in)), c.want);
  }
}

TEST_F(MsgMenuFiles, AnnouncementsNotificationsAndGroupNotices) {
  // The spaces around the custom id are deliberate: the id is trimmed before it is compared, so
  // this still counts as an announcement and gets an empty menu.
  vymodel::Message broadcast = MenuText(false);
  broadcast.elemType = 2;
  broadcast.textElem.reset();
  broadcast.customElem = vymodel::CustomElem{};
  broadcast.customElem->customId = " broadcast_announce ";
  vymodel::Message poll = broadcast;
  poll.customElem->customId = "poll";

  // Both messages keep their text element, so the empty menu shows that the element type decides
  // and not the content.
  vymodel::Message tips = MenuText(false);
  tips.elemType = 10;
  vymodel::Message hostDrawn = MenuText(false);
  hostDrawn.elemType = 90;
  // A notice offers "forceRevoke" or nothing. The entry needs an owner or administrator who is
  // still in the group, a notice from someone else and status 2; each later row breaks one of
  // these conditions.
  vymodel::Message notice = MenuText(false);
  notice.elemType = 11;
  notice.textElem.reset();
  vymodel::Message ownNotice = notice;
  ownNotice.isSelf = true;
  vymodel::Message failedNotice = notice;
  failedNotice.status = 3;

  const struct {
    const char* name;
    vymodel::Message msg;
    MsgMenuInput in;
    Tags want;
  } cases[] = {
      {"announcement conversation", MenuText(false), {202, kMenuRoleOwner, false, MenuPlatform::kDesktop}, {}},
      {"broadcast custom message", broadcast, Group(kMenuRoleOwner), {}},
      {"other custom message", poll, Group(kMenuRoleMember), {"reply", "forward", "memo", "multiSelect", "delete", "at"}},
      {"notification element", tips, Group(kMenuRoleOwner), {}},
      {"element 90", hostDrawn, Group(kMenuRoleOwner), {}},
      {"notice, owner", notice, Group(kMenuRoleOwner), {"forceRevoke"}},
      {"notice, administrator", notice, Group(kMenuRoleAdmin), {"forceRevoke"}},
      {"notice, member", notice, Group(kMenuRoleMember), {}},
      {"notice, owner who left", notice, Group(kMenuRoleOwner, true), {}},
      {"own notice, owner", ownNotice, Group(kMenuRoleOwner), {}},
      {"failed notice, owner", failedNotice, Group(kMenuRoleOwner), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TagsOf(buildMsgOperateListWithCtx(c.msg, c.in)), c.want);
  }
  // The conversation type alone is enough: plain text in type 202 is an announcement, while a
  // custom message with another id in a group is not.
  EXPECT_TRUE(isBroadcastAnnounceMsg(MenuText(false), 202));
  EXPECT_FALSE(isBroadcastAnnounceMsg(poll, 101));
}

TEST_F(MsgMenuFiles, AttachmentsOfferCopyWhenHereDownloadWhenNotAndAlwaysSaveAs) {
  const auto video = [](const std::string& objectId, const std::string& path) {
    vymodel::Message m = MenuText(false);
    m.elemType = 5;
    m.textElem.reset();
    m.videoElem = vymodel::VideoElem{};
    m.videoElem->videoObjectId = objectId;
    m.videoElem->videoPath = path;
    m.videoElem->snapshotPath = "";
    return m;
  };
  // Type 6 fills the file element and any other type the folder element. The object id and both
  // paths are given separately, so a case can leave one empty and test the next.
  const auto file = [](int16_t elemType, const std::string& objectId, const std::string& localPath,
                       const std::string& path = "") {
    vymodel::Message m = MenuText(false);
    m.elemType = elemType;
    m.textElem.reset();
    if (elemType == 6) {
      m.fileElem = vymodel::FileElem{};
      m.fileElem->objectId = objectId;
      m.fileElem->localPath = localPath;
      m.fileElem->path = path;
    } else {
      m.folderElem = vymodel::FolderElem{};
      m.folderElem->objectId = objectId;
      m.folderElem->localPath = localPath;
      m.folderElem->path = path;
    }
    return m;
  };
  const Tags none;
  const Tags here{"copy", "saveAs"};
  const Tags away{"download", "saveAs"};
  // The large image wins as soon as it names something, even when just the origin is on disk, so
  // the first row says "download". The origin is used when the large image is empty or blank. A
  // web address is not a local file, and a folder needs a real directory, so a plain file at its
  // path still means "download". A video does not move on from a blank first reference, even with
  // its file present.
  const struct {
    const char* name;
    vymodel::Message msg;
    Tags want;
  } cases[] = {
      {"picture, large not here", MenuPicture(MenuImage("big"), MenuImage("orig", File())), away},
      {"picture, large here", MenuPicture(MenuImage("big", File()), std::nullopt), here},
      {"picture, large names nothing, origin here", MenuPicture(MenuImage(""), MenuImage("orig", File())), here},
      {"picture, large is blank, origin not here", MenuPicture(MenuImage("  "), MenuImage("orig", Missing())), away},
      {"picture, large path is a web address", MenuPicture(MenuImage("big", "https://cdn/x.png"), std::nullopt), away},
      {"picture without any reference", MenuPicture(std::nullopt, MenuImage("")), none},
      {"video here", video("v", File()), here},
      {"video not here", video("v", Missing()), away},
      {"video without reference", video("", ""), none},
      {"video whose first reference is blank", video(" ", File()), none},
      {"file here", file(6, "f", File()), here},
      {"file under its path", file(6, "f", "", File()), here},
      {"file gone", file(6, "f", Missing()), away},
      {"file without reference", file(6, "", ""), none},
      {"folder here", file(17, "d", Folder()), here},
      {"folder path is a file", file(17, "d", File()), away},
      {"folder not downloaded", file(17, "d", ""), away},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The function appends to the list it is given, so each case needs a new one.
    MenuItems items;
    appendResourceOperateItems(c.msg, MenuPlatform::kDesktop, items);
    EXPECT_EQ(TagsOf(items), c.want);
  }
  // Elsewhere than on the desktop an attachment that is here offers only save-as.
  MenuItems items;
  appendResourceOperateItems(file(6, "f", File()), MenuPlatform::kOther, items);
  EXPECT_EQ(TagsOf(items), Tags{"saveAs"});
  EXPECT_TRUE(resourceCopyAllowed(MenuPlatform::kDesktop));
  EXPECT_FALSE(resourceCopyAllowed(MenuPlatform::kOther));

  // The slot and readiness the entries come from.
  auto slot = resourceOperateSlot(MenuPicture(MenuImage("big"), MenuImage("orig", File())));
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->variant, kSlotLargeImage);
  // Choosing a slot and checking that it is ready are separate steps. The large image is chosen
  // although it has no file, and the origin's file does not make that slot ready.
  EXPECT_FALSE(resourceSlotReady(MenuPicture(MenuImage("big"), MenuImage("orig", File())), *slot));
  slot = resourceOperateSlot(MenuPicture(std::nullopt, MenuImage("orig", File())));
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->variant, kSlotOriginImage);
  // A video or folder that has not been downloaded still has a slot, which is what lets the menu
  // offer its download.
  EXPECT_EQ(resourceOperateSlot(video("v", ""))->variant, kSlotVideo);
  EXPECT_EQ(resourceOperateSlot(file(17, "d", ""))->variant, kSlotFileLike);

  // In a whole menu the attachment entries sit between copy and forward.
  EXPECT_EQ(TagsOf(buildMsgOperateListWithCtx(MenuPicture(MenuImage("big"), std::nullopt), Group(kMenuRoleOwner))),
            (Tags{"reply", "download", "saveAs", "forward", "memo", "forceRevoke", "multiSelect", "delete", "at"}));
  EXPECT_EQ(TagsOf(buildMsgOperateListWithCtx(MenuPicture(MenuImage("big", File()), std::nullopt), Group(kMenuRoleOwner))),
            (Tags{"reply", "copy", "saveAs", "forward", "memo", "forceRevoke", "multiSelect", "delete", "at"}));
}

TEST_F(MsgMenuFiles, TheSmallRulesOnTheirOwn) {
  // Copying needs three things at once: a text element, text that is not blank, and element type
  // 1. The last message keeps its text and fails on its type alone.
  EXPECT_TRUE(canCopyMsgOperate(MenuText(false)));
  EXPECT_FALSE(canCopyMsgOperate(MenuText(false, 2, "   ")));
  vymodel::Message noElem = MenuText(false);
  noElem.textElem.reset();
  EXPECT_FALSE(canCopyMsgOperate(noElem));
  vymodel::Message notText = MenuText(false);
  notText.elemType = 31;
  EXPECT_FALSE(canCopyMsgOperate(notText));

  EXPECT_FALSE(canMultiSelectMsgOperate(201));
  for (int32_t type : {100, 101, 200, 202}) EXPECT_TRUE(canMultiSelectMsgOperate(type)) << type;

  // One message is changed step by step, so the order of these checks matters. An element with no
  // references does not apply, a provider id alone is enough, and a blank path set afterwards
  // blocks it again.
  vymodel::Message f = MenuText(false);
  f.elemType = 6;
  f.fileElem = vymodel::FileElem{};
  EXPECT_FALSE(fileLikeApplicable(f));
  f.fileElem->providerId = "p";
  EXPECT_TRUE(fileLikeApplicable(f));
  f.fileElem->path = "  ";
  EXPECT_FALSE(fileLikeApplicable(f)) << "the path comes before the provider and is blank";
}

TEST_F(MsgMenuFiles, EveryMessageEntryCarriesItsIconAndTranslatedLabel) {
  // The picture has no local file, so the owner's menu holds "download" instead of "copy". The own
  // text adds "copy" and "revoke", and with these all eleven entries appear. The third menu checks
  // the same labels on another person's text.
  vymodel::Message picture = MenuPicture(MenuImage("big"), std::nullopt);
  // "revoke" and "forceRevoke" look the same to the user, so the tag is what separates recalling
  // an own message from recalling someone else's.
  const std::map<std::string, std::tuple<std::string, std::string, std::string>> want = {
      {"reply", {"chat-at.svg", "Reply", "回复"}},
      {"copy", {"cmn-copy.svg", "Copy", "复制"}},
      {"download", {"cmn-download.svg", "Download", "下载"}},
      {"saveAs", {"cmn-save.svg", "Save As", "另存为"}},
      {"forward", {"chat-batch-send.svg", "Forward", "转发"}},
      {"memo", {"chat-collect.svg", "memo", "备忘"}},
      {"forceRevoke", {"cmn-closecancel.svg", "Recall", "撤回"}},
      {"revoke", {"cmn-closecancel.svg", "Recall", "撤回"}},
      {"multiSelect", {"cmn-checkbox-select.svg", "Select", "多选"}},
      {"delete", {"cmn-delete.svg", "Delete", "删除"}},
      {"at", {"chat-at.svg", "@ them", "@TA"}},
  };
  for (const char* lang : {"en-US", "zh-CN"}) {
    SCOPED_TRACE(lang);
    // This has to come before the menus are built, since labels are translated at that moment.
    i18n::SetCurrentLanguage(lang);
    const bool en = std::string(lang) == "en-US";
    // The set starts empty for each language, so full coverage is required in both and one cannot
    // make up for the other.
    std::set<std::string> seen;
    for (const auto& [msg, in] : {std::pair{picture, Group(kMenuRoleOwner)}, std::pair{MenuText(true), Group(kMenuRoleMember)},
                                  std::pair{MenuText(false), Group(kMenuRoleMember)}}) {
      for (const auto& item : buildMsgOperateListWithCtx(msg, in)) {
        ASSERT_TRUE(want.contains(item.tag)) << item.tag;
        const auto& [icon, english, chinese] = want.at(item.tag);
        EXPECT_EQ(item.icon, icon) << item.tag;
        EXPECT_EQ(item.name, en ? english : chinese) << item.tag;
        EXPECT_FALSE(item.disable);
        seen.insert(item.tag);
      }
    }
    EXPECT_EQ(seen.size(), want.size());
  }
}

}  // namespace
}  // namespace pc::api_impl::operate_menu
