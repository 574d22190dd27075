/*
 * Resolves a host conversation key to the engine's id and makes sure a local row stands behind it.
 * Known types are routed to a source id and stored when missing, while other types are only looked
 * up.
 */
#include "export/api_impl/conv/ops/conv_ensure.h"

#include "compat/errcode/errcode.h"
#include "export/api_impl/conv/item/conv_keys.h"
#include "export/api_impl/conv/ops/conv_ids.h"
#include "export/api_impl/core/runtime/engine_access.h"
#include "export/api_impl/listener/host/slot_of_instance.h"
#include "export/api_impl/msg/map/msg_rules.h"
#include "internal/conversation_msg/conversation.h"

namespace pc::api_impl::conv_ops {

EnsuredConv ensureLocalOmbrixConversation(core::CoreInstance* inst, const ccontext::ContextPtr& ctx, int32_t convType,
                                          const std::string& convId) {
  if (auto db = engine_runtime::requireEngineDB(inst); !db) return {{}, db.error()};
  auto engine = engine_runtime::engineConversation(*inst);
  if (!engine) return {{}, errcode::New(errcode::kNotLoggedIn)};
  // Corrected before anything else uses the type, because the id, the known-type test and the
  // routing all depend on it.
  convType = convTypeForId(convType, convId);
  EnsuredConv out{conversationIDForPath(inst, "", convType, convId), nullptr};
  if (out.engineConvId.empty()) {
    out.err = errcode::New(errcode::kConvGone);
    return out;
  }
  if (!conv_item::isKnownConvType(convType)) {
    // No source id can be derived for such a type, so nothing is created.
    if (!engine->GetLocalConversation(ctx, convId, convType)) out.err = errcode::New(errcode::kConvGone);
    return out;
  }
  const auto routing = msg_map::resolveRouting(true, listener::accountIDForRouting(inst), convType, convId);
  const std::string source = ensureLocalSourceID(convType, convId, routing.recvId, routing.groupId);
  if (source.empty()) {
    out.err = errcode::New(errcode::kConvGone);
    return out;
  }
  // The error is added to the result that already holds the id, so callers must test err and not
  // the id.
  if (auto row = engine->EnsureLocalConversation(ctx, convType, source); !row) out.err = row.error();
  return out;
}

}  // namespace pc::api_impl::conv_ops
