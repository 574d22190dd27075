// Hand-written validators and log summaries of the group records. An absent record is checked as
// its unset value. List rules test presence, not length: a list set to [] passes.
#include "protocol/group/group.h"

namespace pc::protocol::group {

namespace {
// "At most 1000": exactly 1000 passes although the texts say "less than 1000".
constexpr size_t kMaxIDsPerCall = 1000;
// Inclusive: a list of 20 entries still comes back as the record, and the 21st turns the summary
// into a length.
constexpr size_t kShortListLog = 20;
constexpr size_t kLongListLog = 50;
// Inclusive upper end, so CreateGroupReq accepts 0, 1 and 2.
constexpr int32_t kMaxGroupType = 2;
// Has to stay between the two bounds below: JoinGroupReq tests the range first, so a value outside
// it would never reach the inviter rule.
constexpr int32_t kJoinSourceInvited = 2;
// Starts at 1 so that a request that leaves the source at 0 is refused instead of being taken as a
// real source.
constexpr int32_t kMinJoinSource = 1;
constexpr int32_t kMaxJoinSource = 4;
// Inclusive, and the range starts at 0, so a request that sets no filter passes.
constexpr int32_t kMaxMemberFilter = 5;

// Chooses between two summaries: the bare count when n is above limit, otherwise the record
// itself. The caller passes n because each response keeps its list under a different name.
template <class T>
FormatResult<T> LogLen(const T& rec, size_t n, size_t limit) {
  if (n > limit) return LenIs(static_cast<int64_t>(n));
  // std::cref makes no copy at this point, so treat the result as tied to the lifetime of the
  // record.
  return std::cref(rec);
}
}  // namespace

// Rules run from top to bottom and the first broken one is returned, so a request with several
// faults reports just one. A null error means the request passed.
errs::Error CreateGroupReq::Check(const CreateGroupReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (!r.GroupInfo) return CheckError("groupInfo is empty");
  // Runs after the presence test because it dereferences GroupInfo. Type 0 passes, so leaving the
  // type unset is accepted; -1 and 3 are refused.
  if (r.GroupInfo->GroupType < 0 || r.GroupInfo->GroupType > kMaxGroupType) return CheckError("GroupType is invalid");
  if (r.OwnerUserID.empty()) return CheckError("ownerUserID is empty");
  // Only the size matters here. The list is read through its getter and has no presence rule, so a
  // group may be created without naming members.
  if (r.GetMemberUserIDs().size() > kMaxIDsPerCall)
    return CheckError("too many MemberUserIDs, need to be less than 1000");
  return nullptr;
}

// Unlike the kick and invite requests, this one puts no upper bound on the number of IDs.
errs::Error GetGroupsInfoReq::Check(const GetGroupsInfoReq* rec) {
  if (!RecordOrUnset(rec).GroupIDs) return CheckError("GroupIDs is empty");
  return nullptr;
}

// All three IDs are required, but they are not compared: a request whose old and new owner are the
// same passes this check.
errs::Error TransferGroupOwnerReq::Check(const TransferGroupOwnerReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.GroupID.empty()) return CheckError("groupID is empty");
  if (r.OldOwnerUserID.empty()) return CheckError("oldOwnerUserID is empty");
  if (r.NewOwnerUserID.empty()) return CheckError("newOwnerUserID is empty");
  return nullptr;
}

errs::Error JoinGroupReq::Check(const JoinGroupReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.GroupID.empty()) return CheckError("groupID is empty");
  // Sources 1 to 4 pass. The unset value 0 fails here, so a caller must name the source
  // explicitly.
  if (r.JoinSource < kMinJoinSource || r.JoinSource > kMaxJoinSource) return CheckError("joinSource is invalid");
  // The inviter matters for source 2 alone: source 3 with an empty InviterUserID passes, source 2
  // with the same field does not.
  if (r.JoinSource == kJoinSourceInvited && r.InviterUserID.empty()) return CheckError("inviterUserID is empty");
  return nullptr;
}

errs::Error QuitGroupReq::Check(const QuitGroupReq* rec) {
  if (RecordOrUnset(rec).GroupID.empty()) return CheckError("groupID is empty");
  return nullptr;
}

