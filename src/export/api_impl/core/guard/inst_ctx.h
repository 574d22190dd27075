// The task context of an operation's engine and platform calls.
#pragma once

#include <string_view>

#include "export/api_impl/core/instance/core_instance.h"
#include "pkg/ccontext/context.h"

namespace pc::api_impl::guard {

// The engine session's configuration (when there is one), "operationID" = the trimmed tId or a
// fresh identifier when blank, and the calling task's bound space when it has one. Descends from
// the task's bound parent context (a sign-in's task), else from the background.
ccontext::ContextPtr instCtx(const core::CoreInstance* inst, std::string_view tId);

}  // namespace pc::api_impl::guard
