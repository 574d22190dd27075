/*
 * Registers the group dismissal routine in the engine runtime's table of neighbour functions,
 * which lets the runtime call it through that table.
 */
#include "export/api_impl/grp/conv/install.h"

#include "export/api_impl/core/runtime/neighbour_seams.h"
#include "export/api_impl/grp/conv/local_group_conv.h"

namespace pc::api_impl::group_conv {

void Install() {
  using engine_runtime::NeighbourSeams;
  // The lambda adapts the parameters: the table's function takes strings, while the routine takes
  // string views.
  engine_runtime::installNeighbour(
      &NeighbourSeams::applyGroupDismissedConversation,
      std::function<void(core::CoreInstance&, const ccontext::ContextPtr&, const std::string&, const std::string&)>(
          [](core::CoreInstance& inst, const ccontext::ContextPtr& ctx, const std::string& groupId,
             const std::string& operatorId) { applyGroupDismissedConversation(inst, ctx, groupId, operatorId); }));
}

}  // namespace pc::api_impl::group_conv
