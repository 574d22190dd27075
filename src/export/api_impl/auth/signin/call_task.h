// What every sign-in, registration and recovery call of the host shares: the owning pointer of the
// core it was made on, its one answer through the result callback, and the worker task its work
// runs on.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::signin {

// The owning pointer of a core the host called; a core made outside shared ownership (tests of
// the no-instance paths) is borrowed for the call.
core::CorePtr ownedCore(core::Core& c);

void answerError(std::string_view tId, const api_intf::RltCallbackPtr& cb, const errs::Error& err);
// The text as the result, or its error.
void answerText(std::string_view tId, const api_intf::RltCallbackPtr& cb,
                const std::expected<std::string, errs::Error>& text);

// Runs `work` on a worker task of its own. The host waits for exactly one answer, so a task that
// cannot start, or an exception escaping `work`, is answered as an error (the runner drops any
// second answer).
void goSignInTask(std::string_view name, const std::string& tId, const api_intf::RltCallbackPtr& cb,
                  std::function<void()> work);

}  // namespace pc::api_impl::signin
