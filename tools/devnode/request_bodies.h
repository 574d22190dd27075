// The JSON bodies a route received, for routes that hand them to tests.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/request_log.h"

namespace pc::devnode {

// The decoded bodies of the requests for one path, in arrival order (null for a body that is not
// JSON).
std::vector<nlohmann::json> JsonBodiesOf(const RequestLog& log, const std::string& path);

}  // namespace pc::devnode
