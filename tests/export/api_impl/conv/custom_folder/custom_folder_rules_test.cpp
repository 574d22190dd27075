// The rules of the custom folders that need no signed-in engine: the watermark decision, the
// snapshot's decoding, the members' pin modes on changed items, and which conversation notices are
// taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/custom_folder/conversation_notices.h"
#include "export/api_impl/conv/custom_folder/folder_sync.h"
#include "export/api_impl/conv/custom_folder/folder_views.h"

namespace pc::api_impl::conv_custom_folder {
namespace {

using nlohmann::json;

// One row of the decision table: the inputs, the action they must lead to, and a description that
// is printed when the row fails.
struct WatermarkCase {
  const char* what;
  WatermarkInputs in;
  WatermarkAction want;
};

TEST(CustomFolderWatermark, DecisionTable) {
  // For a non-zero remote the rows ask for equality, not order: local 5 against remote 9 and local
  // 9 against remote 4 both fetch. A stored row at the remote version is enough to skip, even when
  // the record lags at 3 against 7. Remote 0 depends on what is local: nothing gives the defaults,
  // a record alone at 6 gives a reset, a stored row at 0 or 5 is kept, and negative versions
  // fetch.
  const WatermarkCase cases[] = {
      {"stored and recorded at the remote version", {.recorded = 7, .prefExists = true, .prefVersion = 7, .remote = 7},
       WatermarkAction::kSkip},
      {"recorded only, at the remote version", {.recorded = 7, .prefExists = false, .prefVersion = 0, .remote = 7},
       WatermarkAction::kSkip},
      {"stored row newer than the record, equal to remote", {.recorded = 3, .prefExists = true, .prefVersion = 7, .remote = 7},
       WatermarkAction::kSkip},
      {"nothing local, remote set", {.recorded = 0, .prefExists = false, .prefVersion = 0, .remote = 4},
       WatermarkAction::kFetch},
      {"local behind the remote", {.recorded = 5, .prefExists = true, .prefVersion = 5, .remote = 9},
       WatermarkAction::kFetch},
      {"local ahead of a non-zero remote", {.recorded = 9, .prefExists = true, .prefVersion = 9, .remote = 4},
       WatermarkAction::kFetch},
      {"remote 0, nothing local", {.recorded = 0, .prefExists = false, .prefVersion = 0, .remote = 0},
       WatermarkAction::kDefaults},
      {"remote 0, an empty stored row at 0", {.recorded = 0, .prefExists = true, .prefVersion = 0, .remote = 0},
       WatermarkAction::kSkip},
      {"remote 0, only a record above 0", {.recorded = 6, .prefExists = false, .prefVersion = 0, .remote = 0},
       WatermarkAction::kReset},
      {"remote 0 while the stored row has 5", {.recorded = 5, .prefExists = true, .prefVersion = 5, .remote = 0},
       WatermarkAction::kSkip},
      {"remote 0 while a record is negative", {.recorded = -2, .prefExists = true, .prefVersion = -3, .remote = 0},
       WatermarkAction::kFetch},
  };
  // The names are compared instead of the enum values, so a failure prints readable actions.
  for (const auto& c : cases) EXPECT_EQ(watermarkActionName(decideConvFolderWatermark(c.in)), watermarkActionName(c.want)) << c.what;
}

TEST(CustomFolderSnapshot, DecodingNormalisesPinModesAndFillsLists) {
  // Blank text and a JSON null decode to a valid empty snapshot at version 0. That differs from
  // the malformed inputs at the end, which give no value at all.
  for (const char* empty : {"", "  ", "null"}) {
    auto snap = decodeConvFolderSnapshot(empty);
    ASSERT_TRUE(snap.has_value()) << empty;
    EXPECT_EQ(snap->version, 0);
    EXPECT_FALSE(snap->showBar);
    EXPECT_TRUE(snap->folders.empty());
  }
  auto snap = decodeConvFolderSnapshot(
      R"({"showBar":true,"version":9,"folders":[{"folderId":"cf_a","convs":[
          {"convId":"p0","convType":100,"isPinned":0},{"convId":"p11","convType":100,"isPinned":11},
          {"convId":"p12","convType":101,"isPinned":12},{"convId":"p13","convType":100,"isPinned":13}]},
          {"folderId":"cf_b"}]})");
  ASSERT_TRUE(snap.has_value());
  EXPECT_EQ(snap->version, 9);
  ASSERT_EQ(snap->folders.size(), 2u);
  std::vector<int32_t> modes;
  for (const auto& m : snap->folders[0].convs) modes.push_back(m.isPinned);
  // The modes 11 and 12 pass through, while 0 and 13 fall outside the known modes and become 10.
  // So 0, 11, 12, 13 reads back as 10, 11, 12, 10, in the input's order.
  EXPECT_EQ(modes, (std::vector<int32_t>{10, 11, 12, 10}));
  // The second folder has no "convs" key at all and still gets an empty list, so callers can loop
  // over it without a check.
  EXPECT_TRUE(snap->folders[1].convs.empty());
  // A field of the wrong JSON type makes the whole snapshot fail, as does the cut-off text below;
  // neither turns into an empty folder list that could pass for real data.
  EXPECT_FALSE(decodeConvFolderSnapshot(R"({"folders":"not a list"})").has_value());
  EXPECT_FALSE(decodeConvFolderSnapshot("{").has_value());
}

