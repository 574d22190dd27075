/*
 * Completes an avatar reference with at most one object detail request. Parts the caller already
 * has win over fetched ones.
 */
#include "export/api_impl/media/avatar/object_ref.h"

#include "export/api_impl/media/object_platform/object_api.h"
#include "tools/text/text.h"

namespace pc::api_impl::avatar {

std::string objectProviderIDFromDetail(const file_object_platform::objectDetailResponse& detail) {
  return file_object_platform::providerIdFromSummary(detail.object);
}

vymodel::AvatarRef enrichAvatarObjectRef(const ccontext::ContextPtr& ctx, core::CoreInstance* inst,
                                         std::string_view operationId, const vymodel::AvatarRef& ref) {
  vymodel::AvatarRef out{text::Trimmed(ref.objectId), text::Trimmed(ref.providerId), text::Trimmed(ref.objectKey)};
  // Id "o1" with key "k1" but no provider leads to a request; a reference without an id, or with
  // both other parts, returns at once.
  if (out.objectId.empty() || (!out.providerId.empty() && !out.objectKey.empty())) return out;
  auto detail = file_object_platform::getObjectDetail(ctx, inst, operationId, out.objectId);
  if (!detail) return out;
  // Only the first part is consulted; a detail without parts leaves the key blank.
  if (out.objectKey.empty() && !detail->parts.empty()) out.objectKey = text::Trimmed(detail->parts.front().objectKey);
  if (out.providerId.empty()) out.providerId = objectProviderIDFromDetail(*detail);
  return out;
}

}  // namespace pc::api_impl::avatar
