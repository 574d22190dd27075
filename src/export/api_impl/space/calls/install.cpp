/*
 * Registers every operation of PC_SPACE_CALL_OPS under the InviteSpaceCalls member of the same
 * name, which therefore has to exist.
 */
#include "export/api_impl/space/calls/install.h"

#include "export/api_impl/core/instance/invite_space_calls.h"
#include "export/api_impl/space/calls/space_ops.h"

namespace pc::api_impl::space_calls {

void Install() {
#define PC_SPACE_CALL_INSTALL(name) core::SetInviteSpaceCall(&core::InviteSpaceCalls::name, &name);
  PC_SPACE_CALL_OPS(PC_SPACE_CALL_INSTALL)
#undef PC_SPACE_CALL_INSTALL
}

}  // namespace pc::api_impl::space_calls
