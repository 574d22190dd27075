#include "export/api_impl/conv/active/conv_drafts.h"

#include "export/api_impl/conv/active/conv_unique.h"
#include "export/api_impl/conv/item/conv_draft_preview.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "internal/conversation_msg/conversation.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_active {

bool localConversationHasDraft(const model_struct::LocalConversation& row) {
  return conv_item::hasDraftTextMsg(row.LocalDraftText) || !text::IsBlank(row.LocalDraftText);
}

bool conversationHasDraft(const core::CoreInstance& inst, const vymodel::ConvUniqueModel& key) {
  auto engine = engine_runtime::engineConversation(inst);
  if (!engine || inst.getOmbrixLoginStatus("") != engine::LoginStatus::Logged) return false;
  auto binding = bindConvUniqueSpace(&key);
  const auto ctx = ccontext::WithBoundSpaceId(ccontext::Context::Background(), effectiveConvSpace(key));
  auto rows = engine->GetLocalConversations(ctx, {model_struct::LocalConvKey{key.convId, key.convType}});
  if (!rows || rows->empty()) return false;
  return localConversationHasDraft(rows->front());
}

}  // namespace pc::api_impl::conv_active
