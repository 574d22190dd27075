// Hand-written validators and the log summary of the user records. An absent record is checked as
// its unset value.
#include <unicode/utf8.h>

#include "protocol/user/user.h"
#include "protocol/util/datautil/datautil.h"

namespace pc::protocol::user {

namespace {
constexpr size_t kUsersLog = 20;

// Letters, decimal digits and the underscore; a byte sequence that is not UTF-8 fails.
bool IsLegalUserID(std::string_view id) {
  const auto* s = reinterpret_cast<const uint8_t*>(id.data());
  const auto len = static_cast<int32_t>(id.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) return false;
    if (c != U'_' && !datautil::IsAlphanumeric(static_cast<char32_t>(c))) return false;
  }
  return true;
}
}  // namespace

errs::Error GetAllUserIDReq::Check(const GetAllUserIDReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (!r.Pagination) return CheckError("pagination is empty");
  if (r.Pagination->PageNumber <= 0) return CheckError("pageNumber is invalid");
  return nullptr;
}

errs::Error AccountCheckReq::Check(const AccountCheckReq* rec) {
  if (!RecordOrUnset(rec).CheckUserIDs) return CheckError("CheckUserIDs is empty");
  return nullptr;
}

errs::Error GetDesignateUsersReq::Check(const GetDesignateUsersReq* rec) {
  if (!RecordOrUnset(rec).UserIDs) return CheckError("UserIDs is empty");
  return nullptr;
}

errs::Error UpdateUserInfoReq::Check(const UpdateUserInfoReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (!r.UserInfo) return CheckError("UserInfo is empty");
  if (r.UserInfo->UserID.empty()) return CheckError("UserID is empty");
  return nullptr;
}

errs::Error UpdateUserInfoExReq::Check(const UpdateUserInfoExReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (!r.UserInfo) return CheckError("userInfo is empty");
  if (r.UserInfo->UserID.empty()) return CheckError("userID is empty");
  return nullptr;
}

// Every identifier is tested before any nickname. List entries are records, never absent, so the
// rule for an absent entry cannot fire here.
errs::Error UserRegisterReq::Check(const UserRegisterReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (!r.Users) return CheckError("users are empty");
  for (const auto& u : *r.Users)
    if (!IsLegalUserID(u.UserID)) return CheckError("userID is legal");
  for (const auto& u : *r.Users)
    if (u.Nickname.empty()) return CheckError("user name is empty");
  return nullptr;
}

errs::Error GetGlobalRecvMessageOptReq::Check(const GetGlobalRecvMessageOptReq* rec) {
  if (RecordOrUnset(rec).UserID.empty()) return CheckError("UserID is empty");
  return nullptr;
}

// Unlike the other list rules, this one wants at least one entry.
errs::Error GetUserStatusReq::Check(const GetUserStatusReq* rec) {
  if (RecordOrUnset(rec).GetUserIDs().empty()) return CheckError("UserIDs is empty");
  return nullptr;
}

FormatResult<GetDesignateUsersResp> GetDesignateUsersResp::Format() const {
  if (GetUsersInfo().size() > kUsersLog) return LenIs(static_cast<int64_t>(GetUsersInfo().size()));
  return std::cref(*this);
}

}  // namespace pc::protocol::user
