#include "export/api_impl/conv/active/conv_unique.h"

#include "export/api_impl/conv/item/conv_keys.h"
#include "pkg/ccontext/notify_space.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_active {

std::string effectiveConvSpace(int32_t convType, std::string_view spaceId) {
  std::string space = text::Trimmed(spaceId);
  if (convType == conv_item::kConvMemos || space.empty()) return "main";
  return space;
}

bool convUniqueEqual(const ConvUniqueModel* a, const ConvUniqueModel* b) {
  if (!a || !b) return !a && !b;
  return text::TrimSpace(a->nodeId) == text::TrimSpace(b->nodeId) && a->convType == b->convType &&
         a->convId == b->convId && effectiveConvSpace(*a) == effectiveConvSpace(*b);
}

bool convUniqueEqual(const std::optional<ConvUniqueModel>& a, const std::optional<ConvUniqueModel>& b) {
  return convUniqueEqual(a ? &*a : nullptr, b ? &*b : nullptr);
}

std::optional<ConvUniqueModel> cloneConvUnique(const ConvUniqueModel* key) {
  if (!key) return std::nullopt;
  ConvUniqueModel copy = *key;
  copy.nodeId = text::Trimmed(copy.nodeId);
  return copy;
}

guard::CallSpaceBinding bindConvUniqueSpace(const ConvUniqueModel* key) {
  if (!key) return {};
  const std::string space = effectiveConvSpace(*key);
  if (ccontext::NotifySpaceOfG() == space) return {};
  return guard::CallSpaceBinding(space);
}

std::optional<ConvUniqueModel> normalizeActiveConvParam(const core::CoreInstance& inst, const ConvUniqueModel* key) {
  if (!key || key->convId.empty() || key->convType == 0) return std::nullopt;
  ConvUniqueModel out = *key;
  out.nodeId = inst.selectNodeId();
  return out;
}

}  // namespace pc::api_impl::conv_active
