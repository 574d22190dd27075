// The preview of the memos, notification and announcement conversations, rebuilt from their newest
// stored message when their row has none.
#pragma once

#include <cstdint>
#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::conv_active {

// For types 200, 201 and 202 with a signed-in engine: the engine rebuilds a missing preview and
// reports the conversation; anything else is left alone.
void ensureSpecialConversationLatestPreview(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                            int32_t convType, std::string_view convId);

}  // namespace pc::api_impl::conv_active
