// A conversation's translation settings on its local row ("ext_prop"), read and merged in place.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::conv_translate {

// The typed settings of the local row of (type, id); an empty object without the row or a session.
nlohmann::json loadTranslateExtFromLocalConv(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                             int32_t convType, const std::string& convId);
// Merges the patch into the row's "ext_prop" in one read-modify-write of the store, which no other
// writer of the column can interleave with. Nothing without the row, a session or a non-empty
// patch; a failed write is logged only.
void persistTranslateExtToLocalConv(core::CoreInstance& inst, const ccontext::ContextPtr& ctx, int32_t convType,
                                    const std::string& convId, const nlohmann::json& patch);

}  // namespace pc::api_impl::conv_translate
