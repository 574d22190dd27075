/*
 * Hands two of this area's functions to the engine runtime's neighbour slots, one for folder list
 * changes and one for group input restrictions.
 */
#include "export/api_impl/conv_events/install.h"

#include "export/api_impl/conv_events/conv_change_events.h"
#include "export/api_impl/conv_events/conv_group_display.h"
#include "export/api_impl/engine_runtime/neighbour_seams.h"

namespace pc::api_impl::conv_events {

void Install() {
  // Neither installed function captures an instance: the caller passes one with each call, so a
  // single installation serves every instance.
  engine_runtime::installNeighbour(
      &engine_runtime::NeighbourSeams::emitFolderConvListChanged,
      std::function<void(core::CoreInstance&, const std::string&)>(
          [](core::CoreInstance& inst, const std::string& json) { emitFolderConvListChanged(inst, json); }));
  engine_runtime::installNeighbour(&engine_runtime::NeighbourSeams::notifyGroupConvInputRestrictionChanged,
                                   std::function<void(core::CoreInstance&, const std::string&)>(
                                       &notifyGroupConvInputRestrictionChanged));
}

}  // namespace pc::api_impl::conv_events
