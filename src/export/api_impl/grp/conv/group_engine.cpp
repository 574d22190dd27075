/*
 * Finds the engine modules behind an instance; the group module needs a user context of the
 * concrete SDK type, so a null or different context gives a null pointer.
 */
#include "export/api_impl/grp/conv/group_engine.h"

#include "export/api_impl/core/runtime/engine_conv.h"
#include "omb_rix_sdk/user_context.h"

namespace pc::api_impl::group_conv {

std::shared_ptr<group::Group> groupModuleOf(const core::CoreInstance& inst) {
  auto* real = dynamic_cast<omb_rix_sdk::UserContext*>(inst.userCtx.get());
  return real ? real->Group() : nullptr;
}

std::shared_ptr<conversation_msg::Conversation> groupConversationModuleOf(const core::CoreInstance& inst) {
  return engine_runtime::conversationOf(inst);
}

}  // namespace pc::api_impl::group_conv
