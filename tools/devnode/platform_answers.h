// A scripted platform refusal, shared by the development node's protected platform routes (their
// token check is PlatformAuthRoutes::HoldsCurrentToken).
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"

namespace pc::devnode {

inline NodeResponse PlatformRefusal(int32_t code, const std::string& strCode) {
  return NodeResponse::Json(200, nlohmann::json{{"code", code}, {"strCode", strCode}, {"message", "refused"}}.dump());
}

}  // namespace pc::devnode
