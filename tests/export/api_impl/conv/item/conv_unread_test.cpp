/*
 * Checks the numbers, names and avatars that a conversation row is turned into for display. Each
 * test fills a LocalConversation by hand, passes its address to one function and compares the
 * result. A null row is a valid input throughout: it gives a count of 0, the conversation id as
 * the name, or an empty avatar.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "export/api_impl/conv/item/conv_aggregate.h"
#include "export/api_impl/conv/item/conv_unread.h"
#include "pkg/i18n/i18n.h"

namespace pc::api_impl::conv_item {
namespace {

using model_struct::LocalConversation;

TEST(ConvUnread, DisplayCount) {
  auto row = [](int32_t type, int64_t max, int64_t read, bool mark) {
    LocalConversation r;
    r.ConvType = type;
    r.ConvId = "c";
    r.MaxUiSeq = max;
    r.ReadUiSeq = read;
    r.MarkUnread = mark;
    return r;
  };
  // The count starts after the highest of the read, clear and join points, so here it is 10 -
  // max(2, 7) = 3. The joined row gives 10 - 9 = 1 and the system-cleared row 10 - 8 = 2.
  LocalConversation cleared = row(100, 10, 2, false);
  cleared.SelfClearUiSeq = 7;
  LocalConversation joined = row(101, 10, 2, false);
  joined.JoinUiSeq = 9;
  LocalConversation sysCleared = row(101, 10, 2, false);
  sysCleared.SysClearUiSeq = 8;
  LocalConversation muted = row(100, 10, 4, false);
  muted.RecvOpt = 2;
  // The difference never drops below zero: 3 - 9 gives 0. The unread mark adds nothing to real
  // unread messages (9 - 5 stays 4) but lifts a count of 0 to 1, even in the open conversation.
  // Types 200 and 999 show 0, and for memos that holds even when marked.
  const struct {
    const char* name;
    LocalConversation r;
    bool active;
    int64_t count;
  } cases[] = {
      {"past the read point", row(100, 10, 4, false), false, 6},
      {"self cleared", cleared, false, 3},
      {"joined later", joined, false, 1},
      {"system cleared", sysCleared, false, 2},
      {"read beyond the top", row(100, 3, 9, false), false, 0},
      {"marked and all read", row(100, 5, 5, true), false, 1},
      {"marked with unread", row(100, 9, 5, true), false, 4},
      {"memos", row(200, 10, 0, true), false, 0},
      {"own commands", row(999, 10, 0, false), false, 0},
      {"muted still counts", muted, false, 6},
      {"open conversation", row(100, 10, 0, false), true, 0},
      {"open and marked", row(100, 10, 0, true), true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(displayUnreadCount(&c.r, c.active), c.count);
  }
  EXPECT_EQ(displayUnreadCount(nullptr, false), 0);
}

TEST(ConvAggregate, ShowNames) {
  i18n::SetCurrentLanguage("en-US");
  LocalConversation named;
  named.ShowName = " Alice ";
  LocalConversation blank;
  blank.ShowName = " ";
  // The row's own space id comes before the one passed in, so " s1 " gives "Space Notifications"
  // although the caller passes "main". Without a row space, "main" means the system label and "s2"
  // the space label.
  LocalConversation notice;
  notice.ShowName = "conv_name_sysntf";
  notice.SpaceId = " s1 ";
  LocalConversation noticeNoSpace;
  noticeNoSpace.ShowName = "conv_name_sysntf";
  EXPECT_EQ(resolveAggregatedConvShowName(100, "u2", &named, "s9"), "Alice");
  EXPECT_EQ(resolveAggregatedConvShowName(101, "g1", &blank, "s9"), "g1");
  EXPECT_EQ(resolveAggregatedConvShowName(101, "g1", nullptr, "s9"), "g1");
  EXPECT_EQ(resolveAggregatedConvShowName(201, "notification", &notice, "main"), "Space Notifications");
  EXPECT_EQ(resolveAggregatedConvShowName(201, "notification", &noticeNoSpace, "main"), "System Notifications");
  EXPECT_EQ(resolveAggregatedConvShowName(201, "notification", &noticeNoSpace, "s2"), "Space Notifications");
  // A special id wins over the type it came with: named like the special conversation, not the row.
  EXPECT_EQ(resolveAggregatedConvShowName(100, "memos", &named, "s9"), "Alice");
  EXPECT_EQ(resolveAggregatedConvShowName(100, "memos", nullptr, "s9"), "memos");
  // A type that is no chat keeps its stored key translated, whatever the id.
  LocalConversation keyed;
  keyed.ShowName = "conv_name_memos";
  EXPECT_EQ(resolveAggregatedConvShowName(0, "x", &keyed, "s9"), "My Memos");
}

TEST(ConvAggregate, Avatars) {
  LocalConversation row;
  row.Avatar = R"( {"providerId":"p","objectKey":"k","objectId":"o"} )";
  auto ref = resolveAggregatedConvAvatar(&row);
  EXPECT_EQ(ref.providerId, "p");
  EXPECT_EQ(ref.objectKey, "k");
  EXPECT_EQ(ref.objectId, "o");
  // Blank text, broken JSON, a missing objectKey and a numeric providerId must all end as an empty
  // reference, not as a half-filled one or an exception.
  for (const char* column : {"", "  ", "{not json", R"({"providerId":"p"})", R"({"providerId":3,"objectKey":"k"})"}) {
    row.Avatar = column;
    EXPECT_TRUE(resolveAggregatedConvAvatar(&row).IsEmpty()) << column;
  }
  EXPECT_TRUE(resolveAggregatedConvAvatar(nullptr).IsEmpty());
}

// The values are given as object id, provider id and object key. An empty key makes the result
// null, while a blank object id is merely left out. Comparing the dumped text also pins the order
// of the keys.
TEST(ConvAggregate, AvatarObjects) {
  EXPECT_TRUE(avatarRefToMap({}).is_null());
  EXPECT_TRUE(avatarRefToMap({"o", "p", ""}).is_null());
  EXPECT_EQ(avatarRefToMap({"", "p", "k"}).dump(), R"({"providerId":"p","objectKey":"k"})");
  EXPECT_EQ(avatarRefToMap({"  ", "p", "k"}).dump(), R"({"providerId":"p","objectKey":"k"})");
  EXPECT_EQ(avatarRefToMap({" o ", "p", "k"}).dump(), R"({"providerId":"p","objectKey":"k","objectId":"o"})");
}

}  // namespace
}  // namespace pc::api_impl::conv_item
