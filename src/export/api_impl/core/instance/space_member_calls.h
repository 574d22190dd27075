// The own member settings of a space and the profile of another member are built in an area above
// this package (they need the joined-space record, the relation cache and the platform session);
// it installs its bodies here when the library loads. A call without a body keeps its "not
// implemented" answer.
#pragma once

#include <functional>
#include <string>

#include "export/api_impl/core/instance/space_member_call_names.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct SpaceMemberCalls {
  using Body = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
#define PC_SPACE_MEMBER_CALL_MEMBER(name) Body name;
  PC_SPACE_MEMBER_CALL_NAMES(PC_SPACE_MEMBER_CALL_MEMBER)
#undef PC_SPACE_MEMBER_CALL_MEMBER
};
// Replaces the installed bodies (an empty member restores its default answer).
void SetSpaceMemberCalls(SpaceMemberCalls calls);

}  // namespace pc::api_impl::core
