// Every route of the node's messaging API, once, as a typed call. Several values share a route;
// the server tells them apart by their bodies.
#pragma once

#include "compat/vymodel/conversation.h"
#include "pkg/api/api.h"
#include "pkg/api/records.h"
#include "protocol/group/group.h"
#include "protocol/msg/msg.h"
#include "protocol/relation/relation.h"
#include "protocol/third/third.h"
#include "protocol/user/user.h"

namespace pc::api {

namespace user = protocol::user;
namespace relation = protocol::relation;
namespace msg = protocol::msg;
namespace group = protocol::group;
namespace third = protocol::third;
using network::Empty;

// Own profile (never stamped with a space).
inline constexpr Api<user::UpdateUserInfoExReq, Empty> UpdateSelfUserInfoEx{"/platform/space/member/profileUpdate"};

// Friends and blacklist.
inline constexpr Api<relation::ApplyToAddFriendReq, Empty> AddFriend{"/platform/space/friend/apply"};
// Each route object holds only a view of its path, so the path must outlive it; a string literal
// does.
inline constexpr Api<relation::DeleteFriendReq, Empty> DeleteFriend{"/platform/space/friend/delete"};
// The path names a list, but the answer is decoded as the count record.
inline constexpr Api<relation::GetSelfUnhandledApplyCountReq, relation::GetSelfUnhandledApplyCountResp>
    GetSelfUnhandledApplyCount{"/platform/space/friend/apply_list"};
inline constexpr Api<relation::RespondFriendApplyReq, Empty> AddFriendResponse{"/platform/space/friend/respond"};
inline constexpr Api<relation::UpdateFriendsReq, Empty> UpdateFriends{"/platform/space/friend/fieldsUpdate"};
inline constexpr Api<relation::AddBlackReq, Empty> AddBlack{"/platform/space/friend/add_black"};
inline constexpr Api<relation::RemoveBlackReq, Empty> RemoveBlack{"/platform/space/friend/remove_black"};
// PageOf captures its route by reference while it loops; an object with static storage like this
// one stays valid through every page.
inline constexpr Api<relation::GetPaginationBlacksReq, relation::GetPaginationBlacksResp> GetBlackList{
    "/platform/space/friend/get_black_list"};

// Message state on the server.
inline constexpr Api<ClearConversationsHTTPReq, ClearConversationsHTTPResp> ClearConversationMsg{
    "/platform/space/msg/clear_conversation_msg"};
// Unlike its neighbours this takes a schema request and an Empty answer, so there is no ok flag to
// read.
inline constexpr Api<msg::UserClearAllMsgReq, Empty> ClearAllMsg{"/platform/space/msg/user_clear_all_msg"};
// The answer's ok flag reaches the caller only through Invoke; Execute drops it and reports just
// the call's error.
inline constexpr Api<DeleteMsgsHTTPReq, DeleteMsgsHTTPResp> DeleteMsgs{"/platform/space/msg/delete_msgs"};
// Takes a single seq, where DeleteMsgs takes a list; both name the conversation by convId together
// with convType.
inline constexpr Api<RevokeMsgHTTPReq, RevokeMsgHTTPResp> RevokeMsg{"/platform/space/msg/revoke_msg"};
// Path and record types equal those of SetConversationHasReadSeq, so equal values send the same
// request under either name. Keep the two paths in step when one changes.
inline constexpr Api<ConversationReadReq, ConversationReadResp> MarkConversationAsRead{
    "/platform/space/msg/conversationRead"};
inline constexpr Api<ConversationReadReq, ConversationReadResp> SetConversationHasReadSeq{
    "/platform/space/msg/conversationRead"};
// Cannot be run through Page, because the request has no Pagination member: a pull is positioned
// by startSeq and direction, and hasMore tells whether to go on. wantUi counts visible messages,
// so msgs.size() need not equal it.
inline constexpr Api<PullMsgResultReq, PullMsgResultResp> PullMsgResult{"/platform/space/msg/pull_msg_result"};

// Groups.
inline constexpr Api<group::CreateGroupReq, group::CreateGroupResp> CreateGroup{"/platform/space/group/create"};
inline constexpr Api<group::SetGroupInfoExReq, Empty> SetGroupInfoEx{"/platform/space/group/update_info"};
inline constexpr Api<group::JoinGroupReq, Empty> JoinGroup{"/platform/space/group/join"};
inline constexpr Api<group::QuitGroupReq, Empty> QuitGroup{"/platform/space/group/quit"};
inline constexpr Api<group::GetGroupMemberListReq, group::GetGroupMemberListResp> GetGroupMemberList{
    "/platform/space/group/members"};
inline constexpr Api<group::InviteUserToGroupReq, Empty> InviteUserToGroup{"/platform/space/group/invite"};
inline constexpr Api<group::GetJoinedGroupListReq, group::GetJoinedGroupListResp> GetJoinedGroupList{
    "/platform/space/group/joined"};
inline constexpr Api<group::KickGroupMemberReq, Empty> KickGroupMember{"/platform/space/group/kick"};
inline constexpr Api<group::TransferGroupOwnerReq, Empty> TransferGroup{"/platform/space/group/transfer"};
// As with the friend count, a list path is decoded into a count record.
inline constexpr Api<group::GetGroupApplicationUnhandledCountReq, group::GetGroupApplicationUnhandledCountResp>
    GetGroupApplicationUnhandledCount{"/platform/space/group/apply_list"};
// Despite the name, nothing here fixes the decision: the request is sent as the caller filled it.
inline constexpr Api<group::GroupApplicationResponseReq, Empty> AcceptGroupApplication{
    "/platform/space/group/apply_respond"};
inline constexpr Api<group::DismissGroupReq, Empty> DismissGroup{"/platform/space/group/dismiss"};
// First of four values on the mute path. The path does not say whether a member or the group is
// meant, or whether a mute is set or lifted, so the request type chosen here matters.
inline constexpr Api<group::MuteGroupMemberReq, Empty> MuteGroupMember{"/platform/space/group/mute"};
inline constexpr Api<group::CancelMuteGroupMemberReq, Empty> CancelMuteGroupMember{"/platform/space/group/mute"};
inline constexpr Api<group::MuteGroupReq, Empty> MuteGroup{"/platform/space/group/mute"};
// Uses the engine's own request record because that one always writes muteSeconds, even at 0, and
// the 0 is what lifts the mute. CancelMuteGroupRequest("g1") gives groupID "g1" with muteSeconds
// 0.
inline constexpr Api<CancelMuteGroupHTTPReq, group::CancelMuteGroupResp> CancelMuteGroup{"/platform/space/group/mute"};
inline constexpr Api<group::SetGroupMemberInfoReq, Empty> SetGroupMemberInfo{"/platform/space/group/set_nickname"};

// Conversations.
inline constexpr Api<vymodel::GetConversationDetailReq, vymodel::ConvVO> GetConversationDetail{
    "/platform/space/conversation/detailGet"};
inline constexpr Api<vymodel::SetConversationsReq, vymodel::SetConversationsResp> SetConversations{
    "/platform/space/conversation/set"};

// Node-level services.
inline constexpr Api<third::FcmUpdateTokenReq, Empty> FcmUpdateToken{"/platform/node/third/fcm_update_token"};
// Like FcmUpdateToken, this lives under /platform/node, not the /platform/space prefix of the
// routes above.
inline constexpr Api<third::SetAppBadgeReq, Empty> SetAppBadge{"/platform/node/third/set_app_badge"};

// A request that lifts a whole group's mute (always 0 seconds).
inline CancelMuteGroupHTTPReq CancelMuteGroupRequest(std::string groupID) { return {std::move(groupID), 0}; }

}  // namespace pc::api
