// The group operations of the call interface, one X(name) per operation, for the declarations in
// Core, the installed bodies and their forwarding.
#pragma once

#define PC_GROUP_CALL_NAMES(X)                                                                                  \
  X(GrpAddAnnounce) X(GrpAddRobot) X(GrpAgreeApply) X(GrpApplyJoin) X(GrpCheckOnlyOneMember) X(GrpCopy)         \
  X(GrpDeleteAnnounce) X(GrpDeleteRobot) X(GrpDisband) X(GrpEjectMember) X(GrpGenerateQrCode)                   \
  X(GrpGetAnnounceList) X(GrpGetApplyResult) X(GrpGetAuditInfo) X(GrpGetControlInfo) X(GrpGetJoinedList)        \
  X(GrpGetLatestAnnounce) X(GrpGetLatestUnreadAnnounce) X(GrpGetMemberListPageInfo) X(GrpGetMemberRole)         \
  X(GrpGetMyMemberInfo) X(GrpGetMyRole) X(GrpGetMyUseControlInfo) X(GrpGetProfileInfo)                          \
  X(GrpGetRobotSubcribeList) X(GrpListInviteFriends) X(GrpMarkAllAnnounceAsRead) X(GrpOwnerQuit) X(GrpPull)     \
  X(GrpPullMemberTo) X(GrpQuit) X(GrpRejectApply) X(GrpRemoveAdmin) X(GrpSetAdmin) X(GrpSetControlInfo)         \
  X(GrpTransferOwner) X(GrpUpdateAnnounce) X(GrpUpdateInfo) X(GrpUpdateMyMemberInfo) X(GrpUpdateRobot)
