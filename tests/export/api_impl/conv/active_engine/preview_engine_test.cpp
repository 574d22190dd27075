// The list item's preview line over the real engine: the newest local message against the stored
// preview, then restriction, mention tags and the draft in that order, and the peer's avatar.
#include "active_engine_fixture.h"

#include "export/api_impl/conv/item/conv_keys.h"
#include "pkg/i18n/i18n.h"

namespace pc::api_impl::conv_active {
namespace {

// Each test builds a conversation row, usually stores it with any local messages, and passes the
// row itself to Item, which returns the list item as JSON. Line then gives the preview text to
// compare. Item reads draft and avatar from the row it is given, so later steps change only that
// object and call Item again without storing it.
class ListPreviewTest : public ActiveEngineTest {};

TEST_F(ListPreviewTest, TheNewestLocalMessageWinsOnlyWhenNewer) {
  struct Case {
    const char* name;
    int64_t delUiSeq;
    bool storedPreview;
    std::vector<LocalChatLog> local;
    const char* line;
  };
  // Status 4 must exclude this message before the newest is picked: with sequence 9 and time 9000
  // it would otherwise beat every other candidate.
  auto deleted = Text(100, "", "x-del", 9, 9000, "deleted one");
  deleted.Status = 4;
  std::vector<Case> cases = {
      {"higher display sequence", 0, true, {Text(100, "", "a", 6, 900, "local newer")}, "local newer"},
      {"equal display sequence", 0, true, {Text(100, "", "a", 5, 900, "local equal")}, "local equal"},
      {"lower display sequence", 0, true, {Text(100, "", "a", 4, 9000, "local older")}, "stored"},
      {"no sequence, sent later", 0, true, {Text(100, "", "a", 0, 1500, "local later")}, "local later"},
      {"no sequence, sent earlier", 0, true, {Text(100, "", "a", 0, 900, "local earlier")}, "stored"},
      {"all visible deleted", 5, true, {Text(100, "", "a", 3, 500, "left over")}, "left over"},
      {"no stored preview", 0, false, {Text(100, "", "a", 2, 500, "only local")}, "only local"},
      {"deleted newest never shows", 0, true, {Text(100, "", "a", 4, 500, "older active"), deleted}, "stored"},
      {"nothing stored locally", 0, true, {}, "stored"},
  };
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh id per case keeps messages stored by earlier cases out of this one's lookup.
    const std::string id = "u-case-" + std::to_string(++n);
    LocalConversation row = Row(100, id);
    // Local sequences are compared with this 5: 6 and 5 win, 4 loses even with the later time
    // 9000. Sequence 0 falls back to time against the stored 1000, so 1500 wins and 900 loses.
    // When DelUiSeq is also 5, the stored preview drops out and a local message at 3 shows.
    row.MaxUiSeq = 5;
    row.DelUiSeq = c.delUiSeq;
    if (c.storedPreview) row.LastMessage = StoredLatest("stored", 1000);
    StoreRow(row);
    for (auto m : c.local) {
      m.ConvId = id;
      m.RecvID = id;
      StoreMsg(m);
    }
    EXPECT_EQ(Line(Item(row)), c.line);
  }
}

TEST_F(ListPreviewTest, ALocalMessageTakesOverOrderAndStatus) {
  LocalConversation row = Row(100, "u-order");
  row.MaxUiSeq = 2;
  row.MaxTSeq = 2;
  row.LastMessage = StoredLatest("stored", 1000);
  StoreRow(row);
  // Sequence 3 is above the row's 2, so this message supplies the text and also the sort key,
  // time, status and sequence.
  auto failed = Text(100, "u-order", "f1", 3, 4000, "unsent");
  failed.Status = 3;
  StoreMsg(failed);
  auto item = Item(row);
  EXPECT_EQ(Line(item), "unsent");
  EXPECT_EQ(item["orderKey"], 4000);
  EXPECT_EQ(item["lastUpdate"], 4000);
  EXPECT_EQ(item["lastMsgStatus"], 3);
  EXPECT_EQ(item["lastMsgSeq"], 3);
}

// Order of the steps: a draft of a conversation not open beats everything; the restriction text
// beats the message and carries the mention tags.
TEST_F(ListPreviewTest, DraftThenMentionTagsThenRestriction) {
  // The expected tags and draft prefix below are English literals, so the language must be fixed
  // first.
  i18n::SetCurrentLanguage("en-US");
  LocalConversation dying = Row(101, "g-dying");
  dying.Status = 4;  // waiting to be disbanded
  dying.MaxUiSeq = 3;
  dying.AtAllSeq = 3;
  dying.LastMessage = StoredLatest("last words", 1000);
  StoreRow(dying);
  const std::string dismissed = i18n::T("grp_dismissed");
  auto item = Item(dying);
  EXPECT_EQ(Line(item), "[@All] " + dismissed);
  // The end is exclusive: "[@All]" is six characters, and the space after it stays outside the
  // range.
  EXPECT_EQ(item["lastMsgText"]["actions"], nlohmann::json::parse(R"([{"start":0,"end":6}])"));
  EXPECT_EQ(item["groupAtInfoList"], R"([{"atType":2,"seq":3}])");
  // The restriction text replaces the message, so no message status may remain.
  EXPECT_FALSE(item.contains("lastMsgStatus"));

  dying.LocalDraftText = R"({"textElem":{"text":"still typing"}})";
  item = Item(dying);
  EXPECT_EQ(Line(item), "[draft] still typing");
  // Here the range includes the trailing space: seven characters of "[draft]" plus one.
  EXPECT_EQ(item["lastMsgText"]["actions"], nlohmann::json::parse(R"([{"start":0,"end":8}])"));

  // Open, the conversation keeps its draft in the input box and shows no unread, so no tags either.
  setActiveConv(Inst(), ConvUniqueModel{"n1", "main", 101, "g-dying"});
  item = Item(dying);
  EXPECT_EQ(Line(item), dismissed);
  EXPECT_EQ(item["unreadCount"], 0);
  EXPECT_FALSE(item.contains("groupAtInfoList"));
}

TEST_F(ListPreviewTest, MentionTagsGoBeforeTheNewerLocalMessage) {
  LocalConversation row = Row(101, "g-live");
  row.MaxUiSeq = 4;
  // Both mentions, at 3 and 4, lie above the read position 1, so both tags appear.
  row.ReadUiSeq = 1;
  row.AtUserSeq = 3;
  row.AtAllSeq = 4;
  row.LastMessage = StoredLatest("stored", 1000);
  StoreRow(row);
  StoreMsg(Text(101, "g-live", "l1", 4, 2000, "fresh"));
  auto item = Item(row);
  EXPECT_EQ(Line(item), "[@All][@Me] fresh");
  // The ranges adjoin: "[@All]" covers 0 to 6 and the five characters of "[@Me]" cover 6 to 11.
  EXPECT_EQ(item["lastMsgText"]["actions"], nlohmann::json::parse(R"([{"start":0,"end":6},{"start":6,"end":11}])"));
  // The list is a JSON string, and it holds three entries although the line shows two tags.
  EXPECT_EQ(nlohmann::json::parse(item["groupAtInfoList"].get<std::string>()).size(), 3u);
}

TEST_F(ListPreviewTest, ASingleChatWithoutAvatarShowsThePeersAccountAvatarFromTheRelationCache) {
  {
    std::unique_lock lock(Inst().mu);
    // The values are in the order object id, provider id, object key, as the next expectation
    // shows.
    Inst().selectedSpaceMemberRelationCacheMap["u-face"].accountAvatar = {"o1", "p1", "k1"};
  }
  LocalConversation row = Row(100, "u-face");
  EXPECT_EQ(Item(row)["avatar"], nlohmann::json::parse(R"({"providerId":"p1","objectKey":"k1","objectId":"o1"})"));
  row.Avatar = R"({"providerId":"p2","objectKey":"own"})";
  EXPECT_EQ(Item(row)["avatar"]["objectKey"], "own");
  // The same id as a group gets null, because the relation cache serves single chats only.
  EXPECT_TRUE(Item(Row(101, "u-face"))["avatar"].is_null());
}

}  // namespace
}  // namespace pc::api_impl::conv_active
