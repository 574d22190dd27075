// The own member face calls of a space and the selection of the shown space, built in an area
// above this package (they need the joined-space record, the guards and the platform session);
// that area installs its bodies when the library loads. A call without a body keeps its "not
// implemented" answer.
#pragma once

#include <functional>
#include <string>

#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::core {

class Core;

struct SpaceSelfCalls {
  using Body = std::function<void(Core&, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb)>;
  using Sync = std::function<std::string(Core&, const std::string& params, const std::string& tId)>;
  Body SpaceUpdateMemberInfo;
  Sync SpaceMemberModifyDefaultNickSync;
  Sync SetSelectSpaceId;
};

// Replaces the installed bodies (an empty member restores its default answer).
void SetSpaceSelfCalls(SpaceSelfCalls calls);

}  // namespace pc::api_impl::core
