// Hand-written validators and log summaries of the friend records. An absent record is checked as
// its unset value. List rules test presence, not length: a list set to [] passes.
#include "protocol/relation/relation.h"

namespace pc::protocol::relation {

namespace {
// "At most 1000": exactly 1000 passes although the text says "less than 1000".
constexpr size_t kMaxIDsPerCall = 1000;
// Signed, unlike the ID limit, because LogLen also receives Total, which is passed in without a
// cast.
constexpr int64_t kListLog = 20;

// Shared by AddBlackReq and RemoveBlackReq so that both report the same texts in the same order,
// owner first.
errs::Error CheckOwnerAndBlack(const std::string& owner, const std::string& black) {
  if (owner.empty()) return CheckError("ownerUserID is empty");
  if (black.empty()) return CheckError("blackUserID is empty");
  return nullptr;
}

// Shared by IsFriendReq and IsBlackReq. It tests only that both IDs are filled in, so a pair of
// equal IDs passes.
errs::Error CheckUserPair(const std::string& user1, const std::string& user2) {
  if (user1.empty()) return CheckError("userID1 is empty");
  if (user2.empty()) return CheckError("userID2 is empty");
  return nullptr;
}

// Tests the receiver before the sender. GetDesignatedFriendsApplyReq has the opposite order and
// therefore spells out its own rules; switching it to this helper would change which error comes
// first.
errs::Error CheckToFrom(const std::string& to, const std::string& from) {
  if (to.empty()) return CheckError("toUserID is empty");
  if (from.empty()) return CheckError("fromUserID is empty");
  return nullptr;
}

// Takes the count from the caller, which need not be the size of a list in the record. A zero or
// negative n is never above the limit, so it gives the record itself.
template <class T>
FormatResult<T> LogLen(const T& rec, int64_t n) {
  if (n > kListLog) return LenIs(n);
  return std::cref(rec);
}
}  // namespace

// Page before user, so the page error is reported when both are wrong. The other paged requests of
// this namespace test the user first.
errs::Error GetPaginationFriendsReq::Check(const GetPaginationFriendsReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (auto err = sdkws::CheckRequestPage(r.Pagination)) return err;
  if (r.UserID.empty()) return CheckError("userID is empty");
  return nullptr;
}

errs::Error ApplyToAddFriendReq::Check(const ApplyToAddFriendReq* rec) {
  const auto& r = RecordOrUnset(rec);
  // Neither rule looks beyond the two IDs; applying to oneself is not refused at this point.
  return CheckToFrom(r.ToUserID, r.FromUserID);
}

errs::Error ImportFriendReq::Check(const ImportFriendReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.OwnerUserID.empty()) return CheckError("ownerUserID is empty");
  // Must come before the size rule, which dereferences the list.
  if (!r.FriendUserIDs) return CheckError("friendUserIDS is empty");
  // 1000 friends pass, 1001 are refused.
  if (r.FriendUserIDs->size() > kMaxIDsPerCall) return CheckError("too many FriendUserIDs, need to be less than 1000");
  return nullptr;
}

errs::Error GetPaginationFriendsApplyToReq::Check(const GetPaginationFriendsApplyToReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.UserID.empty()) return CheckError("userID is empty");
  // A null result from the page check becomes the success result of the whole method.
  return sdkws::CheckRequestPage(r.Pagination);
}

// Tests the sender first, then the receiver, so an entirely empty request reports fromUserID.
errs::Error GetDesignatedFriendsApplyReq::Check(const GetDesignatedFriendsApplyReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.FromUserID.empty()) return CheckError("fromUserID is empty");
  if (r.ToUserID.empty()) return CheckError("toUserID is empty");
  return nullptr;
}

// No upper bound on the list here.
errs::Error GetDesignatedFriendsReq::Check(const GetDesignatedFriendsReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.OwnerUserID.empty()) return CheckError("ownerUserID is empty");
  if (!r.FriendUserIDs) return CheckError("friendUserIDS is empty");
  return nullptr;
}

errs::Error AddBlackReq::Check(const AddBlackReq* rec) {
  const auto& r = RecordOrUnset(rec);
  return CheckOwnerAndBlack(r.OwnerUserID, r.BlackUserID);
}

errs::Error RemoveBlackReq::Check(const RemoveBlackReq* rec) {
  const auto& r = RecordOrUnset(rec);
  // Removing needs the same pair as adding; whether the entry exists is not looked at here.
  return CheckOwnerAndBlack(r.OwnerUserID, r.BlackUserID);
}

errs::Error GetPaginationBlacksReq::Check(const GetPaginationBlacksReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.UserID.empty()) return CheckError("userID is empty");
  return sdkws::CheckRequestPage(r.Pagination);
}

errs::Error IsFriendReq::Check(const IsFriendReq* rec) {
  const auto& r = RecordOrUnset(rec);
  return CheckUserPair(r.UserID1, r.UserID2);
}

errs::Error IsBlackReq::Check(const IsBlackReq* rec) {
  const auto& r = RecordOrUnset(rec);
  // Both IDs are required, and an error names them by position, userID1 or userID2, not by the
  // part they play.
  return CheckUserPair(r.UserID1, r.UserID2);
}

errs::Error DeleteFriendReq::Check(const DeleteFriendReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.OwnerUserID.empty()) return CheckError("ownerUserID is empty");
  if (r.FriendUserID.empty()) return CheckError("friendUserID is empty");
  return nullptr;
}

// Requires the same two IDs as the application it answers, and checks nothing else in the record.
errs::Error RespondFriendApplyReq::Check(const RespondFriendApplyReq* rec) {
  const auto& r = RecordOrUnset(rec);
  return CheckToFrom(r.ToUserID, r.FromUserID);
}

// One update is applied to a list of friends, hence the same limit as for an import. What is to be
// updated is not checked, so a request that changes nothing passes.
errs::Error UpdateFriendsReq::Check(const UpdateFriendsReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.OwnerUserID.empty()) return CheckError("ownerUserID is empty");
  if (!r.FriendUserIDs) return CheckError("friendUserIDs is empty");
  // Safe to dereference only because the missing list was turned away just before.
  if (r.FriendUserIDs->size() > kMaxIDsPerCall) return CheckError("too many FriendUserIDs, need to be less than 1000");
  return nullptr;
}

// Same rules and order as GetPaginationFriendsApplyToReq; the two requests differ in direction,
// not in their checks.
errs::Error GetPaginationFriendsApplyFromReq::Check(const GetPaginationFriendsApplyFromReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.UserID.empty()) return CheckError("userID is empty");
  return sdkws::CheckRequestPage(r.Pagination);
}

errs::Error GetFullFriendUserIDsReq::Check(const GetFullFriendUserIDsReq* rec) {
  if (RecordOrUnset(rec).UserID.empty()) return CheckError("userID is empty");
  return nullptr;
}

// Counts the friends carried by this page. The cast is needed because LogLen works with a signed
// number.
FormatResult<GetPaginationFriendsResp> GetPaginationFriendsResp::Format() const {
  return LogLen(*this, static_cast<int64_t>(GetFriendsInfo().size()));
}

// The two application pages summarise by the server's total, not by the entries they carry.
FormatResult<GetPaginationFriendsApplyToResp> GetPaginationFriendsApplyToResp::Format() const {
  return LogLen(*this, Total);
}

// With a Total of 21 a page of five entries logs just the number 21; with a Total of 8 the same
// page gives the record.
FormatResult<GetPaginationFriendsApplyFromResp> GetPaginationFriendsApplyFromResp::Format() const {
  return LogLen(*this, Total);
}

}  // namespace pc::protocol::relation
