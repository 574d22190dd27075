/*
 * Runs an operation's body in a task of its own and turns what it returns into the callback's
 * answer. The callback is guarded and the core pinned before the task starts; the space is bound
 * inside it, before the body runs. Bodies reach the engine through engineOf and report failures as
 * return values, never through the callback.
 */
#include "export/api_impl/msg/ops/call_frame.h"

#include <optional>
#include <utility>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/runtime/engine_conv.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_model/deal_rlt_callback.h"

namespace pc::api_impl::msg_ops {

void runMsgCall(core::Core& c, std::string name, CallSpace space, const std::string& params, const std::string& tId,
                api_intf::RltCallbackPtr cb, CallBody body) {
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  // The task captures this owning pointer, so the core stays alive until the body is done.
  core::CorePtr held = c.weak_from_this().lock();
  if (!held || !held->Inst()) {
    return api_model::DealRltCallback(tId, cb, errs::Error(errcode::New(errcode::kCoreNotReady)));
  }
  guard::goWithBoundSpace([held, name = std::move(name), space, params, tId, cb, body = std::move(body)] {
    // Declared outside the branches so that the binding lasts through the body and the answer.
    std::optional<guard::CallSpaceBinding> binding;
    if (space == CallSpace::kRequired) {
      binding = guard::enterRequiredCallSpace(params, tId, cb);
      if (!binding) return;
    } else if (space == CallSpace::kOptional) {
      binding = guard::bindCallSpace(params);
    }
    // The call borrows the task's captures, so a body must not keep it after returning.
    const MsgCall call{*held, *held->Inst(), name, params, tId};
    CallAnswer answer = body(call);
    if (!answer) return api_model::DealRltCallback(tId, cb, answer.error());
    api_model::DealRltCallback(tId, cb, *answer, nullptr);
  });
}

std::expected<std::shared_ptr<conversation_msg::Conversation>, errs::Error> engineOf(const MsgCall& call) {
  auto conv = engine_runtime::conversationOf(call.inst);
  if (!conv) return std::unexpected(errcode::New(errcode::kCoreNotReady));
  return conv;
}

void logCallError(const MsgCall& call, std::string_view label, const errs::Error& err) {
  engine_runtime::logOmbrixError(&call.inst, call.tId, label, err);
}

}  // namespace pc::api_impl::msg_ops
