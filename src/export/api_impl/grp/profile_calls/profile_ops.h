// The operations on a group's profile, its members and its controls, and the own role and member
// record answered from the group relation stored with the local group conversation.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::group_profile_calls {

#define PC_GROUP_PROFILE_OPS(X)                                                                            \
  X(GrpUpdateInfo) X(GrpUpdateMyMemberInfo) X(GrpGetProfileInfo) X(GrpGetMyMemberInfo) X(GrpGetMyRole)     \
  X(GrpGetMemberRole) X(GrpGetMemberListPageInfo) X(GrpGetJoinedList) X(GrpGetControlInfo) X(GrpSetControlInfo) \
  X(GrpGetMyUseControlInfo)

#define PC_GROUP_PROFILE_OP_DECLARE(name) \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
PC_GROUP_PROFILE_OPS(PC_GROUP_PROFILE_OP_DECLARE)
#undef PC_GROUP_PROFILE_OP_DECLARE

}  // namespace pc::api_impl::group_profile_calls
