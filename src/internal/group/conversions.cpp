// Server records of groups, members and applications as the local records the engine reports.
#include "internal/group/group.h"
#include "protocol/sdkws/sdkws.h"

namespace pc::group {

// Flattens three sources into one record: the nested group, the nested user and the request
// itself. Fields not assigned here keep the defaults of LocalGroupRequest. ApplicationJSON calls
// this after putting the tips' group, if there is one, in place of the request's own.
LocalGroupRequest ServerGroupRequestToLocalGroupRequest(const protocol::sdkws::GroupRequest& request) {
  LocalGroupRequest out;
  const auto& g = *request.GroupInfo;
  out.GroupID = g.GroupID;
  out.GroupName = g.GroupName;
  out.Notification = g.Notification;
  out.Introduction = g.Introduction;
  out.CreateTime = g.CreateTime;
  out.Status = g.Status;
  out.CreatorUserID = g.CreatorUserID;
  out.GroupType = g.GroupType;
  out.OwnerUserID = g.OwnerUserID;
  // The local record holds the count as int32_t, so the wire value is narrowed by an explicit
  // cast.
  out.MemberCount = static_cast<int32_t>(g.MemberCount);
  const auto& u = *request.UserInfo;
  out.UserID = u.UserID;
  out.Nickname = u.Nickname;
  out.HandleResult = request.HandleResult;
  out.ReqMsg = request.ReqMsg;
  // The local names differ from the wire names here: HandleMsg becomes HandledMsg and HandleTime
  // becomes HandledTime.
  out.HandledMsg = request.HandleMsg;
  out.ReqTime = request.ReqTime;
  out.HandleUserID = request.HandleUserID;
  out.HandledTime = request.HandleTime;
  // Ex and SpaceId come from the request; the group's own values are not carried over.
  out.Ex = request.Ex;
  out.JoinSource = request.JoinSource;
  out.InviterUserID = request.InviterUserID;
  out.SpaceId = request.SpaceId;
  return out;
}

// Turns each server row of a joined-group page into the row the group syncer works on, keyed by
// GroupID.
LocalGroup ServerGroupInfoToLocalGroup(const protocol::sdkws::GroupInfo& info) {
  LocalGroup out;
  out.GroupID = info.GroupID;
  out.GroupName = info.GroupName;
  out.Notification = info.Notification;
  out.Introduction = info.Introduction;
  out.CreateTime = info.CreateTime;
  out.Status = info.Status;
  out.CreatorUserID = info.CreatorUserID;
  out.GroupType = info.GroupType;
  out.OwnerUserID = info.OwnerUserID;
  out.MemberCount = static_cast<int32_t>(info.MemberCount);
  out.Ex = info.Ex;
  out.NeedVerification = info.NeedVerification;
  out.LookMemberInfo = info.LookMemberInfo;
  out.ApplyMemberFriend = info.ApplyMemberFriend;
  out.NotificationUpdateTime = info.NotificationUpdateTime;
  out.NotificationUserID = info.NotificationUserID;
  out.SpaceId = info.SpaceId;
  return out;
}

// GroupID and UserID must both be filled, since the member syncer builds its row key from the
// pair.
LocalGroupMember ServerGroupMemberToLocalGroupMember(const protocol::sdkws::GroupMemberFullInfo& member) {
  LocalGroupMember out;
  out.GroupID = member.GroupID;
  out.UserID = member.UserID;
  out.Nickname = member.Nickname;
  out.RoleLevel = member.RoleLevel;
  out.JoinTime = member.JoinTime;
  out.JoinSource = member.JoinSource;
  out.InviterUserID = member.InviterUserID;
  out.MuteEndTime = member.MuteEndTime;
  out.OperatorUserID = member.OperatorUserID;
  out.Ex = member.Ex;
  out.SpaceId = member.SpaceId;
  return out;
}

}  // namespace pc::group
