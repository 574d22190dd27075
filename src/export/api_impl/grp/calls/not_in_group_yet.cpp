/*
 * Recognises the refusal by the HTTP error's code, then by a case-sensitive search for the mark in
 * its fields, and last in the whole error text, HTTP error or not.
 */
#include "export/api_impl/grp/calls/not_in_group_yet.h"

#include "compat/platform/transport/http_error.h"

namespace pc::api_impl::group_calls {

bool isPlatformNotInGroupYetError(const errs::Error& err) {
  if (!err) return false;
  constexpr std::string_view kMark = "NotInGroupYet";
  if (auto http = transport::AsHTTPError(err)) {
    if (http->Code == 1203) return true;
    if (http->StrCode.find(kMark) != std::string::npos || http->Message.find(kMark) != std::string::npos) return true;
  }
  return errs::Text(err).find(kMark) != std::string::npos;
}

}  // namespace pc::api_impl::group_calls
