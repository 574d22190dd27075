#include "export/api_impl/conv/active/active_state.h"

#include <mutex>
#include <shared_mutex>

#include "export/api_impl/conv/active/conv_unique.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_active {

std::optional<ConvUniqueModel> getActiveConv(const core::CoreInstance& inst) {
  std::shared_lock lock(inst.mu);
  return inst.activeConv;
}

void setActiveConv(core::CoreInstance& inst, const std::optional<ConvUniqueModel>& key) {
  std::unique_lock lock(inst.mu);
  inst.activeConv = key;
  if (!key) inst.activeMaxTSeq = 0;
}

int64_t getActiveMaxTSeq(const core::CoreInstance& inst) {
  std::shared_lock lock(inst.mu);
  return inst.activeMaxTSeq;
}

void setActiveMaxTSeq(core::CoreInstance& inst, int64_t maxTSeq) {
  std::unique_lock lock(inst.mu);
  inst.activeMaxTSeq = maxTSeq;
}

void markDraftHasChange(core::CoreInstance& inst) {
  std::unique_lock lock(inst.mu);
  inst.draftHasChange = true;
}

bool consumeDraftHasChange(core::CoreInstance& inst) {
  std::unique_lock lock(inst.mu);
  const bool changed = inst.draftHasChange;
  inst.draftHasChange = false;
  return changed;
}

void clearActiveConvIfMatch(core::CoreInstance& inst, const ConvUniqueModel& key) {
  std::unique_lock lock(inst.mu);
  if (!inst.activeConv || !convUniqueEqual(&*inst.activeConv, &key)) return;
  inst.activeConv.reset();
  inst.activeMaxTSeq = 0;
}

bool localConversationMatchesActive(const ConvUniqueModel* active, const model_struct::LocalConversation* row) {
  if (!active || !row) return false;
  auto [type, id] = conv_item::convIdFromLocalConversation(row);
  const ConvUniqueModel candidate{text::Trimmed(active->nodeId), row->SpaceId, type, std::move(id)};
  return convUniqueEqual(active, &candidate);
}

bool isEnterConvUnique(const core::CoreInstance& inst, int32_t convType, std::string_view convId,
                       std::string_view spaceId) {
  const auto active = getActiveConv(inst);
  if (!active) return false;
  const int32_t type = conv_item::specialConvType(convId).value_or(convType);
  std::string space = text::Trimmed(spaceId);
  if (space.empty()) space = ccontext::NotifySpaceOfG();
  const ConvUniqueModel candidate{active->nodeId, std::move(space), type, std::string(convId)};
  return convUniqueEqual(&*active, &candidate);
}

}  // namespace pc::api_impl::conv_active
