// The development node's joined-space records by id: POST {"spaceIds": [...]} answers
// {"main", "list"} with the records it holds for the asked ids, in the asked order. Answers only
// the current access token (1501 otherwise) and counts every request; it can be slowed (a delay,
// or held until released), made to fail with a platform code, or to leave `main` out or send it
// as null.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnode/hold_gate.h"
#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/request_log.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

class JoinedSpaceRoutes {
 public:
  static constexpr const char* kPath = "/platform/node/joined_space/by_ids";

  enum class MainForm { kPresent, kMissing, kNull };

  // Installs the route on `routes`; both objects must outlive the listener's use of this one.
  JoinedSpaceRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The record of a space (its "spaceId" names it); replaces an earlier one.
  void SetSpace(nlohmann::json record);
  void RemoveSpace(const std::string& spaceId);
  void SetMain(nlohmann::json main);
  void SetMainForm(MainForm form);
  // Every answer fails with this platform code (0: answers again).
  void Fail(int32_t platformCode);
  void SetDelay(std::chrono::milliseconds delay);
  // Answers wait (up to 20 s, a safety net) until Release; requests are counted when they arrive.
  void Hold() { gate_.Hold(); }
  void Release() { gate_.Release(); }
  // Records and modes from a scenario value: {"main", "list": [records], "mainForm": "present" |
  // "missing" | "null", "failCode", "delayMs"}. An error names what does not fit.
  std::string Load(const nlohmann::json& value);

  size_t Count() const { return log_.CountPath(kPath); }
  // The ids of each request, in arrival order (empty for a body without a list).
  std::vector<std::vector<std::string>> AskedIds() const;
  const RequestLog& log() const { return log_; }

 private:
  NodeResponse Answer(const NodeRequest& req);

  PlatformAuthRoutes& auth_;
  RequestLog log_;
  mutable std::mutex mu_;
  HoldGate gate_;
  nlohmann::json main_ = nlohmann::json::object();
  MainForm mainForm_ = MainForm::kPresent;
  int32_t failCode_ = 0;
  std::chrono::milliseconds delay_{0};
  std::map<std::string, nlohmann::json> spaces_;
};

}  // namespace pc::devnode
