/*
 * Checks the sign-in on the calling thread, then moves the rest of the call to a worker that
 * enters the space, builds the context, runs the work and answers. The space comes before the
 * context because instCtx reads the bound space of the running task.
 */
#include "export/api_impl/core/guard/task_call.h"

#include <exception>
#include <optional>
#include <utility>

#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_model/deal_rlt_callback.h"
#include "pkg/executor/executor.h"

namespace pc::api_impl::guard {

void runTaskCall(const core::Core& c, std::string_view name, CallSpaceEntry entry, const std::string& params,
                 const std::string& tId, const api_intf::RltCallbackPtr& cb, TaskCallWork work) {
  if (!guardCallback(&c, name, tId, cb)) return;
  // The worker can outlive this call, so it holds its own copies of the texts and the callback,
  // and a shared hold on the instance.
  auto err = executor::Go([inst = c.Inst(), entry, params, tId, cb, work = std::move(work)] {
    // Declared outside the try so that the binding lasts through the work and its answer, error
    // answers included.
    std::optional<CallSpaceBinding> binding;
    if (entry == CallSpaceEntry::kRequired) {
      binding = enterRequiredCallSpace(params, tId, cb);
      // The refusal has gone out through cb by now, so no second answer may follow.
      if (!binding) return;
    } else if (entry == CallSpaceEntry::kBindWhenNamed) {
      binding = bindCallSpace(params);
    }
    try {
      const TaskCallScope scope{instCtx(inst.get(), tId), inst, tId};
      auto answer = work(scope, params);
      if (!answer) return api_model::DealRltCallback(tId, cb, answer.error());
      api_model::DealRltCallback(tId, cb, *answer, nullptr);
    } catch (const std::exception& e) {
      api_model::DealRltCallback(tId, cb, errs::New(e.what()));
    }
  });
  // A worker that could not start still answers the host, which waits for one answer.
  if (err) api_model::DealRltCallback(tId, cb, err);
}

}  // namespace pc::api_impl::guard
