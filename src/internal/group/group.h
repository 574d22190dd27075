// The engine's part for groups: membership from the local group conversation, synchronisation
// entry points that complete without work (the local group tables are not kept), the group
// notifications of the message stream, and the two reconcilers it owns but never runs.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/group/notification_filter.h"
#include "internal/group/params.h"
#include "omb_rix_sdk_callback/listeners.h"
#include "pkg/ccontext/context.h"
#include "pkg/common/cmd_queue.h"
#include "pkg/db/db_interface/db_interface.h"
#include "pkg/db/model_struct/record_models.h"
#include "pkg/syncer/syncer.h"

namespace pc::protocol::sdkws {
struct MsgData;
struct GroupRequest;
struct GroupInfo;
struct GroupMemberFullInfo;
}  // namespace pc::protocol::sdkws
namespace pc::protocol::group {
struct GetJoinedGroupListResp;
struct GetGroupMemberListResp;
}  // namespace pc::protocol::group

namespace pc::group {

using model_struct::LocalGroup;
using model_struct::LocalGroupMember;
using model_struct::LocalGroupRequest;
template <class T>
using Result = std::expected<T, errs::Error>;

using GroupSyncer = syncer::Syncer<LocalGroup, protocol::group::GetJoinedGroupListResp, std::string>;
using GroupMemberSyncer =
    syncer::Syncer<LocalGroupMember, protocol::group::GetGroupMemberListResp, std::pair<std::string, std::string>>;

// The notification filter of the module: this many keys, each held back for this long.
inline constexpr int64_t kNotificationFilterCapacity = 1024;
inline constexpr timer::Duration kNotificationFilterWindow = std::chrono::seconds(10);
// The conversation update action that refreshes a conversation's face and name.
inline constexpr int kConvActFaceNickname = 3;

class Group {
 public:
  // The filter's clock is the engine's default clock unless one is given.
  static Result<std::shared_ptr<Group>> NewGroup(common::CmdQueuePtr conversationEventQueue,
                                                 std::shared_ptr<timer::Clock> clock = timer::DefaultClock());

  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  void SetDataBase(std::shared_ptr<db_interface::DataBase> db);
  void SetLoginUserID(std::string id);
  // Asked for the current listener at every callback, so a listener set later takes effect at once.
  void SetGroupListener(omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnGroupListener> listener);

  // True only for a stored group conversation (type 101) of the trimmed identifier whose status is
  // 0; every failure reads as false.
  bool IsJoinGroup(const ccontext::ContextPtr& ctx, const std::string& groupID) const;
  errs::Error IncrSyncGroupAndMember(const ccontext::ContextPtr& ctx, const std::vector<std::string>& groupIDs = {});
  errs::Error IncrSyncJoinGroup(const ccontext::ContextPtr& ctx);

  // One notification of the group range (1501-1598); failures are logged, never returned.
  void DoNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg);

