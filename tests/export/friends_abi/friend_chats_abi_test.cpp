// The single chats of friends and the friend notices through the loaded library: pulled friends'
// chats made, restored and given a face; new friends' chats and folder pulls; ended friendships'
// chats marked or wiped.
#include <set>

#include "friends_host.h"

namespace pc::hostsim {
namespace {

using json = nlohmann::json;

class FriendChatsThroughTheLibrary : public FriendsThroughTheLibrary {};

// A pulled friend's chat is made when missing and set active; a chat with its own avatar keeps it,
// one without takes the friend's avatar and, when it shows no name, the remark or nickname.
TEST_F(FriendChatsThroughTheLibrary, PulledFriendsChatsAreActiveAndTakeAFaceOnlyWhenTheyHaveNone) {
  Detail("p-face", "Face Chat", "own-face");
  Detail("p-bare", "");
  Detail("p-wait", "Waiting Chat");
  Detail("p-new", "New Chat");
  // Three chats exist before the pull: made by new-friend notices; one is then waiting for deletion.
  for (const char* peer : {"p-face", "p-bare", "p-wait"}) {
    Notice("friend_added", {{"accountIds", json::array({kFrdAccount, peer})}});
    ASSERT_TRUE(WaitChat(peer, [](const StoredConversation&) { return true; })) << peer;
  }
  Notice("friend_deleted", {{"peerAccountId", "p-wait"}, {"convStatus", 2}});
  ASSERT_TRUE(WaitChat("p-wait", [](const StoredConversation& c) { return c.status == 2; }));
  const auto bareBefore = ReadStoredConversation(*host, 100, "p-bare");
  ASSERT_TRUE(bareBefore.has_value());

  friends->SetFriends(kFrdSpace,
                      {Row("p-face", 9, "Face Nick", 0, "frd-face"), Row("p-bare", 8, "Bare Nick", 0, "frd-bare"),
                       Row("p-wait", 7, "Wait Nick", 0, "frd-wait", "Wait Remark"), Row("p-new", 6, "New Nick"),
                       Row("p-gone", 5, "Gone", 1, "frd-gone")},
                      9);
  Load();
  ASSERT_TRUE(WaitFrd(Op("reset")));

  const auto wait = WaitChat("p-wait", [](const StoredConversation& c) { return c.status == 0 && !c.avatar.empty(); });
  ASSERT_TRUE(wait.has_value()) << "restored and given the friend's avatar";
  EXPECT_EQ(AvatarKey(wait->avatar), "frd-wait");
  EXPECT_EQ(wait->showName, "Waiting Chat") << "a shown name is kept";
  const auto bare = WaitChat("p-bare", [](const StoredConversation& c) { return !c.avatar.empty(); });
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(AvatarKey(bare->avatar), "frd-bare");
  EXPECT_EQ(bare->showName, bareBefore->showName.empty() ? std::string("Bare Nick") : bareBefore->showName);
  const auto fresh = WaitChat("p-new", [](const StoredConversation& c) { return c.status == 0; });
  ASSERT_TRUE(fresh.has_value()) << "a friend without a chat gets one";
  const auto face = ReadStoredConversation(*host, 100, "p-face");
  ASSERT_TRUE(face.has_value());
  EXPECT_EQ(AvatarKey(face->avatar), "own-face");
  EXPECT_EQ(face->status, 0);
  EXPECT_FALSE(ReadStoredConversation(*host, 100, "p-gone").has_value()) << "an ended friendship makes no chat";
}

// A new friend's notice shows the friend's chat and pulls the "all" and "filter_frd" folders; one
// naming only the own account pulls the folders and refreshes no chat.
TEST_F(FriendChatsThroughTheLibrary, NewFriendNoticesShowTheChatAndPullTheFriendFolders) {
  auto folderPulls = [] {
    std::set<int32_t> types;
    for (const auto& b : host->node().pullLists().Bodies()) {
      if (b.value("spaceId", "") == kFrdSpace) types.insert(b.value("type", 0));
    }
    return types;
  };
  Notice("friend_accept", {{"accountIds", json::array({std::string(" ") + kFrdAccount + " "})}}, kFrdAccount);
  ASSERT_TRUE(SignedInHost::WaitUntil([&] { return folderPulls() == std::set<int32_t>{1, 2}; }));

  Detail("p-added", "Added Chat");
  Notice("friend_added", {{"accountIds", json::array({kFrdAccount})}}, " p-added ");
  const auto chat = WaitChat("p-added", [](const StoredConversation& c) { return c.status == 0; });
  ASSERT_TRUE(chat.has_value()) << "the operator is the new friend";
  ASSERT_TRUE(SignedInHost::WaitUntil([] {
    return host->LogText().find("friendUserId=p-added") != std::string::npos;
  }));
  const std::string log = host->LogText();
  size_t refreshed = 0;
  for (size_t at = log.find("refreshFolderConvAfterFriendAdded notified"); at != std::string::npos;
       at = log.find("refreshFolderConvAfterFriendAdded notified", at + 1)) {
    ++refreshed;
  }
  EXPECT_EQ(refreshed, 1u) << "the notice naming only the own account refreshed no chat";
}

// An ended friendship: status 2 keeps the messages and marks the chat; status 3 wipes them and takes
// the chat off the folder pages, also when there is nothing to wipe; the peer may come as convId.
TEST_F(FriendChatsThroughTheLibrary, EndedFriendshipsMarkOrWipeTheChat) {
  for (const char* peer : {"p-keep", "p-wipe", "p-other"}) {
    Detail(peer, std::string("chat ") + peer);
    PushFrdPeerText(peer, std::string("m-") + peer);
    ASSERT_TRUE(SignedInHost::WaitUntil([&] { return FrdStoredMessages(peer) == 1; })) << peer;
  }

  Notice("friend_deleted", {{"peerAccountId", "p-keep"}, {"convId", "p-other"}, {"convStatus", 2}});
  ASSERT_TRUE(WaitChat("p-keep", [](const StoredConversation& c) { return c.status == 2; }));
  EXPECT_EQ(FrdStoredMessages("p-keep"), 1u);

  Notice("friend_deleted", {{"convId", "p-wipe"}, {"convStatus", "3"}});
  ASSERT_TRUE(SignedInHost::WaitUntil([] { return FrdStoredMessages("p-wipe") == 0; }));
  EXPECT_TRUE(FrdChatLeftThePages("p-wipe"));

  Notice("friend_deleted", {{"peerAccountId", "p-none"}, {"convStatus", 3}});
  EXPECT_TRUE(FrdChatLeftThePages("p-none")) << "the local wipe failed: no such chat";

  Notice("friend_deleted", {{"peerAccountId", "p-other"}, {"convStatus", 4}});
  Notice("friend_deleted", {{"peerAccountId", "p-other"}, {"convStatus", 2}});
  ASSERT_TRUE(WaitChat("p-other", [](const StoredConversation& c) { return c.status == 2; }));
  EXPECT_EQ(FrdStoredMessages("p-other"), 1u) << "status 4 asked nothing";
  EXPECT_EQ(FrdStoredMessages("p-keep"), 1u);
}

}  // namespace
}  // namespace pc::hostsim
