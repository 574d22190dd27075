/*
 * Installs the group conversation steps first, then expands the operation list so that each listed
 * name fills the GroupCalls member of the same name.
 */
#include "export/api_impl/grp/calls/install.h"

#include "export/api_impl/core/instance/group_calls.h"
#include "export/api_impl/grp/calls/life_cycle_ops.h"
#include "export/api_impl/grp/conv/install.h"

namespace pc::api_impl::group_calls {

void Install() {
  group_conv::Install();
#define PC_GROUP_OP_INSTALL(name) core::SetGroupCall(&core::GroupCalls::name, &name);
  PC_GROUP_LIFE_CYCLE_OPS(PC_GROUP_OP_INSTALL)
#undef PC_GROUP_OP_INSTALL
}

}  // namespace pc::api_impl::group_calls
