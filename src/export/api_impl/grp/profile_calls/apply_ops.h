// The operations around joining a group (asking, the state of the own application, the page of
// applications to answer, agreeing and refusing) and the group's audit log.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::group_profile_calls {

#define PC_GROUP_APPLY_OPS(X) X(GrpApplyJoin) X(GrpGetApplyResult) X(GrpAgreeApply) X(GrpRejectApply) X(GrpGetAuditInfo)

#define PC_GROUP_APPLY_OP_DECLARE(name) \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
PC_GROUP_APPLY_OPS(PC_GROUP_APPLY_OP_DECLARE)
#undef PC_GROUP_APPLY_OP_DECLARE

}  // namespace pc::api_impl::group_profile_calls
