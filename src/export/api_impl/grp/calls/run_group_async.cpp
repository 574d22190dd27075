/*
 * Runs the step of a group operation and answers the host's callback with its result.
 * runGroupOperation binds the call's space, and runGroupAsync checks the callback and hands a
 * closure to goWithBoundSpace. The closure builds the scope, runs the step and reports through
 * DealRltCallback.
 */
#include "export/api_impl/grp/calls/run_group_async.h"

#include <exception>

#include "export/api_impl/core/guard/call_space.h"
#include "export/api_impl/core/guard/guards.h"
#include "export/api_impl/core/guard/inst_ctx.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/friend_group_posts.h"
#include "export/api_model/deal_rlt_callback.h"

namespace pc::api_impl::group_calls {
namespace {

// Turns exceptions into errors, so that a throwing step still leads to an answer on the callback.
GroupAnswer runWorkStep(const GroupWorkStep& work, const GroupCallScope& scope) {
  try {
    return work(scope);
  } catch (const std::exception& e) {
    return std::unexpected(errs::New(e.what()));
  } catch (...) {
    return std::unexpected(errs::New("group call failed"));
  }
}

}  // namespace

void runGroupAsync(core::Core& c, std::string_view method, const std::string& tId, const std::string& params,
                   const api_intf::RltCallbackPtr& cb, GroupWorkStep work) {
  if (!guard::guardCallback(&c, method, tId, cb)) return;
  // The closure owns copies of what it needs, including the instance handle, and does not capture
  // c, so it does not depend on the caller's arguments staying alive.
  guard::goWithBoundSpace([inst = c.Inst(), tId, params, cb, work = std::move(work)] {
    auto binding = guard::enterRequiredCallSpace(params, tId, cb);
    if (!binding) return;
    const GroupCallScope scope{guard::instCtx(inst.get(), tId), inst, tId, params};
    const GroupAnswer answer = runWorkStep(work, scope);
    if (!answer) return api_model::DealRltCallback(tId, cb, answer.error());
    // The discarded value made by noDataAnswer is a marker for success without data and must be
    // caught before the answer is passed on as JSON.
    if (answer->is_discarded()) return api_model::DealRltCallback(tId, cb, errs::Error());
    api_model::DealRltCallback(tId, cb, *answer, nullptr);
  });
}

GroupAnswer noDataAnswer() { return nlohmann::ordered_json(nlohmann::ordered_json::value_t::discarded); }

void runGroupOperation(core::Core& c, std::string_view method, const std::string& params, const std::string& tId,
                       const api_intf::RltCallbackPtr& cb, GroupWorkStep work) {
  // Bound before the work is handed over and released once runGroupAsync returns; the closure
  // enters the space again for itself.
  guard::CallSpaceBinding binding = guard::bindCallSpace(params);
  runGroupAsync(c, method, tId, params, cb, std::move(work));
  binding.release();
}

platform_session::DataResult postGroup(const GroupCallScope& scope, std::string_view path,
                                       const nlohmann::json& body) {
  auto host = core_platform_host::hostOf(scope.inst);
  return platform_session::postPlatformGroup(scope.ctx, host.get(), scope.tId, path, body);
}

}  // namespace pc::api_impl::group_calls