TEST(CustomFolderItems, MatchedItemsAreCopiesWithTheFoldersPinModes) {
  // The padded " p1 " must still match the item "p1", so member ids are trimmed for the
  // comparison. The three members cover the three pin modes.
  convFolderDTO folder{.folderId = "cf_a",
                       .name = "A",
                       .enabled = true,
                       .sort = 0,
                       .convs = {{" p1 ", 100, kPinPinned}, {"p2", 100, kPinUnpinned}, {"g1", 101, kPinFollow}}};
  const ListItems items{
      ListItem{{"convId", "p1"}, {"convType", 100}, {"isPinned", false}},
      ListItem{{"convId", "p2"}, {"convType", 100.0}, {"isPinned", true}},  // a number of another kind
      ListItem{{"convId", "g1"}, {"convType", 101}, {"isPinned", true}},
      ListItem{{"convId", "g1"}, {"convType", 100}, {"isPinned", false}},  // same id, not a member type
      ListItem{{"convId", "other"}, {"convType", 100}},
  };
  const ListItems matched = customFolderMatchedItems(folder, items);
  // Three of the five items match. The second "g1" is dropped because its type is 100 while the
  // member's is 101: a member is identified by id and type together. "other" is in no member
  // entry.
  ASSERT_EQ(matched.size(), 3u);
  // The folder's mode wins over the item's own flag: p1 goes from false to true, and p2 below goes
  // from true to false.
  EXPECT_EQ(matched[0]["isPinned"], true);
  EXPECT_EQ(matched[1]["isPinned"], false);
  EXPECT_EQ(matched[2]["isPinned"], true);  // follows the conversation
  // The items are shared with other readers of the list, so the folder's flags must land on copies
  // only.
  EXPECT_EQ(items[0]["isPinned"], false) << "the given item changed";
  EXPECT_TRUE(customFolderMatchedItems(folder, {}).empty());
  // A folder without members matches nothing, even when items are given.
  EXPECT_TRUE(customFolderMatchedItems(convFolderDTO{}, items).empty());
}

TEST(ConversationNotices, TheSevenActionsAreTakenOthersPassOn) {
  // The payload is the same for both tables, so only the kind and the action decide the result.
  const json payload{{"convId", "p1"}, {"convType", 100}};
  // A taken notice returns true even with a null instance: the answer tells whether the notice
  // belongs here, not whether a local change was made.
  const std::pair<const char*, const char*> taken[] = {
      {"conversation", "conv_folder_changed"},         {"conversation", "conversation_deleted"},
      {"conversation", "conversation_ext_changed"},    {"conversation", "conversation_read_changed"},
      {"conversation", "conversation_hidden_changed"}, {"conversation", "conversation_pinned_changed"},
      {"conversation", "conversation_recv_opt_changed"}};
  for (const auto& [kind, action] : taken)
    EXPECT_TRUE(tryHandleConversationPlatformNotify(nullptr, kind, action, "main", "", "", payload)) << action;
  // Kind and action must both match exactly, including case. A known action under the kind "group"
  // passes on, as do an empty or unknown action and a capitalised spelling.
  const std::pair<const char*, const char*> passed[] = {
      {"conversation", "conversation_archived"}, {"conversation", ""}, {"group", "conversation_deleted"},
      {"Conversation", "conversation_deleted"}, {"conversation", "Conversation_Deleted"}};
  for (const auto& [kind, action] : passed)
    EXPECT_FALSE(tryHandleConversationPlatformNotify(nullptr, kind, action, "main", "", "", payload))
        << kind << " " << action;
}

TEST(ConversationNotices, KeyTypes) {
  for (int32_t type : {100, 101, 200, 201, 202, 999}) EXPECT_TRUE(isAcceptedNoticeConvType(type)) << type;
  // Most of these sit right beside an accepted type, such as 102 after 101 or 998 before 999, so a
  // range check in place of the exact list would fail here.
  for (int32_t type : {0, 1, 102, 203, 998, 1000, -100}) EXPECT_FALSE(isAcceptedNoticeConvType(type)) << type;
}

// A deletion names no space, which compares as "main": a conversation open in another space stays
// open. Without an engine the local steps are skipped, the rest still runs.
TEST(ConversationNotices, DeletionClearsTheOpenConversationOnlyInMain) {
  // The open conversation is type 100 with id "u2" in each case, and only its space varies. A
  // padded " u2 " still matches after trimming and an empty open space counts as "main", while
  // another space, type or id, or a blank id, leaves the conversation open.
  const struct {
    const char* openSpace;
    int32_t deletedType;
    const char* deletedId;
    bool cleared;
  } cases[] = {
      {"main", 100, " u2 ", true},
      {"", 100, "u2", true},
      {"s1", 100, "u2", false},
      {"main", 101, "u2", false},
      {"main", 100, "u3", false},
      {"main", 100, "  ", false},
  };
  for (const auto& c : cases) {
    // A new instance for each case, so a conversation cleared by one case can't make the next one
    // pass.
    auto inst = std::make_shared<core::CoreInstance>(std::make_shared<engine::StatusOnlyUserContext>(), "a1a1a1a1");
    auto cfg = std::make_shared<core::CoreCfg>();
    cfg->selectNodeId = "n1";
    inst->cfg = cfg;
    conv_active::setActiveConv(*inst, vymodel::ConvUniqueModel{"n1", c.openSpace, 100, "u2"});
    applyConversationDeletedLocal(*inst, c.deletedType, c.deletedId);
    // An empty optional means the open conversation was cleared, hence the negation before the
    // comparison.
    EXPECT_EQ(!conv_active::getActiveConv(*inst).has_value(), c.cleared)
        << c.openSpace << " " << c.deletedType << " '" << c.deletedId << "'";
  }
}

}  // namespace
}  // namespace pc::api_impl::conv_custom_folder
