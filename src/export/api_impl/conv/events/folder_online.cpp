/*
 * Passes conversation changes that arrive online to two callbacks kept in one process-wide slot.
 * Installing and reading the slot share one mutex, and a reader copies the callbacks out and runs
 * them after the lock is released. A change whose callback is not installed is logged and dropped.
 * The list item of a removed conversation is built separately, from its arguments and the
 * instance's current space.
 */
#include "export/api_impl/conv/events/folder_online.h"

#include <mutex>
#include <utility>

#include "export/api_impl/conv/events/conv_list_item.h"
#include "export/api_impl/conv/events/folder_active_tab.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_events {
namespace {

std::mutex& onlineStepsMu() {
  static std::mutex mu;
  return mu;
}
FolderOnlineSteps& onlineSteps() {
  static FolderOnlineSteps steps;
  return steps;
}
// Returns a copy, so a step can run long or install new steps itself without deadlocking on this
// non-recursive mutex.
FolderOnlineSteps installedOnlineSteps() {
  std::lock_guard lock(onlineStepsMu());
  return onlineSteps();
}

}  // namespace

void setFolderOnlineSteps(FolderOnlineSteps steps) {
  std::lock_guard lock(onlineStepsMu());
  onlineSteps() = std::move(steps);
}

void applyOnlineFolderConvItems(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId,
                                const ConvListItems& items) {
  if (items.empty()) return;
  const auto steps = installedOnlineSteps();
  if (!steps.applyItems) return inst.LogW(tId, "conv_events", "folder online step not installed step=%v", "items");
  steps.applyItems(inst, tId, nodeId, items);
}

nlohmann::ordered_json removedConvItem(const core::CoreInstance& inst, std::string_view nodeId, int32_t convType,
                                       std::string_view convId) {
  // Trimmed once and used for both the unique id and "spaceId", so the two agree.
  const std::string space = text::Trimmed(inst.currentSpaceId());
  return {{"uniqueId", conv_item::buildConvUniqueID(space, convType, convId)},
          {"spaceId", space},
          {"nodeId", nodeId},
          {"convType", convType},
          {"convId", convId}};
}

void applyFolderConvDeleted(core::CoreInstance& inst, std::string_view tId, std::string_view nodeId, int32_t convType,
                            std::string_view convId) {
  const auto steps = installedOnlineSteps();
  if (!steps.applyDeleted) return inst.LogW(tId, "conv_events", "folder online step not installed step=%v", "deleted");
  steps.applyDeleted(inst, tId, nodeId, convType, convId);
}

}  // namespace pc::api_impl::conv_events
