/*
 * Runs a host call's step on its own task and turns its value, error or exception into one
 * callback answer. The space is bound first, the scope is built from it, and the step sees only
 * that scope.
 */
#include "export/api_impl/conv/ops/conv_call_frame.h"

#include <exception>
#include <optional>

#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_model/deal_rlt_callback.h"

namespace pc::api_impl::conv_ops {
namespace {

// Turns exceptions into ordinary errors, so that a throwing step still reaches the callback below.
ConvAnswer runConvWork(const ConvWork& work, const ConvCallScope& scope) {
  try {
    return work(scope);
  } catch (const std::exception& e) {
    return std::unexpected(errs::New(e.what()));
  } catch (...) {
    return std::unexpected(errs::New("conversation call failed"));
  }
}

}  // namespace

void runConvCall(core::Core& c, std::string_view name, CallSpace space, const std::string& params,
                 const std::string& tId, const api_intf::RltCallbackPtr& cb, ConvWork work) {
  if (!guard::guardCallback(&c, name, tId, cb)) return;
  guard::goWithBoundSpace([inst = c.Inst(), core = c.weak_from_this(), space, tId, params, cb,
                           work = std::move(work)] {
    std::optional<guard::CallSpaceBinding> binding;
    if (space == CallSpace::kRequired) {
      binding = guard::enterRequiredCallSpace(params, tId, cb);
      // The guard was handed the callback and answers the missing space itself; answering here too
      // would call back twice.
      if (!binding) return;
    } else {
      binding = guard::bindCallSpace(params);
    }
    const ConvCallScope scope{guard::instCtx(inst.get(), tId), inst, core, tId, params};
    const ConvAnswer answer = runConvWork(work, scope);
    if (!answer) return api_model::DealRltCallback(tId, cb, answer.error());
    // A discarded value is emptyAnswer's marker, not data, so it is caught before the normal
    // answer path.
    if (answer->is_discarded()) return api_model::DealRltCallback(tId, cb, errs::Error());
    api_model::DealRltCallback(tId, cb, *answer, nullptr);
  });
}

}  // namespace pc::api_impl::conv_ops
