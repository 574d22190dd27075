// Local rows as host list items through an instance: keys, order time, flags, names and previews.
#include "conv_events_fixture.h"
#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/core/guard/inst_ctx.h"

namespace pc::api_impl::conv_events {
namespace {

// Turns one local conversation row at a time into the JSON item a host shows, and checks single
// keys or the whole text of the result. Item wraps localConversationToListItem for a fixed trace
// id and node, so a test only has to prepare a row. An empty optional means the row gives no item;
// tests that dereference the result directly depend on a row that yields one. The open
// conversation and the role marks are read from the instance and not from the row, so those tests
// change the instance first, under its lock.
class ListItemTest : public ConvEventsTest {
 protected:
  std::optional<nlohmann::ordered_json> Item(const LocalConversation& row) {
    // The padded node id reaches the item as "n1", as the full text in KeysInTheirOrder shows.
    return localConversationToListItem(*inst_, guard::instCtx(inst_.get(), "t1"), "t1", " n1 ", row);
  }
};

TEST_F(ListItemTest, OwnCommandsAndRowsWithoutIdGiveNoItem) {
  EXPECT_FALSE(Item(Row(999, "self_cmd_sync")).has_value());
  // Type 100 is refused as well, so the id is enough to drop the row and the type 999 is not
  // needed for it.
  EXPECT_FALSE(Item(Row(100, "self_cmd_sync")).has_value());
  EXPECT_FALSE(Item(Row(100, "")).has_value());
}

TEST_F(ListItemTest, KeysInTheirOrder) {
  LocalConversation row = Row(100, "u2", " s1 ");
  row.ShowName = " Alice ";
  row.Avatar = R"({"providerId":"p","objectKey":"k"})";
  row.MaxUiSeq = 9;
  row.ReadUiSeq = 4;
  row.RecvOpt = 1;
  row.MaxTSeq = 12;
  // The draft keeps its outer blanks, while the space id and the show name are trimmed.
  row.LocalDraftText = " draft ";
  // A stored 3 comes out as the bool true; the item carries a flag, not the number.
  row.IsPinned = 3;
  auto item = Item(row);
  ASSERT_TRUE(item.has_value());
  // Comparing the dumped text fixes the order of the keys too, which a comparison as plain
  // nlohmann::json would lose because that type sorts them. The unread count is 9 - 4 = 5.
  EXPECT_EQ(item->dump(),
            R"({"uniqueId":"parlova#s1#100#u2","spaceId":"s1","nodeId":"n1","convType":100,"convId":"u2",)"
            R"("showName":"Alice","avatar":{"providerId":"p","objectKey":"k"},"unreadCount":5,"recvOpt":1,)"
            R"("lastMsgSeq":12,"draftTextMsg":" draft ","isPinned":true,"orderKey":1000,"lastUpdate":1000,)"
            R"("isWaitDelete":false})");
}

TEST_F(ListItemTest, SpacesTypesOrderAndFlags) {
  LocalConversation memos = Row(200, "memos", "s1");
  LocalConversation announce = Row(101, "announce", "s1");
  LocalConversation versioned = Row(100, "u3");
  // With the send time at 0 the version takes its place, so both orderKey and lastUpdate become
  // 77.
  versioned.LastMsgSendTime = 0;
  versioned.BaselineVersion = 77;
  LocalConversation neither = Row(100, "u4");
  neither.LastMsgSendTime = 0;
  LocalConversation waitDelete = Row(100, "u5");
  waitDelete.Status = 2;
  LocalConversation waitDisband = Row(101, "g1");
  // Status 4 must leave isWaitDelete false while status 2 sets it, so the flag cannot be a plain
  // test for a non-zero status.
  waitDisband.Status = 4;
  LocalConversation noSpace = Row(101, "g2", " ");
  const struct {
    const char* name;
    LocalConversation row;
    const char* key;
    nlohmann::json value;
  } cases[] = {
      {"memos of another space live in main", memos, "spaceId", "main"},
      {"memos unique id names main", memos, "uniqueId", "parlova#main#200#memos"},
      {"announce stored as a group", announce, "convType", 202},
      {"order from the version", versioned, "orderKey", 77},
      {"last update from the version", versioned, "lastUpdate", 77},
      {"neither time nor version", neither, "orderKey", 0},
      {"waiting for deletion", waitDelete, "isWaitDelete", true},
      {"waiting to be disbanded is not deletion", waitDisband, "isWaitDelete", false},
      {"a row without space takes the shown space", noSpace, "spaceId", "main"},
      {"no avatar", waitDelete, "avatar", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto item = Item(c.row);
    ASSERT_TRUE(item.has_value());
    // Indexing the copy yields null for a key the item lacks, so the avatar case accepts an absent
    // key as well as a null one.
    EXPECT_EQ(nlohmann::json(*item)[c.key], c.value);
  }
}

TEST_F(ListItemTest, SpecialShowNamesFollowTheSpace) {
  LocalConversation inMain = Row(201, "notification", "main");
  inMain.ShowName = "conv_name_sysntf";
  // The same stored name gives two titles, picked by the space id; a name that is no such key,
  // like "Board", is just trimmed.
  LocalConversation inSpace = inMain;
  inSpace.SpaceId = "s1";
  LocalConversation plain = Row(202, "announce", "s1");
  plain.ShowName = "  Board  ";
  EXPECT_EQ((*Item(inMain))["showName"], "System Notifications");
  EXPECT_EQ((*Item(inSpace))["showName"], "Space Notifications");
  EXPECT_EQ((*Item(plain))["showName"], "Board");
}

TEST_F(ListItemTest, Previews) {
  // Messages sent by the login user get no name in front of the preview, so the own messages below
  // are built with this id as the sender.
  const std::string self = inst_->loginUserID();
  MsgStruct own = FromPeer(101, self);
  own.TextElem.emplace().Text = "mine";
  MsgStruct file = FromPeer(105, self);
  file.FileElem.emplace().FileName = "a.pdf";
  MsgStruct location = FromPeer(109, self);
  location.LocationElem.emplace();
  MsgStruct lines = FromPeer(101, self);
  lines.TextElem.emplace().Text = "one\ntwo\rthree";
  MsgStruct failed = FromPeer(101, self);
  failed.TextElem.emplace().Text = "unsent";
  failed.Status = 3;
  // In the first case the show name has 20 letters; the preview keeps the first 12 and adds "..."
  // before the colon.
  const struct {
    const char* name;
    MsgStruct msg;
    const char* showName;
    const char* text;  // "" when the item has no preview
    int status;        // 0 when the item has no status
  } cases[] = {
      {"peer image, long show name cut", FromPeer(102), "abcdefghijklmnopqrst", "abcdefghijkl...: [Image]", 2},
      {"own text without prefix", own, "Alice", "mine", 2},
      {"file name right after the word", file, "Alice", "[File]a.pdf", 2},
      {"location without title", location, "Alice", "[Location]", 2},
      {"line breaks on one line", lines, "Alice", "one two three", 2},
      {"peer without a show name is named by the id", FromPeer(104), "", "u2: [Video]", 2},
      {"merge has no preview", FromPeer(107), "Alice", "", 2},
      {"card has no preview", FromPeer(108), "Alice", "", 2},
      {"face has no preview", FromPeer(115), "Alice", "", 2},
      {"failed own message", failed, "Alice", "unsent", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalConversation row = Row(100, "u2");
    row.ShowName = c.showName;
    row.LastMessage = Stored(c.msg);
    auto item = nlohmann::json(*Item(row));
    if (*c.text) {
      EXPECT_EQ(item["lastMsgText"], (nlohmann::json{{"text", c.text}, {"actions", ""}}));
    } else {
      EXPECT_FALSE(item.contains("lastMsgText"));
    }
    // Checked with or without a preview: merge, card and face messages have no text but still
    // carry their status 2.
    EXPECT_EQ(item.value("lastMsgStatus", 0), c.status);
  }
  LocalConversation broken = Row(100, "u2");
  // A latest message that does not parse costs the preview and the status, but the item itself
  // must still come.
  broken.LastMessage = "{not json";
  auto item = nlohmann::json(*Item(broken));
  EXPECT_FALSE(item.contains("lastMsgText"));
  EXPECT_FALSE(item.contains("lastMsgStatus"));
}

TEST_F(ListItemTest, OpenConversationShowsOnlyItsUnreadMark) {
  LocalConversation row = Row(100, "u2", "s1");
  row.MaxUiSeq = 5;
  EXPECT_EQ((*Item(row))["unreadCount"], 5);
  {
    std::unique_lock lock(inst_->mu);
    // The braces release the lock before Item runs again and looks at this same state.
    inst_->activeConv = vymodel::ConvUniqueModel{"n1", "s1", 100, "u2"};
  }
  EXPECT_EQ((*Item(row))["unreadCount"], 0);
  // Type and peer still match the open conversation, but the space differs, so the count is 5
  // again.
  row.SpaceId = "s2";
  EXPECT_EQ((*Item(row))["unreadCount"], 5);
}

TEST_F(ListItemTest, RoleMarkOfTheSingleChatPeer) {
  {
    std::unique_lock lock(inst_->mu);
    inst_->selectedSpaceShowMarkMap["u2"] = true;
    // The group is marked too, so its missing key follows from the conversation type and not from
    // a missing mark.
    inst_->selectedSpaceShowMarkMap["g1"] = true;
  }
  EXPECT_EQ((*Item(Row(100, "u2")))["roleMarkShow"], true);
  EXPECT_FALSE(Item(Row(101, "g1"))->contains("roleMarkShow"));
  EXPECT_FALSE(Item(Row(100, "u3"))->contains("roleMarkShow"));
}

}  // namespace
}  // namespace pc::api_impl::conv_events
