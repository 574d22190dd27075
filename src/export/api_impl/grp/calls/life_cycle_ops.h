// The operations that create a group, bring members in and out, disband or leave it, hand it over
// and name its administrators.
#pragma once

#include <string>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"

namespace pc::api_impl::group_calls {

#define PC_GROUP_LIFE_CYCLE_OPS(X)                                                                           \
  X(GrpPull) X(GrpPullMemberTo) X(GrpEjectMember) X(GrpDisband) X(GrpQuit) X(GrpOwnerQuit) X(GrpTransferOwner) \
  X(GrpSetAdmin) X(GrpRemoveAdmin) X(GrpCheckOnlyOneMember) X(GrpListInviteFriends)

#define PC_GROUP_OP_DECLARE(name) \
  void name(core::Core& c, const std::string& params, const std::string& tId, api_intf::RltCallbackPtr cb);
PC_GROUP_LIFE_CYCLE_OPS(PC_GROUP_OP_DECLARE)
#undef PC_GROUP_OP_DECLARE

}  // namespace pc::api_impl::group_calls
