// The call frame of every administration console route: the sign-in guard, a worker with the
// call's space bound, the token and params checks (nothing is sent when one fails), the host's
// params object as the body of an authenticated request, and the server's data handed back.
// Rights are the server's to decide: its refusals reach the host unchanged.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "export/api_impl/core/instance/admin_calls.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_intf/rlt_callback.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::admin_impl {

// A space route is one whose path, before any "?", contains "/admin/space/".
bool isAdminSpaceRoute(std::string_view path);
// True for a space route whose body (a JSON object text) lacks `spaceId` as a text that is not
// blank once trimmed; a `spaceId` given twice counts with its last value.
bool adminSpaceCallMissingSpace(std::string_view path, std::string_view body);
// The params text as the request body: empty, "{}" and "null" (trimmed) give {}; any other text
// must be one JSON object in UTF-8, else 50110 "err_args", and is sent as the host wrote it
// (trimmed), so that every value, a number beyond 64 bits included, reaches the server unchanged.
std::expected<std::string, errs::Error> decodeAdminParams(std::string_view params);

// The frame; the outcome reaches the host only through `cb`.
void adminCall(core::Core& c, const core::AdminRoute& route, const std::string& params, const std::string& tId,
               const api_intf::RltCallbackPtr& cb);

// The answer's data text for the host: no value (an empty success text) for "" and null, a JSON
// text as its bare content, anything else as its JSON text without white space between tokens,
// each token (numbers above all) as the server wrote it.
void answerAdminData(std::string_view tId, const api_intf::RltCallbackPtr& cb, const std::string& data);

}  // namespace pc::api_impl::admin_impl
