// Records that the engine fills and reads in memory; no table is ever made for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/db/model_struct/avatar_ref.h"
#include "tools/jsonx/record.h"

namespace pc::model_struct {

// The avatar pair of a model: read trimmed, written trimmed, the object identifier dropped.
#define PC_AVATAR_PAIR(Get, Set, providerField, keyField)                                  \
  ::pc::model_struct::AvatarRef Get() const { return AvatarRefOf(providerField, keyField); } \
  void Set(const ::pc::model_struct::AvatarRef& ref) {                                       \
    providerField = TrimSpace(ref.ProviderId);                                               \
    keyField = TrimSpace(ref.ObjectKey);                                                     \
  }

// Value structs describe users, friends, blocked users, groups, members and requests while they
// pass through memory. Avatars are stored as two plain strings, and the PC_AVATAR_PAIR accessors
// turn them into an AvatarRef and back. Most of the structs also bind JSON names to their members
// through PC_JSONX_FIELDS, which works on the raw strings and not through those accessors.
// LocalUser has the accessors but no JSON list. Setting an AvatarRef and reading it back loses its
// object identifier, because only the provider id and object key have a place to be stored.
struct LocalUser {
  std::string UserID;
  std::string Nickname;
  std::string AvatarProviderId;
  std::string AvatarObjectKey;
  int64_t CreateTime = 0;
  int32_t AppMangerLevel = 0;
  std::string Ex;
  std::string AttachedInfo;
  int32_t GlobalRecvMsgOpt = 0;
  // The setter replaces both strings together: a reference with " p1 " and "k1" stores "p1" and
  // "k1", and a reference with both parts empty clears the avatar.
  PC_AVATAR_PAIR(AvatarRef, SetAvatarRef, AvatarProviderId, AvatarObjectKey)
};

// The record has a direction: OwnerUserID is the side that holds the entry and FriendUserID the
// other, and Remark and IsPinned belong to that one entry. It has no avatar fields, unlike
// LocalBlack.
struct LocalFriend {
  std::string SpaceId;
  std::string OwnerUserID;
  std::string FriendUserID;
  std::string Remark;
  int64_t CreateTime = 0;
  int32_t AddSource = 0;
  std::string OperatorUserID;
  std::string Nickname;
  std::string Ex;
  std::string AttachedInfo;
  bool IsPinned = false;
  // The JSON name userID fills FriendUserID, not a member of the same name. These strings are the
  // names used in the JSON text, so renaming a C++ member is harmless to that text while changing
  // a string here is not.
  PC_JSONX_FIELDS(LocalFriend, jsonx::F("spaceId", &Self::SpaceId, jsonx::kOpt),
                  jsonx::F("ownerUserID", &Self::OwnerUserID), jsonx::F("userID", &Self::FriendUserID),
                  jsonx::F("remark", &Self::Remark), jsonx::F("createTime", &Self::CreateTime),
                  jsonx::F("addSource", &Self::AddSource), jsonx::F("operatorUserID", &Self::OperatorUserID),
                  jsonx::F("nickname", &Self::Nickname), jsonx::F("ex", &Self::Ex),
                  jsonx::F("attachedInfo", &Self::AttachedInfo), jsonx::F("isPinned", &Self::IsPinned))
};

// Shaped like LocalFriend, but the other person is BlockUserID and keeps its own JSON name,
// blockUserID, so the JSON of one record does not fill that id in the other.
struct LocalBlack {
  std::string SpaceId;
  std::string OwnerUserID;
  std::string BlockUserID;
  std::string Nickname;
  std::string AvatarProviderId;
  std::string AvatarObjectKey;
  int64_t CreateTime = 0;
  int32_t AddSource = 0;
  std::string OperatorUserID;
  std::string Ex;
  std::string AttachedInfo;
  // Trimming happens in the accessors only. If JSON delivers " k1 ", AvatarObjectKey keeps the
  // spaces and AvatarRef() returns "k1", so read the avatar through the accessor and not from the
  // fields.
  PC_AVATAR_PAIR(AvatarRef, SetAvatarRef, AvatarProviderId, AvatarObjectKey)
  PC_JSONX_FIELDS(LocalBlack, jsonx::F("spaceId", &Self::SpaceId, jsonx::kOpt),
                  jsonx::F("ownerUserID", &Self::OwnerUserID), jsonx::F("blockUserID", &Self::BlockUserID),
                  jsonx::F("nickname", &Self::Nickname), jsonx::F("avatarProviderId", &Self::AvatarProviderId),
                  jsonx::F("avatarObjectKey", &Self::AvatarObjectKey), jsonx::F("createTime", &Self::CreateTime),
                  jsonx::F("addSource", &Self::AddSource), jsonx::F("operatorUserID", &Self::OperatorUserID),
                  jsonx::F("ex", &Self::Ex), jsonx::F("attachedInfo", &Self::AttachedInfo))
};

// CreatorUserID and OwnerUserID are separate fields, so the owner can change without losing who
// created the group. The notification likewise has its own time and user id, apart from CreateTime
// and CreatorUserID.
struct LocalGroup {
  std::string SpaceId;
  std::string GroupID;
  std::string GroupName;
  std::string Notification;
  std::string Introduction;
  std::string AvatarProviderId;
  std::string AvatarObjectKey;
  int64_t CreateTime = 0;
  int32_t Status = 0;
  std::string CreatorUserID;
  int32_t GroupType = 0;
  std::string OwnerUserID;
  int32_t MemberCount = 0;
  std::string Ex;
  std::string AttachedInfo;
  int32_t NeedVerification = 0;
  int32_t LookMemberInfo = 0;
  int32_t ApplyMemberFriend = 0;
  int64_t NotificationUpdateTime = 0;
  std::string NotificationUserID;
  // Supplies only a name. There is no Meta beside it, unlike the structs in local_store_tables.h,
  // so this type offers no column description to code that needs a sqlite::Model.
  static constexpr const char* TableName() { return "local_groups"; }
  // The equality below compares the stored strings, not the trimmed reference: groups with the
  // object keys "k1" and "k1 " are unequal although AvatarRef() reads the same key from both.
  PC_AVATAR_PAIR(AvatarRef, SetAvatarRef, AvatarProviderId, AvatarObjectKey)
  bool operator==(const LocalGroup&) const = default;
  // This list is kept by hand and names every field above. A new field joins the defaulted
  // equality by itself, but it stays out of the JSON until it gets an entry here.
  PC_JSONX_FIELDS(LocalGroup, jsonx::F("spaceId", &Self::SpaceId, jsonx::kOpt), jsonx::F("groupID", &Self::GroupID),
                  jsonx::F("groupName", &Self::GroupName), jsonx::F("notification", &Self::Notification),
                  jsonx::F("introduction", &Self::Introduction),
                  jsonx::F("avatarProviderId", &Self::AvatarProviderId),
                  jsonx::F("avatarObjectKey", &Self::AvatarObjectKey), jsonx::F("createTime", &Self::CreateTime),
                  jsonx::F("status", &Self::Status), jsonx::F("creatorUserID", &Self::CreatorUserID),
                  jsonx::F("groupType", &Self::GroupType), jsonx::F("ownerUserID", &Self::OwnerUserID),
                  jsonx::F("memberCount", &Self::MemberCount), jsonx::F("ex", &Self::Ex),
                  jsonx::F("attachedInfo", &Self::AttachedInfo),
                  jsonx::F("needVerification", &Self::NeedVerification),
                  jsonx::F("lookMemberInfo", &Self::LookMemberInfo),
                  jsonx::F("applyMemberFriend", &Self::ApplyMemberFriend),
                  jsonx::F("notificationUpdateTime", &Self::NotificationUpdateTime),
                  jsonx::F("notificationUserID", &Self::NotificationUserID))
};

// UserID together with GroupID says whose membership this is; InviterUserID and OperatorUserID
// name other people involved in it. Nickname and the avatar are held per membership, so they can
// differ from those of the LocalUser with the same id.
struct LocalGroupMember {
  std::string SpaceId;
  std::string GroupID;
  std::string UserID;
  std::string Nickname;
  std::string AvatarProviderId;
  std::string AvatarObjectKey;
  int32_t RoleLevel = 0;
  int64_t JoinTime = 0;
  int32_t JoinSource = 0;
  std::string InviterUserID;
  // Holds an end time and not a flag or a duration, so whether a mute is still running depends on
  // the current time. The default is 0.
  int64_t MuteEndTime = 0;
  std::string OperatorUserID;
  std::string Ex;
  std::string AttachedInfo;
  static constexpr const char* TableName() { return "local_group_members"; }
  PC_AVATAR_PAIR(AvatarRef, SetAvatarRef, AvatarProviderId, AvatarObjectKey)
  bool operator==(const LocalGroupMember&) const = default;
  // Here userID is the member's own id, while the same JSON name in LocalFriend means the friend.
  PC_JSONX_FIELDS(LocalGroupMember, jsonx::F("spaceId", &Self::SpaceId, jsonx::kOpt),
                  jsonx::F("groupID", &Self::GroupID), jsonx::F("userID", &Self::UserID),
                  jsonx::F("nickname", &Self::Nickname), jsonx::F("avatarProviderId", &Self::AvatarProviderId),
                  jsonx::F("avatarObjectKey", &Self::AvatarObjectKey), jsonx::F("roleLevel", &Self::RoleLevel),
                  jsonx::F("joinTime", &Self::JoinTime), jsonx::F("joinSource", &Self::JoinSource),
                  jsonx::F("inviterUserID", &Self::InviterUserID), jsonx::F("muteEndTime", &Self::MuteEndTime),
                  jsonx::F("operatorUserID", &Self::OperatorUserID), jsonx::F("ex", &Self::Ex),
                  jsonx::F("attachedInfo", &Self::AttachedInfo))
};

// Both sides are stored with their own nickname and avatar, so a request can be shown without
// looking up either user. The From and To fields have the same types, so swapping them by mistake
// still compiles.
struct LocalFriendRequest {
  std::string SpaceId;
  std::string FromUserID;
  std::string FromNickname;
  std::string FromAvatarProviderId;
  std::string FromAvatarObjectKey;
  std::string ToUserID;
  std::string ToNickname;
  std::string ToAvatarProviderId;
  std::string ToAvatarObjectKey;
  // Starts at 0, so a request whose result was never set cannot be told from one that was given 0.
  int32_t HandleResult = 0;
  std::string ReqMsg;
  int64_t CreateTime = 0;
  std::string HandlerUserID;
  std::string HandleMsg;
  int64_t HandleTime = 0;
  std::string Ex;
  std::string AttachedInfo;
  // Two pairs need two differently named sets of accessors. The macro takes plain field names, and
  // all four fields are strings, so mixing a From field into the To pair would compile and show
  // one user's avatar on the other.
  PC_AVATAR_PAIR(FromAvatarRef, SetFromAvatarRef, FromAvatarProviderId, FromAvatarObjectKey)
  PC_AVATAR_PAIR(ToAvatarRef, SetToAvatarRef, ToAvatarProviderId, ToAvatarObjectKey)
  PC_JSONX_FIELDS(LocalFriendRequest, jsonx::F("spaceId", &Self::SpaceId, jsonx::kOpt),
                  jsonx::F("fromUserID", &Self::FromUserID), jsonx::F("fromNickname", &Self::FromNickname),
                  jsonx::F("fromAvatarProviderId", &Self::FromAvatarProviderId),
                  jsonx::F("fromAvatarObjectKey", &Self::FromAvatarObjectKey), jsonx::F("toUserID", &Self::ToUserID),
                  jsonx::F("toNickname", &Self::ToNickname), jsonx::F("toAvatarProviderId", &Self::ToAvatarProviderId),
                  jsonx::F("toAvatarObjectKey", &Self::ToAvatarObjectKey),
                  jsonx::F("handleResult", &Self::HandleResult), jsonx::F("reqMsg", &Self::ReqMsg),
                  jsonx::F("createTime", &Self::CreateTime), jsonx::F("handlerUserID", &Self::HandlerUserID),
                  jsonx::F("handleMsg", &Self::HandleMsg), jsonx::F("handleTime", &Self::HandleTime),
                  jsonx::F("ex", &Self::Ex), jsonx::F("attachedInfo", &Self::AttachedInfo))
};

// One flat record joins three things: the group (GroupID to MemberCount, as in LocalGroup), the
// user who asks (UserID to UserAvatarObjectKey) and the request itself. Names that look alike
// belong to different parts: CreateTime and Status are the group's, ReqTime and HandleResult the
// request's, and Nickname is the user's.
struct LocalGroupRequest {
  std::string SpaceId;
  std::string GroupID;
  std::string GroupName;
  std::string Notification;
  std::string Introduction;
  std::string GroupAvatarProviderId;
  std::string GroupAvatarObjectKey;
  int64_t CreateTime = 0;
  int32_t Status = 0;
  std::string CreatorUserID;
  int32_t GroupType = 0;
  std::string OwnerUserID;
  int32_t MemberCount = 0;
  std::string UserID;
  std::string Nickname;
  std::string UserAvatarProviderId;
  std::string UserAvatarObjectKey;
  int32_t HandleResult = 0;
  std::string ReqMsg;
  // The spelling differs from LocalFriendRequest: HandledMsg, HandleUserID and HandledTime here,
  // HandleMsg, HandlerUserID and HandleTime there. The JSON names follow each struct's own
  // spelling, so code cannot be copied between the two without changing them.
  std::string HandledMsg;
  int64_t ReqTime = 0;
  std::string HandleUserID;
  int64_t HandledTime = 0;
  std::string Ex;
  std::string AttachedInfo;
  int32_t JoinSource = 0;
  std::string InviterUserID;
  // The avatar fields carry a Group or User prefix here, also in JSON, so the avatarObjectKey of a
  // LocalGroup has to be copied over by code and does not match by name.
  PC_AVATAR_PAIR(GroupAvatarRef, SetGroupAvatarRef, GroupAvatarProviderId, GroupAvatarObjectKey)
  PC_AVATAR_PAIR(UserAvatarRef, SetUserAvatarRef, UserAvatarProviderId, UserAvatarObjectKey)
  bool operator==(const LocalGroupRequest&) const = default;
  // LocalAdminGroupRequest declares no list of its own, so a name changed here concerns both kinds
  // of request.
  PC_JSONX_FIELDS(LocalGroupRequest, jsonx::F("spaceId", &Self::SpaceId, jsonx::kOpt),
                  jsonx::F("groupID", &Self::GroupID), jsonx::F("groupName", &Self::GroupName),
                  jsonx::F("notification", &Self::Notification), jsonx::F("introduction", &Self::Introduction),
                  jsonx::F("groupAvatarProviderId", &Self::GroupAvatarProviderId),
                  jsonx::F("groupAvatarObjectKey", &Self::GroupAvatarObjectKey),
                  jsonx::F("createTime", &Self::CreateTime), jsonx::F("status", &Self::Status),
                  jsonx::F("creatorUserID", &Self::CreatorUserID), jsonx::F("groupType", &Self::GroupType),
                  jsonx::F("ownerUserID", &Self::OwnerUserID), jsonx::F("memberCount", &Self::MemberCount),
                  jsonx::F("userID", &Self::UserID), jsonx::F("nickname", &Self::Nickname),
                  jsonx::F("userAvatarProviderId", &Self::UserAvatarProviderId),
                  jsonx::F("userAvatarObjectKey", &Self::UserAvatarObjectKey),
                  jsonx::F("handleResult", &Self::HandleResult), jsonx::F("reqMsg", &Self::ReqMsg),
                  jsonx::F("handledMsg", &Self::HandledMsg), jsonx::F("reqTime", &Self::ReqTime),
                  jsonx::F("handleUserID", &Self::HandleUserID), jsonx::F("handledTime", &Self::HandledTime),
                  jsonx::F("ex", &Self::Ex), jsonx::F("attachedInfo", &Self::AttachedInfo),
                  jsonx::F("joinSource", &Self::JoinSource), jsonx::F("inviterUserID", &Self::InviterUserID))
};

// An administrator's view of a group request: the same fields and columns.
struct LocalAdminGroupRequest : LocalGroupRequest {
  // The base has no TableName, so only the administrator's type offers one. Comparing two of these
  // records uses the base's equality, which covers everything as long as this struct adds no
  // fields; a field declared here would be left out of the comparison.
  static constexpr const char* TableName() { return "local_admin_group_requests"; }
};

#undef PC_AVATAR_PAIR

}  // namespace pc::model_struct
