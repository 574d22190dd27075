// The shared rules of the folder tabs: folder ids and which items belong to them, reading the keys
// of a list item whatever number kind it holds, an item's identity, and the list order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pc::api_impl::conv_folder {

using ListItem = nlohmann::ordered_json;
using ListItems = std::vector<ListItem>;

inline constexpr std::string_view kFolderAll = "all";
inline constexpr std::string_view kFolderFrd = "filter_frd";
inline constexpr std::string_view kFolderGrp = "filter_grp";
inline constexpr std::string_view kFolderUnread = "filter_unread";

// Ids beginning "cf_".
bool isCustomConvFolder(std::string_view folderId);
// Compared exactly, not trimmed: "filter_frd" single chats, "filter_grp" groups, "filter_unread"
// items with unread; every item for any other id.
bool matchConvFolderItem(std::string_view folderId, const ListItem& item);
// 2 for "filter_frd", 3 for "filter_grp", 1 for any other id.
int32_t folderPullType(std::string_view folderId);

// A number key: integers as they are, floating-point values truncated (NaN 0, out of range the
// nearest limit), anything else or a missing key 0.
int64_t int64FromMapAny(const ListItem& item, std::string_view key);
// int64FromMapAny clamped to 32 bits.
int32_t int32FromMapAny(const ListItem& item, std::string_view key);
// A flag key: a boolean, or any number (true when not 0); anything else false.
bool boolFromMapAny(const ListItem& item, std::string_view key);
// A text key: texts as they are, other values in their printed form, trimmed; "" when missing/null.
std::string textFromMapAny(const ListItem& item, std::string_view key);

bool isMemosListItem(const ListItem& item);
ListItems stripMemosListItems(const ListItems& items);

// The trimmed "uniqueId" when not blank, else the unique id built from the item's space, type and
// conversation id.
std::string folderItemUniqueId(const ListItem& item);

struct FolderConvIdentity {
  std::string convId;
  int32_t convType = 0;
};
// Exactly four "#" parts, a 32-bit base-10 type third and a non-empty id fourth; else none.
std::optional<FolderConvIdentity> parseFolderUniqueId(std::string_view uniqueId);
// The trimmed "convId" and "convType" when both are set; else the parsed unique id.
std::optional<FolderConvIdentity> folderItemConvIdentity(const ListItem& item);

// True when a is older than b (later in the list) by pin state, order key, conversation id and
// type, the memos rule left out.
bool convItemOlderThan(const ListItem& a, const ListItem& b);
// Stable: memos first, pinned first, larger order key, larger conversation id, larger type.
void sortFolderConvListItems(ListItems& items);

// Folder trimmed, "all" when blank.
std::string normalizeFolder(std::string_view folderId);
// "<node>|<space>|<folder>" of the trimmed parts, the folder "all" when blank.
std::string folderPageSyncKey(std::string_view nodeId, std::string_view spaceId, std::string_view folderId);
// "<node>|<folder>|<action>|<anchor>" of the trimmed parts, the folder "all" when blank.
std::string folderPageActionDedupKey(std::string_view nodeId, std::string_view folderId, std::string_view action,
                                     std::string_view anchorUniqueId);
// "<user>_<node>_<folder>", the key of the recorded page action.
std::string folderPageStateKey(std::string_view userId, std::string_view nodeId, std::string_view folderId);

}  // namespace pc::api_impl::conv_folder
