// The group calls of the call interface are built in the group area, which needs the guards, the
// platform session and the engine runtime and so sits above this package; it installs its bodies
// here when the library loads, one operation at a time, so areas built later add theirs beside
// them. A call without a body keeps its "not implemented" answer.
#pragma once

#include <functional>
#include <string>

#include "export/api_impl/core/instance/group_call_names.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct GroupCalls {
  using Body = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
#define PC_GROUP_CALL_MEMBER(name) Body name;
  PC_GROUP_CALL_NAMES(PC_GROUP_CALL_MEMBER)
#undef PC_GROUP_CALL_MEMBER
};

// Installs one body (an empty one restores the default answer), keeping the others.
void SetGroupCall(GroupCalls::Body GroupCalls::* call, GroupCalls::Body body);
// The installed bodies (tests).
GroupCalls InstalledGroupCalls();

}  // namespace pc::api_impl::core
