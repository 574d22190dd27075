// The signed-in engine's conversation module of an instance, for the message roads.
#pragma once

#include <memory>

#include "export/api_impl/core/instance/core_instance.h"
#include "internal/conversation_msg/conversation.h"

namespace pc::api_impl::engine_runtime {

// None without an engine session that has a conversation module (not signed in, or a session
// that is not the messaging engine's).
std::shared_ptr<conversation_msg::Conversation> conversationOf(const core::CoreInstance& inst);

}  // namespace pc::api_impl::engine_runtime
