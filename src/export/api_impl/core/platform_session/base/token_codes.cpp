/*
 * Looks for a business code in an error by trying its possible forms in a fixed order, the HTTP
 * error first. refreshCredentialDeadCode builds on that search, while isOmbrixTokenError looks
 * only at the unwrapped coded error.
 */
#include "export/api_impl/core/platform_session/base/token_codes.h"

#include "compat/errcode/errcode.h"
#include "compat/platform/transport/http_error.h"
#include "compat/session/records.h"

namespace pc::api_impl::platform_session {

bool isOmbrixTokenError(const errs::Error& err) {
  if (!err) return false;
  auto ce = errs::AsCodeError(errs::Unwrap(err));
  return ce && ce->Code() >= 1501 && ce->Code() <= 1507;
}

TokenBizCode extractTokenBizCode(const errs::Error& err) {
  if (!err) return {};
  if (auto he = transport::AsHTTPError(err)) {
    std::string text = session::TrimSpace(he->Message);
    if (text.empty()) text = session::TrimSpace(he->StrCode);
    return {he->Code, text, true};
  }
  errcode::CompatErrorPtr ce;
  if (errcode::AsCompatError(err, &ce) && ce) {
    std::string text = session::TrimSpace(ce->Msg);
    if (text.empty()) text = session::TrimSpace(ce->StrCode);
    return {ce->Code, text, true};
  }
  if (auto code = errs::AsCodeError(errs::Unwrap(err))) return {code->Code(), session::TrimSpace(code->Msg()), true};
  // No code was found; `found` stays false so that callers can tell this 0 from a real code.
  return {0, session::TrimSpace(err->Text()), false};
}

TokenBizCode refreshCredentialDeadCode(const errs::Error& err) {
  TokenBizCode c = extractTokenBizCode(err);
  // 1504 and 1505 are left out: isOmbrixTokenError accepts them, but here they give the empty
  // result.
  if (c.found && (c.code == 1501 || c.code == 1502 || c.code == 1503 || c.code == 1506 || c.code == 1507)) return c;
  return {};
}

}  // namespace pc::api_impl::platform_session
