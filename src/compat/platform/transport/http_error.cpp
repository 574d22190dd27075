/*
 * Reads the code, string code and message out of an error chain, and builds such errors from HTTP
 * statuses and transport failures. The readers give 0 or an empty string when the chain holds no
 * HTTPError.
 */
#include "compat/platform/transport/http_error.h"

#include "pkg/i18n/i18n.h"

namespace pc::transport {

int HTTPErrorCode(const errs::Error& err) {
  auto e = AsHTTPError(err);
  return e ? e->Code : 0;
}
std::string HTTPErrorStrCode(const errs::Error& err) {
  auto e = AsHTTPError(err);
  return e ? e->StrCode : std::string();
}
std::string HTTPErrorMessage(const errs::Error& err) {
  auto e = AsHTTPError(err);
  return e ? e->Message : std::string();
}

HTTPErrorPtr mapHTTPStatus(long status) {
  const int code = static_cast<int>(status);
  if (status == 429) return NewHTTPError(code, "SYS_BUSY", i18n::T("err_server_busy"));
  if (status == 502 || status == 503) return NewHTTPError(code, "SYS_UPGRADE", i18n::T("err_svc_upgrade"));
  if (status == 504) return NewHTTPError(code, "SYS_TIMEOUT", i18n::T("err_sys_timeout"));
  // 502, 503 and 504 have already returned above, so the range can start at 505.
  if (status == 500 || status == 501 || (status >= 505 && status <= 599)) {
    return NewHTTPError(code, "SYS_ERR", i18n::T("err_sys"));
  }
  return NewHTTPError(code, "NET_TRANSPORT", i18n::T("cmn_network_err"));
}

HTTPErrorPtr mapTransportError(const errs::Error& err) {
  // The text is searched as well, so a cancellation that carries only the words "context canceled"
  // still gets the cancel code.
  if (errs::Is(err, errs::Canceled()) || errs::Text(err).find("context canceled") != std::string::npos) {
    return NewHTTPError(kCodeNetCanceled, "NET_CANCELED", "");
  }
  return NewHTTPError(kCodeNetTransport, "NET_TRANSPORT", i18n::T("cmn_network_err"));
}

}  // namespace pc::transport
