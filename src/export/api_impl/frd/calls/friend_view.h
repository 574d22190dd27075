// What the host sees of the friend memory: the friend records of a window, and the
// "OnFrdListChanged" event that tells it how the memory changed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/group.h"
#include "export/api_impl/frd/calls/friend_memory.h"

namespace pc::api_impl::friends {

// One record per item with an account id: the platform's fields, the role mark of (node, the item's
// space), then the relation cache of the selected space over the name, avatar and an empty remark.
// Reads the role-mark store and the relation cache: never call it under friendMemMu.
std::vector<vymodel::ShowFrdInfo> friendItemsToShow(const CoreInstance& inst, std::string_view nodeId,
                                                    const std::vector<friendMemItem>& items);

inline constexpr std::string_view kFriendOpReset = "reset";
inline constexpr std::string_view kFriendOpUpsert = "upsert";
inline constexpr std::string_view kFriendOpDelete = "delete";

struct FriendListChange {
  std::string_view op;
  std::string spaceId;
  std::vector<vymodel::ShowFrdInfo> friends;
  std::optional<std::vector<std::string>> deletedAccountIds;  // "delete" only
  bool hasMore = false;
};
// {"op","nodeId","spaceId","friends","deletedAccountIds","hasMore"}; friends is a list even when
// empty, deletedAccountIds null unless given.
std::string friendListChangedPayload(std::string_view nodeId, const FriendListChange& change);

// Raises the event on the instance queue with the operation id of the call that caused it.
void emitFriendList(CoreInstance& inst, std::string_view tId, const FriendListChange& change);
// "upsert" of the live items; nothing when none is live, unless `evenEmpty`.
void emitFriendUpsert(CoreInstance& inst, std::string_view tId, std::string_view spaceId,
                      const std::vector<friendMemItem>& items, bool hasMore, bool evenEmpty = false);
// "delete" of the trimmed, non-blank ids; nothing when none remains.
void emitFriendDelete(CoreInstance& inst, std::string_view tId, std::string_view spaceId,
                      const std::vector<std::string>& accountIds, bool hasMore);

}  // namespace pc::api_impl::friends
