// Answers shared by the development node's protected platform routes: the token check against the
// node's current access token, the expired-token answer that sends the client through one refresh,
// and a scripted platform refusal.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"

namespace pc::devnode {

inline bool AccessTokenCurrent(const NodeRequest& req, const PlatformAuthRoutes& auth) {
  const auto atk = req.Header("Atk");
  const std::string current = auth.AccessToken();
  return atk && !current.empty() && *atk == current;
}

inline NodeResponse TokenExpiredAnswer() {
  return NodeResponse::Json(200, R"({"code":1501,"strCode":"TOKEN_EXPIRED","message":"token expired"})");
}

inline NodeResponse PlatformRefusal(int32_t code, const std::string& strCode) {
  return NodeResponse::Json(200, nlohmann::json{{"code", code}, {"strCode", strCode}, {"message", "refused"}}.dump());
}

}  // namespace pc::devnode
