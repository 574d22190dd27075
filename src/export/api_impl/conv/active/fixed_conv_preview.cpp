/*
 * Lets a preview request through only for the three fixed conversation types, a signed-in instance
 * and an existing conversation engine, checked in that order.
 */
#include "export/api_impl/conv/active/fixed_conv_preview.h"

#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "internal/conversation_msg/conversation.h"

namespace pc::api_impl::conv_active {

void ensureSpecialConversationLatestPreview(core::CoreInstance& inst, const ccontext::ContextPtr& ctx,
                                            int32_t convType, std::string_view convId) {
  if (convType != conv_item::kConvMemos && convType != conv_item::kConvNotification &&
      convType != conv_item::kConvAnnounce) {
    return;
  }
  if (inst.getOmbrixLoginStatus("") != engine::LoginStatus::Logged) return;
  auto engine = engine_runtime::engineConversation(inst);
  if (!engine) return;
  // A null context is replaced by the background one, so the engine gets a usable context from
  // callers that have none.
  engine->EnsureLatestMessagePreviewFromLocalLog(ctx ? ctx : ccontext::Context::Background(), convType, convId);
}

}  // namespace pc::api_impl::conv_active
