// The trace rule of every account flow (sign-in, registration, forgotten password, account
// changes): the host names the flow's task in the parameters as "taskId", and the call's tId, when
// it gives one, must name the same task.
#pragma once

#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::api_impl::signin {

struct TraceIdResult {
  std::string traceId;  // the task id; the tId when the parameters name no task
  errs::Error err;
};
// The trimmed "taskId" of the parameters, else the trimmed tId. A non-blank tId that differs from
// the task id answers the tId with 50140; undecodable parameters answer the tId with the decoding
// error. Callers use the task id as trace id when the answer is blank.
TraceIdResult resolveTaskTraceId(std::string_view paramsJSON, std::string_view tId);

}  // namespace pc::api_impl::signin
