// The sentence shown for a recalled message, naming who recalled it, and when it was recalled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sdk_struct/msg_struct.h"

namespace pc::api_impl::msg_tips {

struct RevokeTips {
  std::string text;
  int64_t revokeTime = 0;
  bool revoked = false;
};

// The friend remark of an account in the selected space, "" when none.
using FriendRemarkFn = std::function<std::string(std::string_view accountId)>;

// Not revoked unless the message has status 6 or 7. An announcement conversation's recall carries
// no time; another member's recall in a group names them by remark, nickname or id.
RevokeTips revokeNotificationTips(const sdk_struct::MsgStruct* msg, std::string_view loginUserId,
                                  const FriendRemarkFn& friendRemark);
// The first "revokeTime" above 0 of the local extension, then the extension; else 0.
int64_t revokeTimeFromMsg(const sdk_struct::MsgStruct& msg);
// "revokeTime" of a JSON object when it is a number (a fraction cut off); else 0.
int64_t revokeTimeInJSON(std::string_view json);

}  // namespace pc::api_impl::msg_tips
