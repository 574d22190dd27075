/*
 * Turns conversation changes into row events for the folder `kFolderAll`. Changed items are passed
 * on as they came, while a removal first gets a minimal item built from the instance's current
 * space and the conversation's type and id. Nothing is kept here between calls.
 */
#include "export/api_impl/conv_events/folder_online.h"

#include "export/api_impl/conv_events/conv_list_item.h"
#include "export/api_impl/conv_events/folder_active_tab.h"
#include "export/api_impl/conv_item/conv_keys.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_events {

void applyOnlineFolderConvItems(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                const ConvListItems& items) {
  if (items.empty()) return;
  emitFolderConvListChangedItems(inst, tId, nodeId, kFolderAll, items);
}

nlohmann::ordered_json removedConvItem(const core::CoreInstance& inst, std::string_view nodeId, int32_t convType,
                                       std::string_view convId) {
  const std::string space = text::Trimmed(currentSpaceId(inst));
  // The key is built from the same trimmed space that is stored beside it, so the two fields of
  // one item cannot disagree about the space.
  return {{"uniqueId", conv_item::buildConvUniqueID(space, convType, convId)},
          {"spaceId", space},
          {"nodeId", nodeId},
          {"convType", convType},
          {"convId", convId}};
}

void applyFolderConvDeleted(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId, int32_t convType,
                            std::string_view convId) {
  emitFolderConvListDeletedItems(inst, tId, nodeId, kFolderAll, {removedConvItem(inst, nodeId, convType, convId)});
}

}  // namespace pc::api_impl::conv_events
