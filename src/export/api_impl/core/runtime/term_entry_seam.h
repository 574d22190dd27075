// Where the account's sync watermark hands a space's term-entry version to the term-entry area.
// That area installs its sync at load; until then the stand-in only logs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "export/api_impl/core/instance/core_instance.h"

namespace pc::api_impl::engine_runtime {

using TermEntryWatermarkSync =
    std::function<void(const core::CoreInstancePtr& inst, const std::string& spaceId, int64_t version)>;
// An empty function restores the stand-in.
void installTermEntryWatermarkSync(TermEntryWatermarkSync fn);

// The watermark's `termEntryVer` of the space shown in the UI. Runs the sync on the calling task:
// the caller gives it a task of its own.
void syncTermEntryFromWatermark(const core::CoreInstancePtr& inst, const std::string& spaceId, int64_t version);

}  // namespace pc::api_impl::engine_runtime
