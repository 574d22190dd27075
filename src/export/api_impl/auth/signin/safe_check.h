// The two safe-check calls of a sign-in. They check their parameters and their login task and
// then answer 50101 "not implemented": the platform offers no safe check to call, so no request
// is made and the task is left as it was.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tools/errs/errs.h"
#include "tools/jsonx/jsonx.h"

namespace pc::api_impl::signin {

struct SafeCheckSendReq {
  std::string taskId;
  PC_JSONX_FIELDS(SafeCheckSendReq, PC_JX(taskId))
};
struct SafeCheckVerifyReq {
  std::string taskId;
  std::string smsCode;
  PC_JSONX_FIELDS(SafeCheckVerifyReq, PC_JX(taskId), PC_JX(smsCode))
};
// Each value trimmed and required (50110); undecodable JSON: the decoding error.
std::expected<SafeCheckSendReq, errs::Error> parseAuthLoginSafeCheckTaskReq(std::string_view paramsJSON);
std::expected<SafeCheckVerifyReq, errs::Error> parseAuthLoginSafeCheckVerifyTaskReq(std::string_view paramsJSON);

}  // namespace pc::api_impl::signin
