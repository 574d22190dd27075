/*
 * Picks the sentence for a recalled message from its status, conversation type and sender, and
 * looks up the recall time in the JSON of its two extension fields. The status decides first
 * whether there is anything to say; announcements then leave early, before the time is read.
 */
#include "export/api_impl/msg/tips/revoke_tips.h"

#include <nlohmann/json.hpp>

#include "pkg/i18n/i18n.h"
#include "tools/text/text.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::msg_tips {
namespace {

constexpr int32_t kRevokedBySender = 6;
constexpr int32_t kRevokedByOther = 7;
constexpr int32_t kConvSingle = 100;
constexpr int32_t kConvAnnounce = 202;

int32_t normalizedSessionType(int32_t t) {
  switch (t) {
    case 100:
    case 101:
    case 200:
    case 201:
    case 202:
    case 999:
      return t;
    default:
      // An unlisted type, such as 0, is treated as a single conversation and so gets the peer
      // wording.
      return kConvSingle;
  }
}

}  // namespace

int64_t revokeTimeInJSON(std::string_view json) {
  const std::string_view t = text::TrimSpace(json);
  if (t.empty()) return 0;
  const auto j = jsonx::ParseTree<nlohmann::json>(t);
  if (!j.is_object()) return 0;
  auto it = j.find("revokeTime");
  if (it == j.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  // The cast cuts toward zero, so 1.9 becomes 1. Converting a double outside the int64_t range is
  // undefined in C++, hence the bounds before it.
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // Beyond the 64-bit range a time means nothing.
    if (!(d > -9.2e18 && d < 9.2e18)) return 0;
    return static_cast<int64_t>(d);
  }
  return 0;
}

int64_t revokeTimeFromMsg(const sdk_struct::MsgStruct& msg) {
  // A time of zero or below counts as absent, so the other extension still gets its turn.
  if (const int64_t local = revokeTimeInJSON(msg.LocalEx); local > 0) return local;
  if (const int64_t ex = revokeTimeInJSON(msg.Ex); ex > 0) return ex;
  return 0;
}

RevokeTips revokeNotificationTips(const sdk_struct::MsgStruct* msg, std::string_view loginUserId,
                                  const FriendRemarkFn& friendRemark) {
  RevokeTips out;
  if (!msg || (msg->Status != kRevokedBySender && msg->Status != kRevokedByOther)) return out;
  out.revoked = true;
  const int32_t type = normalizedSessionType(msg->SessionType);
  if (type == kConvAnnounce) {
    out.text = i18n::T("msg_ann_revoked");
    return out;
  }
  out.revokeTime = revokeTimeFromMsg(*msg);
  // Only status 6 can give the "self" sentence; status 7 gets the admin sentence even when the
  // logged-in user sent the message.
  if (msg->Status == kRevokedBySender && msg->SendID == loginUserId) {
    out.text = i18n::T("msg_revoked_self");
  } else if (msg->Status == kRevokedByOther) {
    out.text = i18n::T("msg_revoked_admin");
  } else if (type == kConvSingle) {
    out.text = i18n::T("msg_revoked_peer");
  } else {
    // friendRemark may be an empty function, and calling one would throw, so it is tested first.
    std::string name = friendRemark ? text::Trimmed(friendRemark(msg->SendID)) : std::string();
    if (name.empty()) name = text::Trimmed(msg->SenderNickname);
    if (name.empty()) name = msg->SendID;
    out.text = i18n::T("msg_revoked_other", {"name", name});
  }
  return out;
}

}  // namespace pc::api_impl::msg_tips
