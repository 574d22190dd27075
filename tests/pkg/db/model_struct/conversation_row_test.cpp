/*
 * Checks record logic that needs no database: a conversation row's unread count, key, id lookup
 * and status, and the editing and JSON conversion of the sync watermark. Records are built in
 * memory and compared directly with expected values. The watermark tests also fix what a parse
 * does to a record that already holds data.
 */
#include <gtest/gtest.h>

#include <limits>

#include "pkg/db/model_struct/local_store_tables.h"
#include "pkg/db/model_struct/sync_watermark.h"

namespace pc::model_struct {
namespace {

// The two extremes push the unread subtraction beyond the int64 range, where plain signed
// arithmetic would be undefined.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(ConversationRow, UnreadNum) {
  struct Case {
    const char* name;
    int32_t type;
    int64_t maxUi, readUi, selfClearUi, joinUi, sysClearUi;
    bool markUnread;
    int32_t want;
  };
  // The count is the maximum minus the largest of the four other positions, and not below zero:
  // the first case gives 10 - 9 = 1. The mark raises a count of 0 to 1 but leaves 5 at 5, and
  // types 200 and 999 give 0 even when marked. A difference of 3000000000 is cut to the int32
  // maximum.
  const Case cases[] = {
      {"largest base wins", 100, 10, 7, 0, 9, 0, false, 1},
      {"read beyond max", 100, 10, 12, 0, 9, 0, false, 0},
      {"read beyond max, marked", 100, 10, 12, 0, 9, 0, true, 1},
      {"marked with nothing unread", 101, 4, 4, 0, 0, 0, true, 1},
      {"marked with five unread", 101, 9, 4, 0, 0, 0, true, 5},
      {"self clear", 100, 10, 0, 8, 0, 0, false, 2},
      {"server clear", 100, 10, 0, 0, 0, 6, false, 4},
      {"memos", 200, 10, 0, 0, 0, 0, true, 0},
      {"command conversation", 999, 10, 0, 0, 0, 0, true, 0},
      {"capped at int32", 100, 3000000000, 0, 0, 0, 0, false, 2147483647},
      {"subtraction saturates", 100, kMax, kMin, kMin, kMin, kMin, false, 2147483647},
      {"negative max", 100, kMin, kMax, 0, 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    LocalConversation row;
    row.ConvType = c.type;
    row.MaxUiSeq = c.maxUi;
    row.ReadUiSeq = c.readUi;
    row.SelfClearUiSeq = c.selfClearUi;
    row.JoinUiSeq = c.joinUi;
    row.SysClearUiSeq = c.sysClearUi;
    row.MarkUnread = c.markUnread;
    EXPECT_EQ(row.UnreadNum(), c.want) << c.name;
  }
}

TEST(ConversationRow, KeyLookupAndStatus) {
  LocalConversation row;
  row.SpaceId = " s1 ";
  row.ConvId = " c1";
  row.ConvType = 100;
  // Only the space id is trimmed for the key; the blank in front of the conversation id stays part
  // of it.
  EXPECT_EQ(row.Key(), "s1|100| c1");

  row.ConvId = "bob";
  // A row answers to its own key and to a second form with the space in front. For type 100 that
  // form includes the user id passed in, so "other" does not match; for type 101 it does not
  // depend on the user.
  EXPECT_TRUE(row.MatchesLookupId("s1|100|bob", "me"));
  EXPECT_TRUE(row.MatchesLookupId("s1|bob_me_100", "me"));
  EXPECT_FALSE(row.MatchesLookupId("s1|bob_me_100", "other"));
  EXPECT_FALSE(row.MatchesLookupId("bob_me_100", "me"));
  EXPECT_FALSE(row.MatchesLookupId("", "me"));
  row.ConvType = 101;
  EXPECT_TRUE(row.MatchesLookupId("s1|bob_101", "anyone"));

  EXPECT_FALSE(row.IsWaitDelete());
  row.Status = 2;
  EXPECT_TRUE(row.IsWaitDelete());
  EXPECT_FALSE(row.IsWaitDisband());
  row.Status = 4;
  EXPECT_TRUE(row.IsWaitDisband());
}

TEST(SyncWatermarkRecord, FindEnsureAndRemoveSpaces) {
  SyncWatermark w;
  EXPECT_EQ(w.FindSpace("s1"), nullptr);
  EXPECT_EQ(w.EnsureSpace("   "), nullptr);
  EXPECT_TRUE(w.Spaces.empty());

  w.Spaces = {SpaceSync{" s1 ", 1}, SpaceSync{"s2", 2}, SpaceSync{"s3", 3}};
  // Ids are compared trimmed on both sides, so the stored " s1 " is found and no second entry is
  // added. The pointer refers to the element inside Spaces, as the write through it shows.
  auto* s1 = w.EnsureSpace("s1  ");
  ASSERT_NE(s1, nullptr);
  EXPECT_EQ(s1->SelfSpaceVer, 1);
  s1->ConvBaseline = 9;
  EXPECT_EQ(w.Spaces[0].ConvBaseline, 9);
  auto* s4 = w.EnsureSpace(" s4 ");
  ASSERT_NE(s4, nullptr);
  EXPECT_EQ(s4->SpaceId, "s4");
  EXPECT_EQ(w.Spaces.size(), 4u);

  EXPECT_FALSE(w.RemoveSpaces({" ", ""}));
  EXPECT_FALSE(w.RemoveSpaces({"s9"}));
  // One removed space is enough for true, even though "s9" matches nothing. The remaining spaces
  // keep their order.
  EXPECT_TRUE(w.RemoveSpaces({" s1", "s3 ", "s9"}));
  ASSERT_EQ(w.Spaces.size(), 2u);
  EXPECT_EQ(w.Spaces[0].SpaceId, "s2");
  EXPECT_EQ(w.Spaces[1].SpaceId, "s4");
}

TEST(SyncWatermarkRecord, JsonForm) {
  SyncWatermark empty;
  EXPECT_EQ(SyncWatermarkJSON(empty), R"({"pvdCfgVer":0,"selfAccountVer":0,"spaces":[]})");

  SyncWatermark w{kMax, -1, {SpaceSync{"s<1>", 1, 2, 3, 4, 5}}};
  const std::string text = SyncWatermarkJSON(w);
  EXPECT_EQ(text, "{\"pvdCfgVer\":9223372036854775807,\"selfAccountVer\":-1,\"spaces\":[{\"spaceId\":\"s\\u003c1\\u003e\","
                  "\"selfSpaceVer\":1,\"convBaseline\":2,\"convFolderVer\":3,\"roleMarkedVer\":4,\"termEntryVer\":5}]}");
  SyncWatermark back;
  ASSERT_EQ(ParseSyncWatermark(text, back), nullptr);
  EXPECT_EQ(back, w);

  // Parsing replaces the whole record: members absent from the text become 0 instead of keeping
  // the earlier 5, and the old space is gone. A null text resets everything.
  SyncWatermark partial{5, 5, {SpaceSync{"old"}}};
  ASSERT_EQ(ParseSyncWatermark(R"({"spaces":[{"spaceId":"s1","extra":1}],"other":true})", partial), nullptr);
  EXPECT_EQ(partial, (SyncWatermark{0, 0, {SpaceSync{"s1"}}}));
  ASSERT_EQ(ParseSyncWatermark("null", partial), nullptr);
  EXPECT_EQ(partial, SyncWatermark{});

  // A failed parse leaves the target as it was. The form 1e3 is refused for an integer member
  // although its value is whole.
  SyncWatermark untouched{1, 2, {}};
  EXPECT_NE(ParseSyncWatermark(R"({"selfAccountVer":1e3})", untouched), nullptr);
  EXPECT_NE(ParseSyncWatermark(R"("text")", untouched), nullptr);
  EXPECT_EQ(untouched, (SyncWatermark{1, 2, {}}));
}

}  // namespace
}  // namespace pc::model_struct
