/*
 * Registers this area's operations in the core's group call table. The macro uses one name for
 * both table member and function, so the two must match.
 */
#include "export/api_impl/grp/profile_calls/install.h"

#include "export/api_impl/core/instance/group_calls.h"
#include "export/api_impl/grp/profile_calls/apply_ops.h"
#include "export/api_impl/grp/profile_calls/profile_ops.h"

namespace pc::api_impl::group_profile_calls {

void Install() {
#define PC_GROUP_PROFILE_OP_INSTALL(name) core::SetGroupCall(&core::GroupCalls::name, &name);
  PC_GROUP_PROFILE_OPS(PC_GROUP_PROFILE_OP_INSTALL)
  PC_GROUP_APPLY_OPS(PC_GROUP_PROFILE_OP_INSTALL)
#undef PC_GROUP_PROFILE_OP_INSTALL
}

}  // namespace pc::api_impl::group_profile_calls
