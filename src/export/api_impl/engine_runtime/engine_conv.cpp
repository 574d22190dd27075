/*
 * Finds a core's conversation object by a checked downcast of its user context; another kind of
 * session, such as the minimal one, or none at all gives null.
 */
#include "export/api_impl/engine_runtime/engine_conv.h"

#include "omb_rix_sdk/user_context.h"

namespace pc::api_impl::engine_runtime {

std::shared_ptr<conversation_msg::Conversation> conversationOf(const core::CoreInstance& inst) {
  auto* real = dynamic_cast<omb_rix_sdk::UserContext*>(inst.userCtx.get());
  return real ? real->Conversation() : nullptr;
}

}  // namespace pc::api_impl::engine_runtime
