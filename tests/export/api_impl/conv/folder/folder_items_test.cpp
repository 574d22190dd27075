// The rules every folder tab shares: reading item keys of any number kind, identity, matching and
// the list order, and the write/report gate of changed items.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "export/api_impl/conv/folder/conv_folder_relations.h"
#include "export/api_impl/conv/folder/folder_items.h"

namespace pc::api_impl::conv_folder {
namespace {

// Feeds hand-built JSON items to the functions that folder tabs share, with no store or engine
// behind them. Item makes an item in space "s1" and takes the pin as a JSON value, so a test can
// pass a bool, an integer or a float; Ids reduces a list to its conversation ids so that an order
// can be compared directly. The tests cover reading numbers, sorting, identity, folder matching,
// the write and report decision, and the entry finally made from an item.
ListItem Item(std::string id, int32_t type, ListItem pinned, int64_t order) {
  return ListItem{{"uniqueId", "parlova#s1#" + std::to_string(type) + "#" + id},
                  {"spaceId", "s1"},
                  {"convId", id},
                  {"convType", type},
                  {"isPinned", std::move(pinned)},
                  {"orderKey", order}};
}

std::vector<std::string> Ids(const ListItems& items) {
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i["convId"].get<std::string>());
  return ids;
}

TEST(FolderItemNumbers, EveryKindReadsDefined) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Converting a NaN or an out-of-range double to an integer is undefined in C++, so such values
  // need a fixed result: NaN gives 0 and values out of range stop at the nearest limit. Text and
  // bools are not converted, so "12" and true both give 0.
  struct Case {
    const char* name;
    ListItem value;
    int64_t want;
  } cases[] = {
      {"integer", 7, 7},
      {"negative", -3, -3},
      {"float truncated", 7.9, 7},
      {"NaN", nan, 0},
      {"above int64", 1e300, std::numeric_limits<int64_t>::max()},
      {"below int64", -1e300, std::numeric_limits<int64_t>::min()},
      {"unsigned above int64", std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::max()},
      {"text", "12", 0},
      {"bool", true, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(int64FromMapAny(ListItem{{"k", c.value}}, "k"), c.want) << c.name;
  // 1e12 fits an int64 but not an int32, so the narrower read needs its own limit instead of
  // cutting off the upper bits.
  EXPECT_EQ(int32FromMapAny(ListItem{{"k", 1e12}}, "k"), std::numeric_limits<int32_t>::max());
  // An array has no keys to look up; the read must answer 0 instead of throwing.
  EXPECT_EQ(int64FromMapAny(ListItem::array(), "k"), 0);
  EXPECT_FALSE(boolFromMapAny(ListItem{{"k", nan}}, "k"));
  // The integer read would truncate 0.5 to 0, so a bool cannot be taken from it.
  EXPECT_TRUE(boolFromMapAny(ListItem{{"k", 0.5}}, "k"));
  EXPECT_FALSE(boolFromMapAny(ListItem{{"k", "true"}}, "k"));
  EXPECT_EQ(textFromMapAny(ListItem{{"k", 12}}, "k"), "12");
  EXPECT_EQ(textFromMapAny(ListItem{{"k", "  a "}}, "k"), "a");
}

TEST(FolderItemOrder, PinAsNumberBoolOrDecodedFloatThenKeyIdType) {
  // isPinned arrives as a native bool, a number, and as the decoded floating-point number of JSON.
  ListItems items = {Item("a", 100, false, 50), Item("b", 100, 1, 10),
                     Item("c", 100, ListItem::parse("1.0"), 5), Item("d", 100, 0, 50),
                     Item("d", 101, 0, 50),       Item("m", 200, false, 0)};
  sortFolderConvListItems(items);
  // Memos lead despite order key 0. The pinned b and c follow by order key, 10 before 5. The other
  // three share key 50, so the larger id goes first, which puts both d items before a.
  EXPECT_EQ(Ids(items), (std::vector<std::string>{"m", "b", "c", "d", "d", "a"}));
  EXPECT_EQ(items[3]["convType"], 101);  // same id: larger type first

  // Stable for items equal by every rule; older-than leaves memos out and needs both items.
  ListItems same = {Item("x", 100, 0, 1), Item("x", 100, 0, 1)};
  same[0]["tag"] = 1;
  same[1]["tag"] = 2;
  sortFolderConvListItems(same);
  EXPECT_EQ(same[0]["tag"], 1);
  EXPECT_TRUE(convItemOlderThan(Item("a", 100, 0, 1), Item("m", 200, 0, 2)));
  EXPECT_FALSE(convItemOlderThan(Item("a", 100, 0, 1), ListItem()));
}

TEST(FolderItemIdentity, UniqueIdsParseOnlyInTheirForm) {
  // A unique id has exactly four parts split by "#": "g#x" makes a fifth and is refused. The type
  // must be a number that fits int32_t, which 99999999999 does not, and the conversation id must
  // not be empty.
  struct Case {
    const char* id;
    bool ok;
    std::string convId;
    int32_t type;
  } cases[] = {
      {"parlova#s1#100#peer", true, "peer", 100},
      {"  parlova#s1#101#g#x ", false, "", 0},
      {"parlova#s1#abc#peer", false, "", 0},
      {"parlova#s1#99999999999#peer", false, "", 0},
      {"parlova#s1#100#", false, "", 0},
      {"parlova#s1#100", false, "", 0},
  };
  for (const auto& c : cases) {
    const auto got = parseFolderUniqueId(c.id);
    ASSERT_EQ(got.has_value(), c.ok) << c.id;
    if (got) {
      EXPECT_EQ(std::make_pair(got->convId, got->convType), std::make_pair(c.convId, c.type)) << c.id;
    }
  }
  // Without a unique id the identity comes from the item's own fields.
  const ListItem bare{{"spaceId", "s2"}, {"convType", 101}, {"convId", "g1"}};
  EXPECT_EQ(folderItemUniqueId(bare), "parlova#s2#101#g1");
  // Here the item has no fields but its unique id, and that alone is enough for the identity.
  const auto id = folderItemConvIdentity(ListItem{{"uniqueId", "parlova#s2#100#p"}});
  ASSERT_TRUE(id);
  EXPECT_EQ(id->convId, "p");
}

TEST(FolderMatching, FolderIdsAreExactAndPullTypesFixed) {
  const ListItem single{{"convType", 100}, {"unreadCount", 2.0}};
  const ListItem group{{"convType", 101}, {"unreadCount", 0}};
  EXPECT_TRUE(matchConvFolderItem("filter_frd", single));
  EXPECT_FALSE(matchConvFolderItem("filter_frd", group));
  EXPECT_TRUE(matchConvFolderItem(" filter_frd", group));  // untrimmed: not the friends tab
  EXPECT_TRUE(matchConvFolderItem("filter_grp", group));
  // The unread count of this item is the float 2.0, as decoded JSON may hold it, and it still
  // counts as unread.
  EXPECT_TRUE(matchConvFolderItem("filter_unread", single));
  EXPECT_FALSE(matchConvFolderItem("filter_unread", group));
  // An id that is none of the fixed tabs does not filter by type, which is also why the padded
  // friends id above accepts a group.
  EXPECT_TRUE(matchConvFolderItem("cf_x", group));
  EXPECT_EQ(folderPullType("filter_frd"), 2);
  EXPECT_EQ(folderPullType("filter_grp"), 3);
  EXPECT_EQ(folderPullType("cf_x"), 1);
  // Entries for the unread tab go under "all", and so do those for a blank folder id.
  EXPECT_EQ(folderRelationWriteId("filter_unread"), "all");
  EXPECT_EQ(folderRelationWriteId(" "), "all");
  // The parts are trimmed before they are joined, and the empty folder becomes "all", so
  // differently padded repeats of an action give one key.
  EXPECT_EQ(folderPageActionDedupKey(" n1 ", "", " scroll_older ", "u "), "n1|all|scroll_older|u");
}

TEST(FolderWriteReportGate, SkipBeyondTailWriteBelowWindowElseReport) {
  // The order keys 90, 50, 30, 10 and 5 place the items around a window that ends at 50 and a
  // stored tail at 10. The last argument tells whether the server has more pages: with more, the
  // item at 5 is skipped, as unseen rows may lie between it and the tail; with none, it is written
  // but not reported.
  const ListItem top = Item("z", 100, 0, 90), window = Item("m", 100, 0, 50), below = Item("k", 100, 0, 30),
                 tail = Item("d", 100, 0, 10), beyond = Item("a", 100, 0, 5);
  EXPECT_EQ(decideFolderWriteReportGate(nullptr, &window, &tail, false), kGateSkipChain);
  EXPECT_EQ(decideFolderWriteReportGate(&beyond, &window, &tail, true), kGateSkipChain);
  EXPECT_EQ(decideFolderWriteReportGate(&beyond, &window, &tail, false), kGateWriteOnly);
  EXPECT_EQ(decideFolderWriteReportGate(&below, &window, &tail, true), kGateWriteOnly);
  // The window's bottom item itself still counts as inside the window, so its change is reported.
  EXPECT_EQ(decideFolderWriteReportGate(&window, &window, &tail, true), kGateWriteReport);
  EXPECT_EQ(decideFolderWriteReportGate(&top, &window, &tail, true), kGateWriteReport);
  // With neither window nor tail there is nothing to compare with, so the item is written and
  // reported.
  EXPECT_EQ(decideFolderWriteReportGate(&below, nullptr, nullptr, true), kGateWriteReport);
}

TEST(FolderEntries, MadeFromItemsButNeverForMemosOrBlankIds) {
  // Padded id, float pin and fractional unread count come out as "p1", 1 and 3, and the empty
  // folder id passed below becomes "all".
  ListItem item = Item(" p1 ", 100, 1.0, 42);
  item["unreadCount"] = 3.7;
  item["recvOpt"] = 1;
  const auto e = folderRelationFromItem("n1", "", item);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->FolderId, "all");
  EXPECT_EQ(e->ConvId, "p1");
  EXPECT_EQ(e->IsPinned, 1);
  EXPECT_EQ(e->OrderKey, 42);
  EXPECT_EQ(e->CalcUnreadCount, 3);
  EXPECT_EQ(e->RecvOpt, 1);
  EXPECT_FALSE(folderRelationFromItem("n1", "all", Item("memos", 200, 0, 1)));
  EXPECT_FALSE(folderRelationFromItem("n1", "all", Item(" ", 100, 0, 1)));
  // The bottom follows the list order, not the smallest key: a has key 1 but is pinned, so b with
  // key 9 is last.
  EXPECT_EQ(folderReportWindowBottomUniqueId({Item("a", 100, 1, 1), Item("b", 100, 0, 9)}), "parlova#s1#100#b");
  EXPECT_EQ(folderReportWindowBottomUniqueId({}), "");
}

}  // namespace
}  // namespace pc::api_impl::conv_folder
