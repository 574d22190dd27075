// The checks that keep a host-given path on the node's platform API: the path is joined to the
// platform address as plain text, so it can never name another host, and a control character or
// a blank inside it (which would reach the request line) is refused.
#pragma once

#include <string>
#include <string_view>

#include "tools/errs/errs.h"

namespace pc::api_impl::host_requests {

// The host (lower case, with its port, without user information) of an absolute address; "" when
// the text has no "scheme://".
std::string addressHost(std::string_view url);

// None when `uri` may be requested under `platformAPI`; else 50110 "err_args": a blank path, a
// control character or a blank inside the trimmed path, or a joined address whose host is not the
// platform API's.
errs::Error checkPlatformPath(std::string_view platformAPI, std::string_view uri);

}  // namespace pc::api_impl::host_requests
