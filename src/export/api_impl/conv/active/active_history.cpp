#include "export/api_impl/conv/active/active_history.h"

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/active/conv_unique.h"
#include "export/api_impl/conv/active/fixed_conv_preview.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/history_page.h"
#include "pkg/db/model_struct/field.h"
#include "tools/jsonx/tree_parse.h"

namespace pc::api_impl::conv_active {
namespace {

// The server sequence of the first reported row of the open conversation; none when the report is
// not a list of rows or does not hold it.
std::optional<int64_t> reportedActiveMaxTSeq(const ConvUniqueModel& active, const std::string& json) {
  const auto rows = jsonx::ParseTree<nlohmann::json>(json);
  if (!rows.is_array()) return std::nullopt;
  for (const auto& entry : rows) {
    if (!entry.is_object()) return std::nullopt;
    model_struct::LocalConversation row;
    model_struct::FromJson(model_struct::LocalConversation::Meta(), entry, row);
    if (localConversationMatchesActive(&active, &row)) return row.MaxTSeq;
  }
  return std::nullopt;
}

// Records the sequence as seen; false when it was already the one seen.
bool takeNewActiveMaxTSeq(core::CoreInstance& inst, int64_t maxTSeq) {
  std::unique_lock lock(inst.mu);
  if (inst.activeMaxTSeq == maxTSeq) return false;
  inst.activeMaxTSeq = maxTSeq;
  return true;
}

}  // namespace

void maybeSyncActiveConvHistory(core::CoreInstance& inst, const std::string& conversationsJSON) {
  const auto active = getActiveConv(inst);
  if (!active) return;
  const auto maxTSeq = reportedActiveMaxTSeq(*active, conversationsJSON);
  if (!maxTSeq || !takeNewActiveMaxTSeq(inst, *maxTSeq)) return;
  guard::goWithBoundSpace([weak = inst.weak_from_this(), key = *cloneConvUnique(&*active), seq = *maxTSeq] {
    if (auto self = weak.lock()) syncActiveConvIfWatermarkAhead(*self, key, seq);
  });
}

void syncActiveConvIfWatermarkAhead(core::CoreInstance& inst, const vymodel::ConvUniqueModel& key, int64_t serverSeq) {
  auto engine = engine_runtime::engineConversation(inst);
  if (!engine || inst.getOmbrixLoginStatus(kActiveLastSeqOperation) != engine::LoginStatus::Logged) return;
  auto binding = bindConvUniqueSpace(&key);
  const auto ctx = guard::instCtx(&inst, kActiveLastSeqOperation);

  const auto watermark = engine->HistoryWatermark(ctx, key.convType, key.convId);
  if (watermark.err) {
    return engine_runtime::logOmbrixError(&inst, kActiveLastSeqOperation, "active maxTSeq watermark", watermark.err);
  }
  if (watermark.localMax >= serverSeq) return;

  conversation_msg::GetAdvancedHistoryMessageListParams page;
  page.SpaceId = effectiveConvSpace(key);
  page.ConvType = key.convType;
  page.ConvId = key.convId;
  page.Count = kActiveCatchUpPage;
  if (auto pulled = engine->GetAdvancedHistoryMessageList(ctx, page); !pulled) {
    return engine_runtime::logOmbrixError(&inst, kActiveLastSeqOperation, "active maxTSeq pull", pulled.error());
  }
  ensureSpecialConversationLatestPreview(inst, ctx, key.convType, key.convId);
  if (auto err = engine->MarkConversationMessageAsRead(ctx, key.convType, key.convId)) {
    engine_runtime::logOmbrixError(&inst, kActiveLastSeqOperation, "active maxTSeq markRead", err);
  }
}

}  // namespace pc::api_impl::conv_active
