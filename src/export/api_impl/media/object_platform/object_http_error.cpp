/*
 * Turns a refused part upload into an error that carries its HTTP status and a shortened answer
 * body, and decides from that status whether the upload may be tried again. The classifier finds
 * the error again through the chain.
 */
#include "export/api_impl/media/object_platform/object_http_error.h"

#include "compat/errcode/errcode.h"
#include "pkg/i18n/i18n.h"
#include "tools/text/text.h"

namespace pc::api_impl::file_object_platform {

// The cut comes before the trim, so leading blanks count towards the limit; a shorter body is
// taken whole.
objectHTTPError::objectHTTPError(int status, std::string_view detail)
    : Status(status), Detail(text::Trimmed(detail.substr(0, kObjectErrorDetailLimit))) {}

std::string objectHTTPError::Text() const {
  if (Detail.empty()) return "object part http " + std::to_string(Status);
  return "object part http " + std::to_string(Status) + ": " + Detail;
}

// Status 0 is swapped for the transport error code; 403 stays 403.
int64_t objectHTTPError::HTTPErrorCode() const { return Status == 0 ? errcode::kNetTransport : Status; }

std::string objectHTTPError::HTTPErrorMessage() const { return i18n::T("cmn_network_err"); }

std::string objectHTTPError::HTTPErrorStrCode() const { return std::string(kObjectPartHTTPStrCode); }

errs::Error newObjectHTTPError(int status, std::string_view detail) {
  return std::make_shared<const objectHTTPError>(status, detail);
}

std::shared_ptr<const objectHTTPError> asObjectHTTPError(const errs::Error& err) {
  return errs::As<objectHTTPError>(err);
}

// Status 500, or a chain without an objectHTTPError, gives false.
bool isRetryUploadHTTP(const errs::Error& err) {
  auto http = asObjectHTTPError(err);
  if (!http) return false;
  switch (http->Status) {
    case 400:
    case 403:
    case 404:
    case 409:
    case 429:
      return true;
    default:
      return false;
  }
}

}  // namespace pc::api_impl::file_object_platform
