/*
 * Points the core's group calls at this area's functions by walking the two operation lists, so a
 * new list entry is installed without a change here.
 */
#include "export/api_impl/grp/extra_calls/install.h"

#include "export/api_impl/core/instance/group_calls.h"
#include "export/api_impl/grp/extra_calls/announce_ops.h"
#include "export/api_impl/grp/extra_calls/robot_copy_ops.h"

namespace pc::api_impl::group_extra_calls {

void Install() {
// The same name must exist as a member of core::GroupCalls, else this does not compile.
#define PC_GROUP_EXTRA_OP_INSTALL(name) core::SetGroupCall(&core::GroupCalls::name, &name);
  PC_GROUP_ANNOUNCE_OPS(PC_GROUP_EXTRA_OP_INSTALL)
  PC_GROUP_ROBOT_COPY_OPS(PC_GROUP_EXTRA_OP_INSTALL)
#undef PC_GROUP_EXTRA_OP_INSTALL
}

}  // namespace pc::api_impl::group_extra_calls