errs::Error GetGroupMemberListReq::Check(const GetGroupMemberListReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.GroupID.empty()) return CheckError("groupID is empty");
  // The page error is handed on as it is, and it wins over a bad filter because it is tested
  // first.
  if (auto err = sdkws::CheckRequestPage(r.Pagination)) return err;
  // Filters 0 to 5 pass; 6 and negative values are refused.
  if (r.Filter < 0 || r.Filter > kMaxMemberFilter) return CheckError("filter is invalid");
  return nullptr;
}

errs::Error GetGroupMembersInfoReq::Check(const GetGroupMembersInfoReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.GroupID.empty()) return CheckError("groupID is empty");
  if (!r.UserIDs) return CheckError("userIDs is empty");
  return nullptr;
}

errs::Error KickGroupMemberReq::Check(const KickGroupMemberReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.GroupID.empty()) return CheckError("groupID is empty");
  // Must stay ahead of the size rule, which dereferences the list.
  if (!r.KickedUserIDs) return CheckError("kickUserIDs is empty");
  // 1000 IDs pass and 1001 fail.
  if (r.KickedUserIDs->size() > kMaxIDsPerCall) return CheckError("too many KickedUserIDs, need to be less than 1000");
  return nullptr;
}

// The page is tested before the user, so a request with both wrong reports the page.
// GetUserReqApplicationListReq does it the other way round.
errs::Error GetJoinedGroupListReq::Check(const GetJoinedGroupListReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (auto err = sdkws::CheckRequestPage(r.Pagination)) return err;
  if (r.FromUserID.empty()) return CheckError("fromUserID is empty");
  return nullptr;
}

errs::Error InviteUserToGroupReq::Check(const InviteUserToGroupReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.GroupID.empty()) return CheckError("groupID is empty");
  // Guards the dereference in the size rule that follows.
  if (!r.InvitedUserIDs) return CheckError("invitedUserIDs is empty");
  if (r.InvitedUserIDs->size() > kMaxIDsPerCall)
    return CheckError("too many InvitedUserIDs, need to be less than 1000");
  return nullptr;
}

errs::Error GetGroupAllMemberReq::Check(const GetGroupAllMemberReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.GroupID.empty()) return CheckError("groupID is empty");
  // The page check has the last word: its null result is also the success result of this method.
  return sdkws::CheckRequestPage(r.Pagination);
}

errs::Error GetGroupMemberReq::Check(const GetGroupMemberReq* rec) {
  if (RecordOrUnset(rec).GroupID.empty()) return CheckError("groupID is empty");
  return nullptr;
}

errs::Error DismissGroupReq::Check(const DismissGroupReq* rec) {
  if (RecordOrUnset(rec).GroupID.empty()) return CheckError("groupID is empty");
  return nullptr;
}

errs::Error MuteGroupMemberReq::Check(const MuteGroupMemberReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.GroupID.empty()) return CheckError("groupID is empty");
  if (r.UserID.empty()) return CheckError("userID is empty");
  // Zero is what an unset number holds, so it is reported as missing. No upper limit is applied to
  // the duration.
  if (r.MutedSeconds == 0) return CheckError("mutedSeconds is empty");
  return nullptr;
}

// Needs the same two IDs as MuteGroupMemberReq, without a duration.
errs::Error CancelMuteGroupMemberReq::Check(const CancelMuteGroupMemberReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.GroupID.empty()) return CheckError("groupID is empty");
  if (r.UserID.empty()) return CheckError("userID is empty");
  return nullptr;
}

errs::Error MuteGroupReq::Check(const MuteGroupReq* rec) {
  if (RecordOrUnset(rec).GroupID.empty()) return CheckError("groupID is empty");
  return nullptr;
}

errs::Error CancelMuteGroupReq::Check(const CancelMuteGroupReq* rec) {
  if (RecordOrUnset(rec).GroupID.empty()) return CheckError("groupID is empty");
  return nullptr;
}

// Covers a single element of SetGroupMemberInfoReq and demands only the two IDs that say whose
// entry is meant. Code that needs this rule for a whole batch has to call it for each element.
errs::Error SetGroupMemberInfo::Check(const SetGroupMemberInfo* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.GroupID.empty()) return CheckError("GroupID is empty");
  if (r.UserID.empty()) return CheckError("userID is empty");
  return nullptr;
}

