/*
 * Builds a context by wrapping a parent step by step: session configuration, operation id, then
 * space. Parent and space are read from the calling task, so a space must be bound on that task
 * before the call, or the context goes without one.
 */
#include "export/api_impl/core/guard/inst_ctx.h"

#include "pkg/ccontext/ccontext.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/ccontext/task_parent.h"
#include "pkg/ccontext/trim.h"
#include "pkg/utils/ids.h"

namespace pc::api_impl::guard {

ccontext::ContextPtr instCtx(const core::CoreInstance* inst, std::string_view tId) {
  std::string operationId = ccontext::TrimSpace(tId);
  // A tId of blanks only counts as none, as trimming leaves it empty.
  if (operationId.empty()) operationId = utils::OperationIDGenerator();

  // A task of a sign-in works under the sign-in's context, so the sign-out ends its requests.
  ccontext::ContextPtr ctx = ccontext::TaskParentContext();
  if (!ctx) ctx = ccontext::Context::Background();
  if (inst != nullptr && inst->userCtx) {
    if (auto info = inst->userCtx->Info()) ctx = ccontext::WithInfo(ctx, std::move(info));
  }
  ctx = ccontext::WithOperationID(ctx, std::move(operationId));
  if (auto space = ccontext::NotifySpaceOfG(); !space.empty()) ctx = ccontext::WithBoundSpaceId(ctx, space);
  return ctx;
}

}  // namespace pc::api_impl::guard
