/*
 * Registers this area's functions with the core and the group seam. The macro expands once for
 * each name in PC_CONV_CALL_NAMES and uses it for both the ConvCalls member and the function here,
 * so a name added to that list also needs a body in this namespace.
 */
#include "export/api_impl/conv/ops/install.h"

#include "export/api_impl/conv/ops/active_switch.h"
#include "export/api_impl/conv/ops/conv_call_ops.h"
#include "export/api_impl/conv/ops/conv_ensure.h"
#include "export/api_impl/core/instance/conv_calls.h"
#include "export/api_impl/grp/conv/group_conv_seams.h"

namespace pc::api_impl::conv_ops {

void Install() {
#define PC_CONV_OP_INSTALL(name) core::SetConvCall(&core::ConvCalls::name, &name);
  PC_CONV_CALL_NAMES(PC_CONV_OP_INSTALL)
#undef PC_CONV_OP_INSTALL
  core::SetConvSyncCall(&core::ConvCalls::ConvSetActiveSync, &ConvSetActiveSync);
  group_conv::installGroupConvSeam(
      &group_conv::GroupConvSeams::ensureLocalOmbrixConversation,
      std::function<errs::Error(core::CoreInstance&, const ccontext::ContextPtr&, int32_t, const std::string&)>(
          [](core::CoreInstance& inst, const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId) {
            // Only the error is passed on; the engine conversation id is dropped.
            return ensureLocalOmbrixConversation(&inst, ctx, convType, convId).err;
          }));
}

}  // namespace pc::api_impl::conv_ops
