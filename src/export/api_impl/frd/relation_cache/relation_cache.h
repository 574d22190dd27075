// What the instance knows about other accounts of the selected space (the friend remark, the
// nickname and the avatar of each), kept in memory and in the account's store, and the set of
// accounts that carry a role mark in that space. Reads are in core/instance/relation_cache_reads.h.
//
// Every operation trims the account id first; a blank id does nothing. Store writes, events and
// calls into other areas run after the instance lock is released. Entries carry no version: the
// last writer wins, in memory and in the store.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "compat/vymodel/ids.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/frd/relation_cache/friend_pull_row.h"

namespace pc::api_impl::relation_cache {

using core::CoreInstance;
using core::relationAccountCache;

inline constexpr std::string_view kRelationLogModule = "relationCache";
inline constexpr std::string_view kRelationPersistOp = "relation_persist";
inline constexpr std::string_view kRelationLoadOp = "rel_acct_load";
inline constexpr std::string_view kRoleMarkShowOp = "role_mark_show";

using RelationChange = std::function<void(relationAccountCache&)>;

// Applies the change to the account's entry. On a task bound to a space other than the selected
// one the cache stays as it is and only that space's stored row changes (read, changed, written
// back); otherwise the cached entry (made when missing) changes and a copy of it is stored.
void mutateRelationAccount(CoreInstance& inst, std::string_view accountId, const RelationChange& change);

// The remark, also an empty one (which clears it).
void setFrdRemark(CoreInstance& inst, std::string_view accountId, std::string_view remark);
void clearFrdRemark(CoreInstance& inst, std::string_view accountId);
// The trimmed nickname; nothing for a blank one.
void setAccountNick(CoreInstance& inst, std::string_view accountId, std::string_view nick);
// All three parts; nothing for an empty avatar (blank provider or object key).
void setAccountAvatar(CoreInstance& inst, std::string_view accountId, const vymodel::AvatarRef& avatar);

// Writes the entry as the account's row of the space bound to the task (else the store's own
// space). Needs the engine's relation module; a failed write is logged and the cache keeps the value.
void persistRelationAccount(CoreInstance& inst, std::string_view accountId, const relationAccountCache& entry);
// The stored rows of the space replace the cache; a failed read keeps it. Nothing without the
// engine's relation module.
void loadRelationAccountCacheFromDB(CoreInstance& inst);

// A friend list page: removed ids and ended friendships (status 1) lose their remark; every other
// row sets its remark (an empty one clears), then a non-blank nickname and a non-empty avatar.
void applyFriendPullToRelationCache(CoreInstance& inst, const std::vector<FriendPullRow>& rows,
                                    const std::vector<std::string>& deletedAccountIds);
// The sender of a group message: a non-blank nickname and a non-empty avatar.
void applyRelationAccountFromGroupMsg(CoreInstance& inst, std::string_view accountId, std::string_view nick,
                                      const vymodel::AvatarRef& avatar);

// After the engine signed in: the cache from the store, then the show marks of the selected node.
void loadPersistedRelationCaches(CoreInstance& inst);
// After the selected space changed: the cache emptied and loaded again, then the show marks.
void reloadSelectedSpaceCachesOnSwitch(CoreInstance& inst);

// The ids in exactly one of the two sets, each once.
std::vector<std::string> showMarkAccountIdsChanged(const std::map<std::string, bool>& before,
                                                   const std::map<std::string, bool>& after);
// Every trimmed, non-blank id of every mark of the list; an unreadable list marks nobody.
std::map<std::string, bool> showMarkMapFromRoleMarkListJSON(std::string_view raw);
// The show marks from the role-mark list cached for (node, selected space); the single chat of
// every account whose mark came or went is shown again.
void rebuildSelectedSpaceShowMarkMap(CoreInstance& inst, std::string_view nodeId);
// The same, only when the trimmed space is the selected one.
void rebuildSelectedSpaceShowMarkMapIfCurrent(CoreInstance& inst, std::string_view nodeId, std::string_view spaceId);

// What a caller knows of a changed group member besides its id; empty parts are looked up or left out.
struct GroupMemberFields {
  std::string accountId{};
  std::string nickname{};
  std::string groupNickname{};
  vymodel::AvatarRef avatar{};
  std::string remark{};
};
// The "OnGroupMemberChanged" payload; "" when the account id or the trimmed group id is blank.
std::string groupMemberChangedPayload(CoreInstance& inst, std::string_view groupId, std::string_view showName,
                                      const GroupMemberFields& fields);
// "OnGroupMemberChanged" for one member on the instance's queue.
void emitOnGroupMemberChanged(CoreInstance& inst, std::string_view groupId, std::string_view showName,
                              const GroupMemberFields& fields);

}  // namespace pc::api_impl::relation_cache
