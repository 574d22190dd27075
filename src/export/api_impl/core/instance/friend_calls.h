// The friend calls are built in the friend area, which needs the platform session, the relation
// cache and the conversation list and so sits above this package; it installs its bodies here when
// the library loads. A call without a body keeps its default answer.
#pragma once

#include <functional>
#include <string>

#include "export/api_impl/core/instance/friend_call_names.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct FriendCalls {
  using Body = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
#define PC_FRIEND_CALL_MEMBER(name) Body name;
  PC_FRIEND_CALL_NAMES(PC_FRIEND_CALL_MEMBER)
#undef PC_FRIEND_CALL_MEMBER
};
// Replaces only the members that are set, so later friend areas add to what is installed.
void SetFriendCalls(const FriendCalls& calls);

}  // namespace pc::api_impl::core
