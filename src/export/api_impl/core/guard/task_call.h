// The frame of a host call whose work runs on a task of its own and answers a text: the sign-in
// check on the calling task, the call's space bound on the worker, exactly one answer through the
// callback (also when the work throws or the worker cannot start).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::guard {

// What the work of one call sees.
struct TaskCallScope {
  ccontext::ContextPtr ctx;  // the instance's context with the operation id
  core::CoreInstancePtr inst;
  std::string tId;
};

// How the worker enters the call's space: none (the work belongs to no space), bound when the
// params name one, or required (50110 answered when blank).
enum class CallSpaceEntry { kNone, kBindWhenNamed, kRequired };

// The answer text handed to the host as it is, or the call's error.
using TaskCallWork = std::function<std::expected<std::string, errs::Error>(const TaskCallScope&, const std::string&)>;

void runTaskCall(const core::Core& c, std::string_view name, CallSpaceEntry entry, const std::string& params,
                 const std::string& tId, const api_intf::RltCallbackPtr& cb, TaskCallWork work);

}  // namespace pc::api_impl::guard
