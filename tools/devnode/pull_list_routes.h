// The development node's paged conversation pull of a space: per (space, type) a list served in
// pages of 20 with a cursor, the node's baseline (as a number or as a decimal text), the changes
// since the request's baseline and a reset flag. Answers only the current access token (1501
// otherwise), records every request, and can be scripted to fail (HTTP 500, a platform code, an
// undecodable body) or to hold its answers until released. A (space, type) given no list answers
// 404, as a node without the route does.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "tools/devnode/hold_gate.h"
#include "tools/devnode/node_http.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/request_log.h"
#include "tools/devnode/route_table.h"

namespace pc::devnode {

class PullListRoutes {
 public:
  static constexpr const char* kPath = "/platform/space/conversation/pullList";
  static constexpr int kPageSize = 20;

  enum class Failure { kNone, kHttp500, kPlatformCode, kUndecodable };

  // Installs the route on `routes`; both objects must outlive the listener's use of this one.
  PullListRoutes(RouteTable& routes, PlatformAuthRoutes& auth);

  // The conversations of (space, type), newest first, and the node's baseline for them.
  void SetList(const std::string& spaceId, int32_t type, std::vector<vymodel::ConvVO> list, int64_t baseline);
  // A change at `version`: sent in the change list of every request whose baseline is below it.
  void AddChange(const std::string& spaceId, int32_t type, vymodel::ConvVO conv, int64_t version);
  // Pages, baselines and changes from a scenario value: [{"spaceId", "type", "baseline",
  // "convList": [ConvVO...], "changeList": [{"version", "conv": ConvVO}]}].
  std::string Load(const nlohmann::json& lists);
  // Every answer carries "reset": true.
  void SetReset(bool reset);
  // The baseline is sent as a decimal text instead of a number.
  void SetBaselineAsText(bool on);
  void Fail(Failure failure, int32_t platformCode = 7001);
  // Answers wait (up to 20 s, a safety net) until Release; requests are recorded when they arrive.
  void Hold() { gate_.Hold(); }
  void Release() { gate_.Release(); }

  // The decoded bodies received, in arrival order (null for a body that is not JSON).
  std::vector<nlohmann::json> Bodies() const;
  size_t Count() const { return log_.CountPath(kPath); }
  const RequestLog& log() const { return log_; }

 private:
  struct Change {
    int64_t version = 0;
    vymodel::ConvVO conv;
  };
  struct Listing {
    std::vector<vymodel::ConvVO> list;
    std::vector<Change> changes;
    int64_t baseline = 0;
  };
  NodeResponse Answer(const NodeRequest& req);
  NodeResponse Page(const nlohmann::json& body);

  PlatformAuthRoutes& auth_;
  RequestLog log_;
  mutable std::mutex mu_;
  HoldGate gate_;
  bool reset_ = false;
  bool baselineText_ = false;
  Failure failure_ = Failure::kNone;
  int32_t platformCode_ = 0;
  std::map<std::pair<std::string, int32_t>, Listing> listings_;
};

}  // namespace pc::devnode