  // Entry points and readers over the local group tables, which are not kept: no work.
  errs::Error SyncAllJoinedGroupsAndMembers(const ccontext::ContextPtr& ctx);
  errs::Error SyncAllJoinedGroupsAndMembersWithLock(const ccontext::ContextPtr& ctx);
  errs::Error IncrSyncJoinGroupMember(const ccontext::ContextPtr& ctx, const std::vector<std::string>& groupIDs);
  Result<std::vector<std::string>> IncrSyncJoinGroupAndGetIDs(const ccontext::ContextPtr& ctx);
  Result<bool> CheckLocalGroupFullSync(const ccontext::ContextPtr& ctx);
  Result<bool> CheckGroupMemberFullSync(const ccontext::ContextPtr& ctx, const std::string& groupID);
  Result<std::vector<LocalGroup>> GetJoinedGroupList(const ccontext::ContextPtr& ctx);
  Result<std::vector<LocalGroup>> GetJoinedGroupListPage(const ccontext::ContextPtr& ctx, int32_t offset,
                                                         int32_t count);
  Result<std::vector<LocalGroupMember>> GetGroupMemberList(const ccontext::ContextPtr& ctx, const std::string& groupID,
                                                           int32_t filter, int32_t offset, int32_t count);
  Result<std::vector<LocalGroupMember>> GetGroupMemberOwnerAndAdmin(const ccontext::ContextPtr& ctx,
                                                                    const std::string& groupID);
  Result<std::vector<LocalGroupMember>> GetGroupMemberListByJoinTimeFilter(
      const ccontext::ContextPtr& ctx, const std::string& groupID, int32_t offset, int32_t count,
      int64_t joinTimeBegin, int64_t joinTimeEnd, const std::vector<std::string>& filterUserIDs);
  Result<std::vector<LocalGroupMember>> GetSpecifiedGroupMembersInfo(const ccontext::ContextPtr& ctx,
                                                                     const std::string& groupID,
                                                                     const std::vector<std::string>& userIDs);
  Result<std::vector<LocalGroupMember>> SearchGroupMembers(const ccontext::ContextPtr& ctx,
                                                           const SearchGroupMembersParam& param);
  Result<std::map<std::string, LocalGroupMember>> GetGroupMembersInfo(const ccontext::ContextPtr& ctx,
                                                                      const std::string& groupID,
                                                                      const std::vector<std::string>& userIDs);
  Result<std::vector<std::string>> GetUsersInGroup(const ccontext::ContextPtr& ctx, const std::string& groupID,
                                                   const std::vector<std::string>& userIDs);
  // A keyword list and at least one field to search, else 10002.
  Result<std::vector<LocalGroup>> SearchGroups(const ccontext::ContextPtr& ctx, const SearchGroupsParam& param);
  // Always 10002: the application lists are paged by cursor elsewhere.
  Result<std::vector<LocalGroupRequest>> GetGroupApplicationListAsRecipient(
      const ccontext::ContextPtr& ctx, const GetGroupApplicationListParam& param);
  Result<std::vector<LocalGroupRequest>> GetGroupApplicationListAsApplicant(
      const ccontext::ContextPtr& ctx, const GetGroupApplicationListParam& param);

  // The reconcilers the module owns.
  const GroupSyncer& JoinedGroupSyncer() const { return *groupSyncer_; }
  const GroupMemberSyncer& MemberSyncer() const { return *groupMemberSyncer_; }

 private:
  explicit Group(common::CmdQueuePtr queue) : conversationEventQueue_(std::move(queue)) {}

  errs::Error initSyncer();
  errs::Error doNotification(const ccontext::ContextPtr& ctx, const protocol::sdkws::MsgData& msg);
  template <class Tips>
  void application(const Tips& tips, void (omb_rix_sdk_callback::OnGroupListener::*report)(const std::string&));
  errs::Error joinedGroupNotice(const ccontext::ContextPtr& ctx, int state, const LocalGroup* first,
                                const LocalGroup* second);
  void postFaceNickname(const ccontext::ContextPtr& ctx, const LocalGroup& group) const;

  std::shared_ptr<omb_rix_sdk_callback::OnGroupListener> listener() const;
  std::shared_ptr<db_interface::DataBase> db() const;

  mutable std::mutex fieldsMu_;  // guards the three fields below, set by the engine at sign-in
  omb_rix_sdk_callback::ListenerGetter<omb_rix_sdk_callback::OnGroupListener> listener_;
  std::string loginUserID_;
  std::shared_ptr<db_interface::DataBase> db_;
  std::optional<GroupSyncer> groupSyncer_;
  std::optional<GroupMemberSyncer> groupMemberSyncer_;
  const common::CmdQueuePtr conversationEventQueue_;
  std::mutex groupSyncMutex_;
  std::shared_ptr<NotificationFilter> filter_;
};

// A group application of the server as the record the listener receives; a missing group or user
// leaves its fields empty, avatars and attached information stay empty.
LocalGroupRequest ServerGroupRequestToLocalGroupRequest(const protocol::sdkws::GroupRequest& request);
LocalGroup ServerGroupInfoToLocalGroup(const protocol::sdkws::GroupInfo& info);
LocalGroupMember ServerGroupMemberToLocalGroupMember(const protocol::sdkws::GroupMemberFullInfo& member);

}  // namespace pc::group
