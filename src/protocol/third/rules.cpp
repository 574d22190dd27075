// Hand-written validators of the third service requests. An absent record is checked as its
// unset value.
#include "protocol/third/third.h"

namespace pc::protocol::third {

namespace {
// The platform table runs from "IOS" (1) to "Bot" (12).
constexpr int32_t kMinPlatformID = 1;
constexpr int32_t kMaxPlatformID = 12;
}  // namespace

errs::Error FcmUpdateTokenReq::Check(const FcmUpdateTokenReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.PlatformID < kMinPlatformID || r.PlatformID > kMaxPlatformID) return CheckError("platformID is invalidate");
  if (r.FcmToken.empty()) return CheckError("FcmToken is empty");
  if (r.Account.empty()) return CheckError("account is empty");
  return nullptr;
}

errs::Error SetAppBadgeReq::Check(const SetAppBadgeReq* rec) {
  if (RecordOrUnset(rec).UserID.empty()) return CheckError("UserID is empty");
  return nullptr;
}

errs::Error InitiateMultipartUploadReq::Check(const InitiateMultipartUploadReq* rec) {
  if (RecordOrUnset(rec).UrlPrefix.empty()) return CheckError("UrlPrefix is empty");
  return nullptr;
}

errs::Error CompleteMultipartUploadReq::Check(const CompleteMultipartUploadReq* rec) {
  if (RecordOrUnset(rec).UrlPrefix.empty()) return CheckError("UrlPrefix is empty");
  return nullptr;
}

}  // namespace pc::protocol::third
