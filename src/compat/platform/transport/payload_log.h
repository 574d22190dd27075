// The log form of a request or response body when no other sanitiser is installed: values of
// credential keys masked, cut at 4096 bytes.
#pragma once

#include <string>
#include <string_view>

namespace pc::transport {

std::string DefaultSanitizePayload(std::string_view body);

}  // namespace pc::transport
