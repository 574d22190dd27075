// Readers of the local group tables, which this engine does not keep: each answers at once.
#include "internal/group/group.h"
#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::group {

// Does not take groupSyncMutex_, so unlike the WithLock variant it returns even while a
// notification is being handled.
errs::Error Group::SyncAllJoinedGroupsAndMembers(const ccontext::ContextPtr&) { return nullptr; }

// Waits for a notification being handled, as a real synchronisation would.
errs::Error Group::SyncAllJoinedGroupsAndMembersWithLock(const ccontext::ContextPtr&) {
  // Blocks while doNotification holds the mutex, which it does for every kind except applications.
  // The mutex is not recursive, so this must not be called from the OnGroupDismissed callback that
  // doNotification runs with it held.
  std::lock_guard lock(groupSyncMutex_);
  return nullptr;
}

// The group IDs are not looked at, so unknown or empty ones succeed too.
errs::Error Group::IncrSyncJoinGroupMember(const ccontext::ContextPtr&, const std::vector<std::string>&) {
  return nullptr;
}

// An empty list means success with nothing to report; a failure would travel as the unexpected
// side of Result.
Result<std::vector<std::string>> Group::IncrSyncJoinGroupAndGetIDs(const ccontext::ContextPtr&) {
  return std::vector<std::string>{};
}

// True without a lookup: with no local table there is nothing left to fill.
Result<bool> Group::CheckLocalGroupFullSync(const ccontext::ContextPtr&) { return true; }

Result<bool> Group::CheckGroupMemberFullSync(const ccontext::ContextPtr&, const std::string&) { return true; }

Result<std::vector<LocalGroup>> Group::GetJoinedGroupList(const ccontext::ContextPtr&) {
  return std::vector<LocalGroup>{};
}

// Offset and count are not checked; a negative value gives the same empty page.
Result<std::vector<LocalGroup>> Group::GetJoinedGroupListPage(const ccontext::ContextPtr&, int32_t, int32_t) {
  return std::vector<LocalGroup>{};
}

Result<std::vector<LocalGroupMember>> Group::GetGroupMemberList(const ccontext::ContextPtr&, const std::string&,
                                                                int32_t, int32_t, int32_t) {
  return std::vector<LocalGroupMember>{};
}

Result<std::vector<LocalGroupMember>> Group::GetGroupMemberOwnerAndAdmin(const ccontext::ContextPtr&,
                                                                         const std::string&) {
  return std::vector<LocalGroupMember>{};
}

// A begin time later than the end time is not refused, because the range is not read.
Result<std::vector<LocalGroupMember>> Group::GetGroupMemberListByJoinTimeFilter(const ccontext::ContextPtr&,
                                                                                const std::string&, int32_t, int32_t,
                                                                                int64_t, int64_t,
                                                                                const std::vector<std::string>&) {
  return std::vector<LocalGroupMember>{};
}

// The result does not line up with the requested user IDs: asking for three users returns no rows,
// so callers must not index it by request position.
Result<std::vector<LocalGroupMember>> Group::GetSpecifiedGroupMembersInfo(const ccontext::ContextPtr&,
                                                                          const std::string&,
                                                                          const std::vector<std::string>&) {
  return std::vector<LocalGroupMember>{};
}

Result<std::vector<LocalGroupMember>> Group::SearchGroupMembers(const ccontext::ContextPtr&,
                                                                const SearchGroupMembersParam&) {
  return std::vector<LocalGroupMember>{};
}

// Callers need find rather than at on this map, since no requested user has an entry and at would
// throw.
Result<std::map<std::string, LocalGroupMember>> Group::GetGroupMembersInfo(const ccontext::ContextPtr&,
                                                                           const std::string&,
                                                                           const std::vector<std::string>&) {
  return std::map<std::string, LocalGroupMember>{};
}

Result<std::vector<std::string>> Group::GetUsersInGroup(const ccontext::ContextPtr&, const std::string&,
                                                        const std::vector<std::string>&) {
  return std::vector<std::string>{};
}

Result<std::vector<LocalGroup>> Group::SearchGroups(const ccontext::ContextPtr&, const SearchGroupsParam& param) {
  // Arguments are checked before the empty answer. One keyword with IsSearchGroupName set passes;
  // the same keyword with both flags false, or a set flag without a keyword, gives the argument
  // error.
  if (param.KeywordList.empty() || (!param.IsSearchGroupID && !param.IsSearchGroupName))
    return std::unexpected(sdkerrs::ErrArgs()->WrapMsg("keyword is null or search field all false"));
  return std::vector<LocalGroup>{};
}

// Fails before reading the parameter, so callers get an error here and not an empty list.
Result<std::vector<LocalGroupRequest>> Group::GetGroupApplicationListAsRecipient(
    const ccontext::ContextPtr&, const GetGroupApplicationListParam&) {
  return std::unexpected(sdkerrs::ErrArgs()->WrapMsg("group apply list uses cursor"));
}

// Gives the same error as the recipient variant, so callers can handle both alike.
Result<std::vector<LocalGroupRequest>> Group::GetGroupApplicationListAsApplicant(
    const ccontext::ContextPtr&, const GetGroupApplicationListParam&) {
  return std::unexpected(sdkerrs::ErrArgs()->WrapMsg("group apply list uses cursor"));
}

}  // namespace pc::group
