/*
 * Hands message code the instance's conversation module through engineConversation, sparing it the
 * wider engine access header.
 */
#include "export/api_impl/core/runtime/engine_conv.h"

#include "export/api_impl/core/runtime/engine_access.h"

namespace pc::api_impl::engine_runtime {

std::shared_ptr<conversation_msg::Conversation> conversationOf(const core::CoreInstance& inst) {
  return engine_runtime::engineConversation(inst);
}

}  // namespace pc::api_impl::engine_runtime
