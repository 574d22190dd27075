/*
 * Moves the host's open conversation from one key to another and settles what depends on it.
 * ConvSetActiveSync decodes and checks the next key, stores it in the instance, then refreshes the
 * newest known server sequence, shows affected list items again and marks the conversations left
 * and entered as read. The helpers bind the space of the key they are given, because the
 * conversation being left may lie in another space than the one entered. The old key has to be
 * read before the new one is stored, since the later steps depend on comparing the two.
 */
#include "export/api_impl/conv/ops/active_switch.h"

#include <fmt/format.h>

#include "export/api_impl/conv/active/active_state.h"
#include "export/api_impl/conv/active/active_unread.h"
#include "export/api_impl/conv/active/conv_drafts.h"
#include "export/api_impl/conv/active/conv_unique.h"
#include "export/api_impl/conv/events/conv_change_events.h"
#include "export/api_impl/conv/ops/conv_ensure.h"
#include "export/api_impl/conv/ops/conv_hide.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/params/params.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/core/startup/ids.h"
#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/history_page.h"
#include "tools/text/text.h"

namespace pc::api_impl::conv_ops {
namespace {

using vymodel::ConvUniqueModel;
using OptKey = std::optional<ConvUniqueModel>;

constexpr std::string_view kNoConvMarker = "<none>";

// The params name no conversation when they are empty or exactly "{}".
OptKey nextActiveConv(const core::CoreInstance& inst, const std::string& params) {
  // The match is literal: "{ }" with a space inside does not count as no conversation here and
  // goes on to the decoder.
  if (params.empty() || params == "{}") return std::nullopt;
  const auto decoded = export_api_impl_params::syncParseParam<ConvUniqueModel>(params);
  return conv_active::normalizeActiveConvParam(inst, &decoded);
}

// Shows the conversation's list item again in its own space, so that the draft preview follows the
// switch.
void redisplayInOwnSpace(core::CoreInstance& inst, const std::string& tId, const ConvUniqueModel& key) {
  // Bound before instCtx runs, because the context it builds carries the space bound at that
  // moment.
  auto binding = conv_active::bindConvUniqueSpace(&key);
  conv_events::notifyConversationDisplayChanged(inst, guard::instCtx(&inst, tId), tId, key.convType, key.convId);
}

}  // namespace

std::string convUniqueLog(const ConvUniqueModel* key) {
  if (!key) return std::string(kNoConvMarker);
  return fmt::format("{}/{}/{}/{}", key->nodeId, key->spaceId, key->convType, key->convId);
}

// Two paths write the sequence: no key writes 0, and a successful watermark read writes its
// maxTSeq. Each other return leaves the stored value as it was.
void refreshActiveMaxTSeq(core::Core& c, const std::string& tId, const OptKey& key) {
  core::CoreInstance* inst = c.Inst().get();
  if (!inst) return;
  if (!key) return conv_active::setActiveMaxTSeq(*inst, 0);
  if (!inst->userCtx) return;
  auto engine = engine_runtime::engineConversation(*inst);
  if (!engine) return;
  auto binding = conv_active::bindConvUniqueSpace(&*key);
  const auto ctx = guard::instCtx(inst, tId);
  c.LogD(tId, "", "deadlock- ConvSetActiveSync watermark begin conv=%v", convUniqueLog(key));
  // The row is ensured before the watermark is read, so a conversation not stored yet gets its row
  // first. A failure is logged and ends the refresh, not the switch.
  if (auto ensured = ensureLocalOmbrixConversation(inst, ctx, key->convType, key->convId); ensured.err) {
    engine_runtime::logOmbrixError(inst, tId, "ConvSetActiveSync watermark ensure", ensured.err);
    return;
  }
  const auto watermark = engine->HistoryWatermark(ctx, key->convType, key->convId);
  if (watermark.err) {
    engine_runtime::logOmbrixError(inst, tId, "ConvSetActiveSync watermark", watermark.err);
    return;
  }
  conv_active::setActiveMaxTSeq(*inst, watermark.maxTSeq);
}

void markConversationReadSync(core::Core& c, const std::string& tId, const ConvUniqueModel& key) {
  core::CoreInstance* inst = c.Inst().get();
  if (!inst) return;
  auto binding = conv_active::bindConvUniqueSpace(&key);
  const auto ctx = guard::instCtx(inst, tId);
  c.LogD(tId, "", "deadlock- ConvSetActiveSync markRead begin conv=%v", convUniqueLog(&key));
  const auto ensured = ensureLocalOmbrixConversation(inst, ctx, key.convType, key.convId);
  if (ensured.err) {
    engine_runtime::logOmbrixError(inst, tId, "ConvSetActiveSync markRead ensure", ensured.err);
    return;
  }
  // Without an engine the mark is skipped, and a failed mark is only logged; the closing log line
  // is written in both cases.
  if (auto engine = engine_runtime::engineConversation(*inst)) {
    if (auto err = engine->MarkConversationReadLocalThenNotify(ctx, key.convType, key.convId)) {
      engine_runtime::logOmbrixError(inst, tId, "ConvSetActiveSync markRead", err);
    }
  }
  c.LogD(tId, "", "deadlock- ConvSetActiveSync markRead end convId=%v", ensured.engineConvId);
}

std::string ConvSetActiveSync(core::Core& c, const std::string& params, const std::string& rawTId) {
  if (auto guarded = guard::guardSync(&c, rawTId); !guarded.ok) return guarded.text;
  const std::string tId = startup::genRidIfEmpty(rawTId);
  const core::CoreInstancePtr inst = c.Inst();
  const OptKey next = nextActiveConv(*inst, params);
  // Nothing changes for a conversation named without its space (memos included).
  if (next && !text::IsBlank(next->convId)) {
    // Checked before any state changes, so a refused call leaves the previously open conversation
    // in place.
    auto space = guard::requireCallerSpaceId(next->spaceId);
    if (!space) return guard::marshalGuardError(space.error());
  }
  const guard::CallSpaceBinding callSpace = guard::bindCallSpace(params);

  // Read before setActiveConv overwrites it; afterwards the conversation being left could no
  // longer be told.
  const OptKey previous = conv_active::getActiveConv(*inst);
  const bool draftChanged = conv_active::consumeDraftHasChange(*inst);
  c.LogD(tId, "", "deadlock- ConvSetActiveSync begin old=%v next=%v", convUniqueLog(previous), convUniqueLog(next));
  conv_active::setActiveConv(*inst, next);
  if (next) unhideConversationIfNeeded(inst, tId, next->convType, next->convId);
  refreshActiveMaxTSeq(c, tId, next);
  c.LogD(tId, "", "deadlock- ConvSetActiveSync watermark done");

  // From A to B both flags below are true, from none to A only entering, from A to none only
  // leaving. Setting A again makes both false, so no item is shown again and nothing is marked
  // read, though the sequence is still refreshed.
  const bool same = conv_active::convUniqueEqual(previous, next);
  const bool leaving = previous && !same;
  const bool entering = next && !same;
  // The change flag is tested besides the draft itself because a draft that was just emptied no
  // longer counts as one, yet its old preview still has to go from the list item.
  if (leaving && (draftChanged || conv_active::conversationHasDraft(*inst, *previous))) {
    redisplayInOwnSpace(*inst, tId, *previous);
  }
  if (entering && conv_active::conversationHasDraft(*inst, *next)) redisplayInOwnSpace(*inst, tId, *next);

  if (leaving) markConversationReadSync(c, tId, *previous);
  if (entering) markConversationReadSync(c, tId, *next);

  conv_active::reportActiveConvUnreadAfterSet(*inst, tId);
  c.LogD(tId, "", "deadlock- ConvSetActiveSync end");
  return std::string();
}

}  // namespace pc::api_impl::conv_ops
