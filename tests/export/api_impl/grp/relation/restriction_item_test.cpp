// A conversation's input restriction and group fields on its list item and host record, read from
// the rows of a real account store.
#include "export/api_impl/conv/events/conv_group_display.h"
#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "relation_fixture.h"

namespace pc::api_impl::group_relation {
namespace {

using J = nlohmann::json;

// Turns conversation rows into the two forms a conversation is shown in, the list item and the
// host record, and checks their restriction and group fields. Rows are inserted first, read back
// with Stored and then converted, so the values pass through the store. The outcome depends on the
// row's type and status, the relation's mute type and the own account's place in the relation. The
// host record is also built without a row.
class RestrictionItem : public RelationStoreTest {
 protected:
  J Item(const std::string& id, int32_t type = 101) {
    auto item = conv_events::localConversationToListItem(*inst_, guard::instCtx(inst_.get(), "t1"), "t1", "n1",
                                                         Stored(id, type));
    EXPECT_TRUE(item.has_value());
    // A missing item is recorded as a failure, and the null value returned lets the caller's key
    // checks go on.
    return item ? J(*item) : J();
  }
  // A stored latest message from a peer, as plain text.
  static std::string Latest(int32_t type, const std::string& text) {
    // There are two levels of JSON text: "content" holds {"text": ...} already dumped, and the
    // message around it is dumped again.
    return J{{"clientMsgID", "c1"}, {"sendID", "u2"},  {"sessionType", type},
             {"contentType", 101},  {"status", 2},     {"content", J{{"text", text}}.dump()}}
        .dump();
  }
};

TEST_F(RestrictionItem, BlockedInputWaitsAndGroupFieldsOnListItems) {
  const J muted = {{"owner", "o1"}, {"admins", {"a1"}}, {"setting", {{"muteType", "admin"}}}};
  // The own account is acc1. The three relations share the admin mute and differ in whether acc1
  // is unnamed, the owner or an administrator; the last two may still write.
  J ownerOf = muted;
  ownerOf["owner"] = "acc1";
  J adminOf = muted;
  adminOf["admins"] = {"a1", "acc1"};
  StoreGroup("member", muted);
  StoreGroup("owner", ownerOf);
  StoreGroup("admin", adminOf);
  // Status 2 makes a group wait for deletion and 4 for disbanding. Each brings its own message,
  // which replaces the one of the admin mute also set here.
  StoreGroup("kicked", muted, 2);
  StoreGroup("disband", muted, 4);
  LocalConversation single = Row(100, "u5");
  // The same status as the kicked group, but in a single chat it leaves the input open and changes
  // just the wait flag and the preview.
  single.Status = 2;
  LocalConversation notice = Row(201, "notification");
  notice.LastMessage = Latest(201, "welcome");
  for (auto* row : {&single, &notice}) ASSERT_EQ(engine_->db->InsertConversation(Main().get(), *row), nullptr);

  const J none;  // the key is absent
  const struct {
    const char* id;
    int32_t type;
    J blockInput, blockInputMsg, isWaitDelete, isWaitDisband, preview, groupRole, isManager;
  } cases[] = {
      {"member", 101, true, "Only admins can send messages", false, none, "Only admins can send messages", 20, false},
      {"owner", 101, none, none, false, none, none, 100, true},
      {"admin", 101, none, none, false, none, none, 60, true},
      {"kicked", 101, true, "You are no longer a member of this group", true, none,
       "You are no longer a member of this group", 20, false},
      {"disband", 101, true, "This group has been disbanded", false, true, "This group has been disbanded", 20, false},
      {"u5", 100, none, none, true, none, "This conversation will be deleted", none, none},
      {"notification", 201, true, none, false, none, "welcome", none, none},
  };
  // An absent key is read as null to match `none`, which keeps it apart from false: "owner" has
  // isWaitDelete false but no blockInput. The contains() check is needed because operator[] on a
  // const object must not be given a missing key.
  const auto at = [](const J& item, const char* key) { return item.contains(key) ? item[key] : J(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const J item = Item(c.id, c.type);
    EXPECT_EQ(at(item, "blockInput"), c.blockInput);
    EXPECT_EQ(at(item, "blockInputMsg"), c.blockInputMsg);
    EXPECT_EQ(at(item, "isWaitDelete"), c.isWaitDelete);
    EXPECT_EQ(at(item, "isWaitDisband"), c.isWaitDisband);
    // The preview is not simply a copy of blockInputMsg: "u5" shows a deletion text with its input
    // open, and "notification" is blocked yet shows its latest message.
    EXPECT_EQ(item.contains("lastMsgText") ? item["lastMsgText"]["text"] : J(), c.preview);
    EXPECT_EQ(at(item, "groupRole"), c.groupRole);
    EXPECT_EQ(at(item, "isManager"), c.isManager);
  }
}

// The nickname field is trimmed, while extProp passes on the stored entries with "groupRelation"
// still as text, hence the extra parse.
TEST_F(RestrictionItem, TheNicknameAndExtensionPropertiesOfAGroup) {
  StoreGroup("g1", {{"owner", "o1"}, {"groupNickname", " Me "}}, 0, {{"transCfg", "t"}});
  const J item = Item("g1");
  EXPECT_EQ(item["groupNickname"], "Me");
  EXPECT_EQ(item["extProp"]["transCfg"], "t");
  EXPECT_EQ(J::parse(item["extProp"]["groupRelation"].get<std::string>())["owner"], "o1");
  // A group without relation still gets its role; no properties without any.
  StoreGroup("bare", nullptr);
  // StoreGroup writes no properties for this row. The nickname is then present but empty, whereas
  // extProp is left out.
  const J bare = Item("bare");
  EXPECT_EQ(bare["groupRole"], 20);
  EXPECT_EQ(bare["groupNickname"], "");
  EXPECT_FALSE(bare.contains("extProp"));
}

TEST_F(RestrictionItem, TheHostRecordWithAndWithoutARow) {
  // acc1 owns this group, so the admin mute would not block it; the blocked input below comes from
  // status 4.
  StoreGroup("g1", {{"owner", "acc1"}, {"setting", {{"muteType", "admin"}}}, {"groupNickname", "Me"}}, 4);
  const LocalConversation row = Stored("g1");
  const auto ctx = guard::instCtx(inst_.get(), "t1");
  const J withRow = J::parse(jsonx::Write(conv_events::localConversationToVY(*inst_, ctx, "t1", " n1 ", 101, "g1", &row)));
  EXPECT_EQ(withRow["nodeId"], "n1");
  EXPECT_EQ(withRow["spaceId"], "main");
  EXPECT_EQ(withRow["showName"], "Peer");
  EXPECT_EQ(withRow["blockInput"], true);
  EXPECT_EQ(withRow["blockInputMsg"], "This group has been disbanded");
  EXPECT_EQ(withRow["isWaitDisband"], true);
  EXPECT_EQ(withRow["groupRole"], 100);
  EXPECT_EQ(withRow["isManager"], true);
  EXPECT_EQ(withRow["groupNickname"], "Me");
  EXPECT_TRUE(withRow["extProp"].contains("groupRelation"));

  // Given a null row, the record keeps its flags as plain false and has no group role, nickname or
  // extProp, even though "g1" is stored with acc1 as owner and status 4.
  J reduced = J::parse(jsonx::Write(conv_events::localConversationToVY(*inst_, ctx, "n1", "n1", 101, "g1", nullptr)));
  reduced.erase("showName");  // resolved without a row, as the list does
  EXPECT_EQ(reduced, (J{{"nodeId", "n1"},
                        {"spaceId", "main"},
                        {"convType", 101},
                        {"convId", "g1"},
                        {"avatar", {{"providerId", ""}, {"objectKey", ""}}},
                        {"isPinned", false},
                        {"recvOpt", 0},
                        {"blockInput", false},
                        {"isWaitDelete", false},
                        {"isWaitDisband", false}}));
}

}  // namespace
}  // namespace pc::api_impl::group_relation