// The elements' own checks are not run here.
errs::Error SetGroupMemberInfoReq::Check(const SetGroupMemberInfoReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (!r.Members) return CheckError("members is empty");
  // Bounds the number of elements, 1000 at most, and relies on the presence test before it.
  if (r.Members->size() > kMaxIDsPerCall) return CheckError("too many Members, need to be less than 1000");
  return nullptr;
}

errs::Error GetGroupMemberUserIDsReq::Check(const GetGroupMemberUserIDsReq* rec) {
  if (RecordOrUnset(rec).GroupID.empty()) return CheckError("GroupID is empty");
  return nullptr;
}

// Keeps the order of GetJoinedGroupListReq: page first, then user.
errs::Error GetGroupApplicationListReq::Check(const GetGroupApplicationListReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (auto err = sdkws::CheckRequestPage(r.Pagination)) return err;
  if (r.FromUserID.empty()) return CheckError("fromUserID is empty");
  return nullptr;
}

errs::Error GetUserReqApplicationListReq::Check(const GetUserReqApplicationListReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.UserID.empty()) return CheckError("UserID is empty");
  return sdkws::CheckRequestPage(r.Pagination);
}

errs::Error GroupApplicationResponseReq::Check(const GroupApplicationResponseReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.GroupID.empty()) return CheckError("groupID is empty");
  if (r.FromUserID.empty()) return CheckError("fromUserID is empty");
  // Only -1, 0 and 1 pass. Since 0 is also the unset value, a response that never set its result
  // is not refused here.
  if (r.HandleResult < -1 || r.HandleResult > 1) return CheckError("handleResult is invalid");
  return nullptr;
}

errs::Error GetGroupInfoCacheReq::Check(const GetGroupInfoCacheReq* rec) {
  if (RecordOrUnset(rec).GroupID.empty()) return CheckError("GroupID is empty");
  return nullptr;
}

// Both IDs are needed, as the request asks for one member of one group.
errs::Error GetGroupMemberCacheReq::Check(const GetGroupMemberCacheReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.GroupID.empty()) return CheckError("GroupID is empty");
  if (r.GroupMemberID.empty()) return CheckError("GroupMemberID is empty");
  return nullptr;
}

errs::Error GetFullGroupMemberUserIDsReq::Check(const GetFullGroupMemberUserIDsReq* rec) {
  if (RecordOrUnset(rec).GroupID.empty()) return CheckError("groupID is empty");
  return nullptr;
}

errs::Error GetFullJoinGroupIDsReq::Check(const GetFullJoinGroupIDsReq* rec) {
  if (RecordOrUnset(rec).UserID.empty()) return CheckError("userID is empty");
  return nullptr;
}

// With 20 groups the record itself is returned, with 21 only the length.
FormatResult<GetGroupsInfoResp> GetGroupsInfoResp::Format() const {
  return LogLen(*this, GetGroupInfos().size(), kShortListLog);
}

// Allows 50 members before falling back to the length.
FormatResult<GetGroupMemberListResp> GetGroupMemberListResp::Format() const {
  return LogLen(*this, GetMembers().size(), kLongListLog);
}

FormatResult<GetJoinedGroupListResp> GetJoinedGroupListResp::Format() const {
  return LogLen(*this, GetGroups().size(), kShortListLog);
}

FormatResult<GetGroupApplicationListResp> GetGroupApplicationListResp::Format() const {
  return LogLen(*this, GetGroupRequests().size(), kLongListLog);
}

// Uses the limit of 20 where GetGroupApplicationListResp uses 50 for a list of the same name: 30
// requests give the whole record there and only a length here.
FormatResult<GetUserReqApplicationListResp> GetUserReqApplicationListResp::Format() const {
  return LogLen(*this, GetGroupRequests().size(), kShortListLog);
}

// Counts the entries of RespList and nothing inside them, so a few very large entries still yield
// the whole record.
FormatResult<BatchGetIncrementalGroupMemberResp> BatchGetIncrementalGroupMemberResp::Format() const {
  return LogLen(*this, RespList.size(), kLongListLog);
}

}  // namespace pc::protocol::group
