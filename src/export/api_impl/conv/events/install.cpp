/*
 * Fills three hooks of the engine runtime with functions from the conversation code, so the
 * runtime calls them through its hook table rather than by name.
 */
#include "export/api_impl/conv/events/install.h"

#include "export/api_impl/conv/active/fixed_conv_preview.h"
#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/conv/events/conv_group_display.h"
#include "export/api_impl/core/runtime/neighbour_seams.h"

namespace pc::api_impl::conv_events {

void Install() {
  // The member pointer picks the hook, and the spelled-out std::function gives the argument an
  // exact type, which a bare lambda does not have.
  engine_runtime::installNeighbour(
      &engine_runtime::NeighbourSeams::emitFolderConvListChanged,
      std::function<void(core::CoreInstance&, const std::string&)>(
          [](core::CoreInstance& inst, const std::string& json) { emitFolderConvListChanged(inst, json); }));
  engine_runtime::installNeighbour(&engine_runtime::NeighbourSeams::notifyGroupConvInputRestrictionChanged,
                                   std::function<void(core::CoreInstance&, const std::string&)>(
                                       &notifyGroupConvInputRestrictionChanged));
  engine_runtime::installNeighbour(
      &engine_runtime::NeighbourSeams::ensureLatestMessagePreviewFromLocalLog,
      std::function<void(core::CoreInstance&, const ccontext::ContextPtr&, int32_t, const std::string&)>(
          [](core::CoreInstance& inst, const ccontext::ContextPtr& ctx, int32_t convType, const std::string& convId) {
            // The hook returns void, so nothing about the preview's outcome gets back to the
            // runtime.
            conv_active::ensureSpecialConversationLatestPreview(inst, ctx, convType, convId);
          }));
}

}  // namespace pc::api_impl::conv_events
