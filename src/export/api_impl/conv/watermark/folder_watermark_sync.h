// The folder side of the sync watermark: the baselines the folder pages compare with, and the
// pull of a folder page whose stored position is behind the watermark.
#pragma once

#include <cstdint>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::conv_watermark {

// Under the folder page lock: marks the baselines as known, "all" at `allBaseline`, the friends'
// and groups' tabs at 0 (the watermark carries no baseline of theirs).
void setFolderWatermarks(core::CoreInstance& inst, int64_t allBaseline);

// Decides for the folder of the current space: "waitLoad" while the host has not opened it once,
// "skip" when its stored baseline is at least `waterBaseline`, else "pullOnce", which starts the
// folder's background pull. Nothing without a messaging engine.
void syncFolderFromWatermark(core::CoreInstance& inst, std::string_view folderId, int64_t waterBaseline);

}  // namespace pc::api_impl::conv_watermark
