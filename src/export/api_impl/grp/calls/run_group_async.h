// The frame every group operation runs in: the sign-in check on the calling task, the work on a
// task of its own bound to the call's space, one answer through the callback.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_intf/rlt_callback.h"
#include "pkg/ccontext/context.h"
#include "tools/errs/errs.h"

namespace pc::api_impl::group_calls {

// What the work step of one call sees.
struct GroupCallScope {
  ccontext::ContextPtr ctx;  // the instance's context with the operation id and the bound space
  core::CoreInstancePtr inst;
  std::string tId;  // as the host gave it: a blank one sends no "tid" header
  std::string params;
};

// The answer: any JSON value (null is answered as the text null), or the call's error.
using GroupAnswer = std::expected<nlohmann::ordered_json, errs::Error>;
using GroupWorkStep = std::function<GroupAnswer(const GroupCallScope&)>;
// A success with no data: answered as an empty result text.
GroupAnswer noDataAnswer();

// The frame. Not signed in: 50102 (50103 without an instance) through the callback, no worker.
// Otherwise the worker binds the call's required space (convType 200: "main"; else the trimmed
// `spaceId`, 50110 when blank), runs `work` and answers its result or error. A failure thrown by
// the work step is answered as the call's error.
void runGroupAsync(core::Core& c, std::string_view method, const std::string& tId, const std::string& params,
                   const api_intf::RltCallbackPtr& cb, GroupWorkStep work);

// One group operation: the params' space bound to the calling task while the frame starts the
// worker, released as soon as it has.
void runGroupOperation(core::Core& c, std::string_view method, const std::string& params, const std::string& tId,
                       const api_intf::RltCallbackPtr& cb, GroupWorkStep work);

// POSTs the body to a group path of the instance's node; the answer's data text or the error.
platform_session::DataResult postGroup(const GroupCallScope& scope, std::string_view path,
                                       const nlohmann::json& body);

}  // namespace pc::api_impl::group_calls
