// The log form of a call's parameters. Most calls need only the key list of the sanitiser; a call
// whose parameters carry what the host sends elsewhere verbatim (headers, bodies) has every such
// value masked, whatever its key.
#pragma once

#include <string>
#include <string_view>

namespace pc::pc_impl {

// sanitizeLogPayload of the params, after the call's own masking.
std::string sanitizeCallParams(std::string_view callName, std::string_view params);

}  // namespace pc::pc_impl
