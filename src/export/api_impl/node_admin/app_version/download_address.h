// The download address an update prompt may hand the host: the host opens it as it is, so only an
// absolute https address leaves the core.
#pragma once

#include <string>
#include <string_view>

namespace pc::api_impl::app_version {

// True for "https://" (any letter case) followed by a host, with no white space or control byte.
bool isHttpsDownloadAddress(std::string_view address);

// The scheme of an address as a log line may name it: lower case, "none" when the address has no
// scheme (a relative path), "invalid" when what stands before ":" is no scheme. Never any other part
// of the address.
std::string downloadAddressScheme(std::string_view address);

}  // namespace pc::api_impl::app_version
