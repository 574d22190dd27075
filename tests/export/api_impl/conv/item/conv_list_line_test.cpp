// What a list item's preview line is made of without an instance: mention flags, list and tags,
// drafts, the item's numbers and the peer avatar of a single chat.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/conv/item/conv_at_mentions.h"
#include "export/api_impl/conv/item/conv_draft_preview.h"
#include "export/api_impl/conv/item/conv_item_fields.h"
#include "pkg/i18n/i18n.h"

namespace pc::api_impl::conv_item {
namespace {

using model_struct::LocalConversation;
using Json = nlohmann::ordered_json;

// MentionRow(9, 2, 7, 8) is a group read up to 2 of 9, with the user mentioned at 7 and everybody
// at 8.
LocalConversation MentionRow(int64_t maxUi, int64_t readUi, int64_t atMe, int64_t atAll, int32_t type = 101) {
  LocalConversation r;
  r.ConvType = type;
  r.ConvId = "g1";
  r.MaxUiSeq = maxUi;
  r.ReadUiSeq = readUi;
  r.AtUserSeq = atMe;
  r.AtAllSeq = atAll;
  return r;
}

// A mention counts only if it lies above both the read and the join position, and only if the
// conversation is unread at all. With 9 of 9 read, mentions at 12 are therefore ignored.
TEST(ConvMentions, FlagsAndListFollowTheUnreadMentions) {
  // All 5 messages are read, so only the mark makes this row unread; the mention at 6 lies above
  // the read position 5 and counts.
  LocalConversation markedOnly = MentionRow(5, 5, 6, 0);
  markedOnly.MarkUnread = true;
  // The mentions at 5 are above the read position 2 but below the join position 9, so they are
  // dropped.
  LocalConversation joinedPast = MentionRow(9, 2, 5, 5);
  joinedPast.JoinUiSeq = 9;
  // When both flags hold, the list opens with an extra atType 3 entry that carries the sequence of
  // the user's own mention, 7, followed by the separate entries for everybody and for the user.
  // Without mentions the result is an empty string, not an empty JSON array.
  const struct {
    const char* name;
    LocalConversation row;
    bool atMe, atAll;
    const char* list;
  } cases[] = {
      {"both", MentionRow(9, 2, 7, 8), true, true,
       R"([{"atType":3,"seq":7},{"atType":2,"seq":8},{"atType":1,"seq":7}])"},
      {"me only", MentionRow(9, 2, 7, 0), true, false, R"([{"atType":1,"seq":7}])"},
      {"everybody only", MentionRow(9, 2, 0, 8), false, true, R"([{"atType":2,"seq":8}])"},
      {"mentions already read", MentionRow(9, 8, 7, 8), false, false, ""},
      {"nothing unread", MentionRow(9, 9, 12, 12), false, false, ""},
      {"unread only by mark", markedOnly, true, false, R"([{"atType":1,"seq":6}])"},
      {"joined past the mentions", joinedPast, false, false, ""},
      {"memos never", MentionRow(9, 2, 7, 8, 200), false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto flags = convUnreadAtFlags(&c.row);
    EXPECT_EQ(flags.atMe, c.atMe);
    EXPECT_EQ(flags.atAll, c.atAll);
    EXPECT_EQ(buildGroupAtInfoListJSON(&c.row), c.list);
  }
  EXPECT_EQ(buildGroupAtInfoListJSON(nullptr), "");
}

TEST(ConvMentions, TagsGoBeforeTheLineWithOneRangeEachInUtf16Units) {
  i18n::SetCurrentLanguage("zh-CN");
  Json item = {{"lastMsgText", {{"text", "张三: 你好"}, {"actions", ""}}}};
  prefixConvAtTags(&item, {true, true});
  // Each tag is six UTF-16 units (and far more bytes): the second range starts where the first ends.
  EXPECT_EQ(item["lastMsgText"]["text"], "[@所有人][有人@我] 张三: 你好");
  // The empty "actions" string has been replaced by an array. The blank after the last tag belongs
  // to no range, so the second one ends at 12.
  EXPECT_EQ(item["lastMsgText"]["actions"], Json::parse(R"([{"start":0,"end":6},{"start":6,"end":12}])"));
  // The language outlives the test, so it is set back to English for the lines below and for later
  // tests.
  i18n::SetCurrentLanguage("en-US");

  Json me = {{"lastMsgText", {{"text", "hi"}, {"actions", ""}}}};
  prefixConvAtTags(&me, {true, false});
  // Ordered JSON compares keys in their order as well, so "text" has to stay ahead of "actions".
  EXPECT_EQ(me["lastMsgText"], Json::parse(R"({"text":"[@Me] hi","actions":[{"start":0,"end":5}]})"));

  // An item without a preview line, with a line that is no object or with empty text must come
  // back unchanged, since there is nothing to put a tag before.
  for (Json bare : {Json::object(), Json{{"lastMsgText", "text"}}, Json{{"lastMsgText", {{"text", ""}}}}}) {
    const Json before = bare;
    prefixConvAtTags(&bare, {true, true});
    EXPECT_EQ(bare, before);
  }
}

// A non-blank origin text wins over the text itself, and the result is trimmed. A draft needs
// either input text or a non-blank refMsgId, so a reply without text still counts while one with a
// blank reference does not. Anything that is not JSON of the expected shape is no draft.
TEST(ConvDrafts, WhatCountsAsADraft) {
  const struct {
    const char* stored;
    const char* input;
    bool has;
  } cases[] = {
      {R"({"textElem":{"text":" hello "}})", "hello", true},
      {R"({"textElem":{"text":"translated","origin":{"text":"typed"}}})", "typed", true},
      {R"({"textElem":{"text":"kept","origin":{"text":"  "}}})", "kept", true},
      {R"( {"textElem":{"text":"","refMsgId":"m1"}})", "", true},
      {R"({"textElem":{"text":"  ","refMsgId":" "}})", "", false},
      {R"({"other":{}})", "", false},
      {R"({"textElem":"text"})", "", false},
      {"plain text", "", false},
      {"{not json", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(parseDraftInputText(c.stored), c.input);
    EXPECT_EQ(hasDraftTextMsg(c.stored), c.has);
    // All three functions must agree: where hasDraftTextMsg says no, no line is produced.
    EXPECT_EQ(genConvListLastMsgText(c.stored).has_value(), c.has);
  }
}

TEST(ConvDrafts, TheDraftLineIsTaggedAndOnOneLine) {
  i18n::SetCurrentLanguage("en-US");
  auto line = genConvListLastMsgText(R"({"textElem":{"text":"two\nlines"}})");
  ASSERT_TRUE(line.has_value());
  // The range ends at 8, so it takes in the blank after the seven characters of "[draft]", unlike
  // the mention tags, whose ranges stop at the bracket.
  EXPECT_EQ(*line, Json::parse(R"({"text":"[draft] two lines","actions":[{"start":0,"end":8}]})"));
  auto reply = genConvListLastMsgText(R"({"textElem":{"text":"","refMsgId":"m1"}})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["text"], "[draft] ");
  // An empty prefix gives no range at all, not one from 0 to 0.
  EXPECT_EQ(encodeConvListPrefixHighlightActions(""), Json::array());
}

TEST(ConvItemFields, NumbersInEveryForm) {
  // Fractions are cut toward zero, so -3.7 becomes -3. Values beyond a signed 64-bit integer, here
  // the largest unsigned one and 1e30, give 0, as do strings, booleans and missing keys.
  const Json item = {{"i", 12},           {"u", 18446744073709551615ull}, {"f", 1700000000123.9},
                     {"neg", -3.7},       {"s", "12"},                    {"b", true},
                     {"big", 1e30},       {"convType", 101.0}};
  EXPECT_EQ(itemNumber(item, "i"), 12);
  EXPECT_EQ(itemNumber(item, "u"), 0);
  EXPECT_EQ(itemNumber(item, "f"), 1700000000123);
  EXPECT_EQ(itemNumber(item, "neg"), -3);
  EXPECT_EQ(itemNumber(item, "s"), 0);
  EXPECT_EQ(itemNumber(item, "b"), 0);
  EXPECT_EQ(itemNumber(item, "big"), 0);
  EXPECT_EQ(itemNumber(item, "missing"), 0);
  EXPECT_EQ(itemNumber(item, "convType"), 101);
  // The latest-message key reads the type only as a 32-bit integer.
  EXPECT_EQ(itemConvType32(item), 0);
}

TEST(ConvItemFields, LatestMessageKeyAndStatus) {
  LocalConversation row;
  row.ConvType = 101;
  row.ConvId = " g1 ";
  const Json item = {{"convType", 100}, {"convId", "u9"}};
  // The row outranks the item, and its id is trimmed here.
  EXPECT_EQ(convListLatestMsgKey(item, &row), (std::pair<int32_t, std::string>{101, "g1"}));
  row.ConvId = " ";
  // A blank row id discards the row's type too: the pair comes wholly from the item as 100 and
  // "u9", never as 101 with "u9".
  EXPECT_EQ(convListLatestMsgKey(item, &row), (std::pair<int32_t, std::string>{100, "u9"}));
  // Without a row, the item's special id still corrects its type from 101 to 202.
  EXPECT_EQ(convListLatestMsgKey(Json{{"convType", 101}, {"convId", "announce"}}, nullptr),
            (std::pair<int32_t, std::string>{202, "announce"}));

  const struct {
    int32_t status;
    int16_t shown;
  } statuses[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {7, 7}, {8, 2}, {-1, 2}};
  for (const auto& s : statuses) EXPECT_EQ(convListMsgStatus(s.status), s.shown) << s.status;

  // The item and the message count as the same when lastUpdate equals SendTime as a number, so
  // 500.0 matches 500 and status 3 is taken over. At 499 the item shows another message and keeps
  // its 2.
  sdk_struct::MsgStruct msg;
  msg.SendTime = 500;
  msg.Status = 3;
  Json same = {{"lastUpdate", 500.0}, {"lastMsgStatus", 2}};
  syncSameLastMsgStatus(&same, &msg);
  EXPECT_EQ(same["lastMsgStatus"], 3);
  Json other = {{"lastUpdate", 499}, {"lastMsgStatus", 2}};
  syncSameLastMsgStatus(&other, &msg);
  EXPECT_EQ(other["lastMsgStatus"], 2);
}

TEST(ConvAggregate, ASingleChatWithoutAvatarShowsThePeersAccountAvatar) {
  const vymodel::AvatarRef peer{"o9", "p9", "k9"};
  // Knows only "u2" and gives an empty reference for any other id.
  auto lookup = [&](std::string_view id) { return id == "u2" ? peer : vymodel::AvatarRef{}; };
  LocalConversation single;
  single.ConvType = 100;
  single.ConvId = "u2";
  EXPECT_EQ(resolveAggregatedConvAvatar(&single, lookup).objectKey, "k9");
  single.Avatar = R"({"providerId":"p","objectKey":"own"})";
  EXPECT_EQ(resolveAggregatedConvAvatar(&single, lookup).objectKey, "own");
  // The copy keeps the id "u2", which the lookup knows, so the empty result shows that a group
  // does not take a peer's avatar.
  LocalConversation group = single;
  group.ConvType = 101;
  group.Avatar = "";
  EXPECT_TRUE(resolveAggregatedConvAvatar(&group, lookup).IsEmpty());
  // Copied after single got its own avatar, so that must be cleared before the lookup can matter;
  // "u3" is unknown and the result stays empty.
  LocalConversation stranger = single;
  stranger.ConvId = "u3";
  stranger.Avatar = "";
  EXPECT_TRUE(resolveAggregatedConvAvatar(&stranger, lookup).IsEmpty());
}

}  // namespace
}  // namespace pc::api_impl::conv_item
