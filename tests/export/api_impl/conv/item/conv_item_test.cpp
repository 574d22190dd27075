/*
 * Checks the plain functions behind a conversation list item: forming its unique id, telling its
 * type and id from a stored row, choosing the name to show and shaping the preview text. No engine
 * is started; rows and messages are built by hand and mostly run through tables whose entries are
 * traced on failure. The current language is shared state, so the test that compares translated
 * names sets it before its first lookup.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/item/conv_preview_text.h"
#include "export/api_impl/conv/item/conv_show_name.h"
#include "pkg/i18n/i18n.h"

namespace pc::api_impl::conv_item {
namespace {

using model_struct::LocalConversation;

LocalConversation Row(int32_t type, std::string id) {
  LocalConversation row;
  row.ConvType = type;
  row.ConvId = std::move(id);
  return row;
}

TEST(ConvKeys, UniqueIdTrimsTheSpaceButKeepsTheConversationIdAsItIs) {
  EXPECT_EQ(buildConvUniqueID(" s1 ", 100, " u 2 "), "parlova#s1#100# u 2 ");
  // An empty space leaves its field empty instead of dropping it, so the type and id keep their
  // places between the separators.
  EXPECT_EQ(buildConvUniqueID("", 200, "memos"), "parlova##200#memos");
}

// A special id outweighs the stored type: "announce" in a row of type 101 comes out as 202. The
// match is exact, so " memos" with its leading blank stays an ordinary group. An empty id gives
// type 100 even when the row says 101.
TEST(ConvKeys, ARowsIdNamesItsConversation) {
  const struct {
    const char* name;
    int32_t rowType;
    const char* rowId;
    int32_t type;
    const char* id;
  } cases[] = {
      {"single", 100, "u2", 100, "u2"},
      {"group", 101, "g1", 101, "g1"},
      {"no type is a single chat", 0, "u2", 100, "u2"},
      {"empty id", 101, "", 100, ""},
      {"announce stored as a group", 101, "announce", 202, "announce"},
      {"memos under another type", 100, "memos", 200, "memos"},
      {"notification", 0, "notification", 201, "notification"},
      {"own commands", 100, "self_cmd_sync", 999, "self_cmd_sync"},
      {"ids compared exactly", 101, " memos", 101, " memos"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LocalConversation row = Row(c.rowType, c.rowId);
    auto [type, id] = convIdFromLocalConversation(&row);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(id, c.id);
  }
  // A null row gives the same pair as a row with an empty id.
  auto [type, id] = convIdFromLocalConversation(nullptr);
  EXPECT_EQ(type, 100);
  EXPECT_EQ(id, "");
}

TEST(ConvKeys, TypesGiveTheirSpecialIds) {
  EXPECT_EQ(convFromConversationType(100).specialId, "");
  EXPECT_FALSE(convFromConversationType(101).special);
  EXPECT_EQ(convFromConversationType(202).specialId, "announce");
  EXPECT_TRUE(convFromConversationType(999).special);
  // An unknown type comes back as 0, not as the 7 that was passed in.
  EXPECT_EQ(convFromConversationType(7).convType, 0);
}

// A memos row is stale when the item names another conversation, either by a wrong id under type
// 200 or by another special id under type 100. An ordinary row is not stale against the same wrong
// item, and a null on either side gives false.
TEST(ConvKeys, StaleSpecialRows) {
  const LocalConversation memos = Row(200, "memos");
  const LocalConversation single = Row(100, "u2");
  const nlohmann::json wrongId = {{"convType", 200}, {"convId", "x"}};
  const nlohmann::json right = {{"convType", 200}, {"convId", "memos"}};
  const nlohmann::json otherSpecial = {{"convType", 100}, {"convId", "announce"}};
  EXPECT_TRUE(isStaleSpecialConvLocalRow(&memos, &wrongId));
  EXPECT_FALSE(isStaleSpecialConvLocalRow(&memos, &right));
  EXPECT_TRUE(isStaleSpecialConvLocalRow(&memos, &otherSpecial));
  EXPECT_FALSE(isStaleSpecialConvLocalRow(&single, &wrongId));
  EXPECT_FALSE(isStaleSpecialConvLocalRow(nullptr, &wrongId));
  EXPECT_FALSE(isStaleSpecialConvLocalRow(&memos, nullptr));
}

// The stored name is trimmed before it is looked up as a key. For the system notifications key,
// "main" and an empty space share one wording while "s1" gets the space wording; a name that is no
// key is only trimmed.
TEST(ConvShowName, KeysAreTranslatedForTheSpace) {
  i18n::SetCurrentLanguage("en-US");
  const struct {
    const char* stored;
    const char* space;
    const char* shown;
  } cases[] = {
      {"conv_name_sysntf", "main", "System Notifications"},
      {"conv_name_sysntf", "", "System Notifications"},
      {"conv_name_sysntf", "s1", "Space Notifications"},
      {"conv_name_announce", "s1", "Space Announcements"},
      {" conv_name_memos ", "s1", "My Memos"},
      {"  Alice  ", "s1", "Alice"},
      {"  ", "s1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(localizeConvShowName(c.stored, c.space), c.shown);
  }
  // A blank first name counts as missing, so the other name is used, trimmed; a first name with
  // content wins.
  EXPECT_EQ(resolveConvShowName(" ", 100, " Bob ", "s1"), "Bob");
  EXPECT_EQ(resolveConvShowName("Ann", 100, "Bob", "s1"), "Ann");
}

TEST(ConvPreviewText, SenderPrefix) {
  sdk_struct::MsgStruct peer;
  peer.SendID = "u2";
  sdk_struct::MsgStruct own = peer;
  own.SendID = "me";
  sdk_struct::MsgStruct revoked = peer;
  revoked.Status = 6;
  sdk_struct::MsgStruct revokedByOther = peer;
  revokedByOther.Status = 7;
  // Names are measured in code points, not bytes: fifteen are kept whole, while sixteen are cut to
  // the first twelve plus "...". The fifteen Chinese characters already take 45 bytes in UTF-8, so
  // a byte limit would fail here. The prefix is left out for own and revoked messages, memos,
  // blank names, blank text and a null message.
  const struct {
    const char* name;
    const sdk_struct::MsgStruct* msg;
    int32_t convType;
    const char* sender;
    const char* text;
    const char* shown;
  } cases[] = {
      {"peer in a single chat", &peer, 100, "Alice", "[Image]", "Alice: [Image]"},
      {"long name cut", &peer, 100, "abcdefghijklmnopqrst", "[Image]", "abcdefghijkl...: [Image]"},
      {"fifteen code points kept", &peer, 101, "一二三四五六七八九十一二三四五", "hi", "一二三四五六七八九十一二三四五: hi"},
      {"sixteen code points cut", &peer, 101, "一二三四五六七八九十一二三四五六", "hi", "一二三四五六七八九十一二...: hi"},
      {"own message", &own, 100, "Alice", "hi", "hi"},
      {"revoked", &revoked, 100, "Alice", "hi", "hi"},
      {"revoked by someone else", &revokedByOther, 100, "Alice", "hi", "hi"},
      {"memos", &peer, 200, "Alice", "hi", "hi"},
      {"no name", &peer, 100, "  ", "hi", "hi"},
      {"no message", nullptr, 100, "Alice", "hi", "hi"},
      {"blank text", &peer, 100, "Alice", " ", " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(applyConvListSenderPrefix(c.text, c.msg, "me", c.convType, c.sender), c.shown);
  }
  // With a blank own id the text stays bare, although the sender is a named peer.
  EXPECT_EQ(applyConvListSenderPrefix("hi", &peer, " ", 100, "Alice"), "hi");
}

TEST(ConvPreviewText, OneLineAndStatus) {
  // Each line-break character becomes one blank, so "\r\n" leaves two.
  EXPECT_EQ(flattenLastMsgPreviewNewlines("a\nb\r\nc"), "a b  c");
  EXPECT_EQ(latestMsgStatus(nullptr), 0);
  sdk_struct::MsgStruct m;
  for (int32_t s : {0, 1, 3, 4, 5, 6, 7}) {
    m.Status = s;
    EXPECT_EQ(latestMsgStatus(&m), s);
  }
  // 2 is both a status of its own and the fallback for values outside the known set, so 8, -1 and
  // 100 all end as 2.
  for (int32_t s : {2, 8, -1, 100}) {
    m.Status = s;
    EXPECT_EQ(latestMsgStatus(&m), 2) << s;
  }
}

}  // namespace
}  // namespace pc::api_impl::conv_item
