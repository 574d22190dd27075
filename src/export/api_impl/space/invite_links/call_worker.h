// The worker of an asynchronous call of these areas: one task of its own, one answer.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::invite_links {

using CallAnswer = std::expected<nlohmann::json, errs::Error>;

// Starts `work` on a task of its own that carries the caller's bound space and answers its value
// or its error through `cb`, exactly once: a failure thrown by the work is answered as the call's
// error, so the host's waiting thread is always released.
void goAnswer(std::string tId, api_intf::RltCallbackPtr cb, std::function<CallAnswer()> work);

}  // namespace pc::api_impl::invite_links
