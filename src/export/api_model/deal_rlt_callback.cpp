#include "export/api_model/deal_rlt_callback.h"

#include "compat/errcode/errcode.h"
#include "export/api_model/structured_http_error.h"

namespace pc::api_model {

void AnswerError(api_intf::IRltCallback* sink, const errs::Error& err) {
  if (sink == nullptr) return;
  if (auto http = errs::As<StructuredHTTPError>(err)) {
    auto code = static_cast<int32_t>(http->HTTPErrorCode());
    std::string strCode = http->HTTPErrorStrCode();
    sink->OnError(code == 0 ? -1 : code, strCode.empty() ? "PLATFORM_HTTP_ERROR" : strCode,
                  http->HTTPErrorMessage(), std::string());
    return;
  }
  auto answer = errcode::CallbackError(err);
  sink->OnError(answer.code, answer.str_code, answer.msg, std::string());
}

}  // namespace pc::api_model
