// The role-mark list of a space kept in step with the watermark's role-mark version.
#pragma once

#include <cstdint>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::conv_watermark {

inline constexpr std::string_view kRoleMarkWatermarkOp = "role_mark_watermark";

// Refreshes the cached list of (selected node, space) unless the applied version equals
// `remoteVersion` and a non-empty list is cached; then records the version (never lowering one
// that changed since it was read), rebuilds the show marks of the UI space and re-applies the
// language package. Needs a live access token; a failed refresh records nothing.
void syncRoleMarkFromWatermark(const core::CoreInstancePtr& inst, std::string_view spaceId, int64_t remoteVersion);

}  // namespace pc::api_impl::conv_watermark
