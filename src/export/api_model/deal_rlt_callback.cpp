#include "export/api_model/deal_rlt_callback.h"

#include <cmath>
#include <limits>

#include "compat/errcode/errcode.h"
#include "compat/logutil/log_form_writer.h"
#include "export/api_model/structured_http_error.h"

namespace pc::api_model {
namespace {

template <class J>
bool HasNonFinite(const J& value) {
  if (value.is_number_float()) return !std::isfinite(value.template get<double>());
  if (!value.is_structured()) return false;
  for (const auto& e : value) {
    if (HasNonFinite(e)) return true;
  }
  return false;
}

template <class J>
errs::Error Dump(const J& value, std::string* out) {
  if (HasNonFinite(value)) return errs::New("json: unsupported value: non-finite number");
  try {
    *out = value.dump(-1, ' ', false, J::error_handler_t::replace);
  } catch (const std::exception& e) {
    return errs::New(e.what());
  }
  return nullptr;
}

}  // namespace

namespace detail {
errs::Error DumpResult(const nlohmann::json& value, std::string* out) { return Dump(value, out); }
errs::Error DumpResult(const nlohmann::ordered_json& value, std::string* out) { return Dump(value, out); }
}  // namespace detail

void DealRltCallbackList(std::string_view /*operationId*/, const api_intf::RltCallbackPtr& sink,
                         const nlohmann::ordered_json& list) {
  if (sink == nullptr) return;
  std::string text;
  if (auto encodeErr = Dump(list, &text)) return AnswerError(sink.get(), encodeErr);
  sink->OnSuccessWithLogForm(text, [&list] {
    logutil::LogFormWriter w;
    w.Json(list);
    return w.Take();
  });
}

void AnswerError(api_intf::IRltCallback* sink, const errs::Error& err) {
  if (sink == nullptr) return;
  if (auto http = errs::As<StructuredHTTPError>(err)) {
    const int64_t wide = http->HTTPErrorCode();
    // No code (0) and a code wider than the host's 32 bits are both passed on as -1.
    const bool fits = wide >= std::numeric_limits<int32_t>::min() && wide <= std::numeric_limits<int32_t>::max();
    const int32_t code = fits && wide != 0 ? static_cast<int32_t>(wide) : -1;
    std::string strCode = http->HTTPErrorStrCode();
    sink->OnError(code, strCode.empty() ? "PLATFORM_HTTP_ERROR" : strCode, http->HTTPErrorMessage(), std::string());
    return;
  }
  auto answer = errcode::CallbackError(err);
  sink->OnError(answer.code, answer.str_code, answer.msg, std::string());
}

}  // namespace pc::api_model
