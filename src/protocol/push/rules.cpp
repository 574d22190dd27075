// Hand-written validators of the push service requests. An absent record is checked as its
// unset value.
#include "protocol/push/push.h"

namespace pc::protocol::push {

namespace {
// Only the client platforms up to "IPad" hold push tokens; "Admin", "HarmonyOS" and "Bot" do not.
constexpr int32_t kMinPushPlatformID = 1;
constexpr int32_t kMaxPushPlatformID = 9;
}  // namespace

errs::Error PushMsgReq::Check(const PushMsgReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (!r.MsgData) return CheckError("MsgData is empty");
  if (auto err = sdkws::MsgData::Check(r.MsgData.get())) return err;
  if (r.ConversationID.empty()) return CheckError("ConversationID is empty");
  return nullptr;
}

errs::Error DelUserPushTokenReq::Check(const DelUserPushTokenReq* rec) {
  const auto& r = RecordOrUnset(rec);
  if (r.UserID.empty()) return CheckError("UserID is empty");
  if (r.PlatformID < kMinPushPlatformID || r.PlatformID > kMaxPushPlatformID)
    return CheckError("PlatformID is invalid");
  return nullptr;
}

}  // namespace pc::protocol::push
