// The signed-in engine's modules that the group routines use.
#pragma once

#include <memory>

#include "export/api_impl/core/instance/core_instance.h"
#include "internal/conversation_msg/conversation.h"
#include "internal/group/group.h"

namespace pc::api_impl::group_conv {

// None without an engine session that has the module.
std::shared_ptr<group::Group> groupModuleOf(const core::CoreInstance& inst);
std::shared_ptr<conversation_msg::Conversation> groupConversationModuleOf(const core::CoreInstance& inst);

}  // namespace pc::api_impl::group_conv
