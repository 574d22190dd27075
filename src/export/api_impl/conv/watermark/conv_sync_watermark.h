// The server's sync watermark (long-connection frame 2007): the versions it carries are compared
// with what the account has applied, and exactly the refreshes that are behind are started. Work
// started by the server reports nothing to the host: failures are logged, and the next frame tries
// again.
#pragma once

#include <cstdint>
#include <string>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::conv_watermark {

// The frame receiver, on the frame's own task. Ignored without a payload and while the instance's
// engine is not signed in; an undecodable payload is logged and changes nothing. `arrival` is the
// frame's place in read order (from 1): a frame overtaken by a later one that was handled first is
// superseded by it (each frame carries every version) and stops after its log line.
void handleSyncWatermark(const core::CoreInstancePtr& inst, const std::string& payload, uint64_t arrival);

// Applies the cached entry of the UI space, when there is one: the folder baselines, the folder
// settings, role-mark and term-entry refreshes, the "all" folder's pull when it is behind, the
// joined-space backfill and a forced space unread report. Also run whenever the UI space is set.
void applyCachedSpaceWatermark(const core::CoreInstancePtr& inst);

}  // namespace pc::api_impl::conv_watermark
